// What the page knows about each business's own sources: the businesses of
// the settings (their sales and visits sources with their settings), which
// keys the host holds, the last record and the last test answer of each
// source. Pure.

import { cloudflareAccountProblem, httpsAddressProblem } from './field_checks.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');

export const KINDS = ['sales', 'visits'];
export const KIND_SOURCES = { sales: ['stripe', 'polar', 'json'], visits: ['cloudflare', 'plausible', 'json'] };
export const BIZ_SOURCE_NAMES = { stripe: 'Stripe', polar: 'Polar', json: 'JSON feed', cloudflare: 'Cloudflare',
  plausible: 'Plausible' };
// Each source's settings, as [key, label, hint, placeholder, check]; a
// check refuses a typed value with a sentence (field_checks.js).
export const SOURCE_FIELDS = {
  stripe: [],
  polar: [],
  json: [['url', 'Feed address', 'An https address that answers in Tavix\'s format.', 'https://yourshop.example/feed.json',
    httpsAddressProblem]],
  cloudflare: [
    ['accountId', 'Account ID', '32 letters and digits, from your account home page.', '', cloudflareAccountProblem],
    ['siteTag', 'Site tag', 'From Web Analytics › your site.', ''],
  ],
  plausible: [
    ['site', 'Site', 'The domain exactly as Plausible shows it.', 'yourshop.example'],
    ['base', 'Server', 'Leave empty for plausible.io.', 'https://plausible.io', httpsAddressProblem],
  ],
};
export const KEY_HINTS = {
  stripe: 'A restricted key (rk_live_…) with Read on Charges and Balance.',
  polar: 'An access token with orders:read.',
  json: 'Optional. Sent in the X-API-Key header.',
  cloudflare: 'An API token with Account Analytics: Read.',
  plausible: 'A Stats API key.',
};

// The host's id rule: lower case, 1 to 64 of a-z, 0-9 and "-", not starting with "-".
export function safeId(text) {
  if (typeof text !== 'string') return null;
  const id = text.toLowerCase();
  return /^[a-z0-9][a-z0-9-]{0,63}$/.test(id) ? id : null;
}

// An id for a new business named `name`, unlike those taken.
export function newId(name, taken) {
  const base = str(name).toLowerCase().normalize('NFKD').replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '')
    .slice(0, 56) || 'business';
  let id = base;
  for (let n = 2; taken.includes(id); n++) id = `${base}-${n}`;
  return id;
}

export function businessList(settings) {
  const all = isObject(settings) && isObject(settings.panelOpts) ? settings.panelOpts : {};
  const shop = isObject(all.shopify) ? all.shopify : {};
  return Array.isArray(shop.businesses) ? shop.businesses : [];
}

// The businesses of the settings that have a usable id, as
// {id, name, sales: {source, cfg} | null, visits: ... }.
export function businesses(settings) {
  const out = [];
  for (const b of businessList(settings)) {
    if (!isObject(b)) continue;
    const id = safeId(b.id);
    if (!id || out.some((o) => o.id === id)) continue;
    const entry = { id, name: str(b.name).trim() || b.id, sales: null, visits: null };
    for (const kind of KINDS) {
      const s = isObject(b[kind]) ? b[kind] : null;
      if (s && KIND_SOURCES[kind].includes(s.source)) entry[kind] = { source: s.source, cfg: isObject(s.cfg) ? s.cfg : {} };
    }
    out.push(entry);
  }
  return out;
}

export const pairOf = (kind, id, source) => `${kind}:${id}:${source}`;

// Every source the businesses use, as {kind, id, source, cfg}.
export function sourcesOf(settings) {
  const out = [];
  for (const b of businesses(settings)) {
    for (const kind of KINDS) if (b[kind]) out.push({ kind, id: b.id, source: b[kind].source, cfg: b[kind].cfg });
  }
  return out;
}

// What the panel's "Fetch again" does for one business of businesses():
// {commands} to send, one fetch per source, or, with no source chosen yet,
// {sentence} to show instead.
export function refreshOf(b) {
  const commands = KINDS.filter((kind) => b[kind])
    .map((kind) => ({ cmd: 'sales', op: 'fetch', kind, biz: b.id, source: b[kind].source, cfg: b[kind].cfg }));
  if (commands.length) return { commands };
  return { sentence: `${b.name} has no sources to fetch from yet. Choose them in Settings › Businesses.` };
}

export function createBusiness() {
  return { keys: {}, records: {}, answers: {} };
}

// true: a key is stored; false: none; a number: the keyring could not read it.
export function keyState(biz, kind, id, source) {
  const v = biz.keys[pairOf(kind, id, source)];
  return v === true || v === false || typeof v === 'number' ? v : null;
}

// The sources the page fetches by itself: those with a key, and feeds.
export function fetchableSources(settings, biz) {
  return sourcesOf(settings).filter((s) => s.source === 'json' || keyState(biz, s.kind, s.id, s.source) === true);
}

export function applySrcKeys(biz, data) {
  if (!isObject(data)) return false;
  biz.keys = { ...biz.keys, ...data };
  return true;
}

export function applySrcResult(biz, data) {
  if (!isObject(data) || !KINDS.includes(data.kind) || typeof data.biz !== 'string' || typeof data.op !== 'string') {
    return false;
  }
  const pair = pairOf(data.kind, data.biz, data.source);
  const ok = data.ok === true;
  if (ok && isObject(data.data) && (data.op === 'fetch' || data.op === 'cached')) {
    // A cached record never replaces a fresher one.
    if (data.op === 'fetch' || !isObject(biz.records[pair])) {
      biz.records[pair] = { ...data.data, _state: str(data.state) };
    }
  }
  if (data.op === 'test' || data.op === 'fetch' || data.op === 'setKey') {
    biz.answers[pair] = { ...biz.answers[pair], [data.op === 'setKey' ? 'key' : data.op]:
      { ok, state: str(data.state), message: str(data.message) } };
  }
  return true;
}

// The record a business panel shows for a kind, or null.
export function recordOf(settings, biz, id, kind) {
  const b = businesses(settings).find((x) => x.id === id);
  if (!b || !b[kind]) return null;
  const r = biz.records[pairOf(kind, id, b[kind].source)];
  return isObject(r) ? r : null;
}

// What a business panel draws from: its sources, key states, records and
// answers (so the panel redraws when any of them changes).
export function businessValue(state, id) {
  const b = businesses(state.settings).find((x) => x.id === id);
  if (!b) return null;
  const pairs = KINDS.filter((k) => b[k]).map((k) => pairOf(k, id, b[k].source));
  return {
    b,
    keys: pairs.map((p) => state.biz.keys[p]),
    records: pairs.map((p) => state.biz.records[p] || null),
    answers: pairs.map((p) => state.biz.answers[p] || null),
  };
}
