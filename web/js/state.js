// What the page knows, built only from host messages. Pure: no DOM here, so
// the rules can be tested without a browser.

import { applySalesKeys, applySalesResult, createSales } from './sales_model.js';
import { applySrcKeys, applySrcResult, createBusiness } from './business_model.js';
import { FLAGS } from './settings_model.js';

export function createState() {
  return {
    settings: null, // the settings record with the presence flags the host added
    data: null, // the last full snapshot with every patch merged in
    panelDefs: [],
    calendar: null,
    clock: null,
    stats: null,
    weather: null,
    folderState: null,
    storage: null,
    eula: null,
    host: null,
    voice: null,
    usage: null,
    call: 'idle',
    micDefaults: null,
    micLast: null,
    signature: null,
    updates: null,
    deletedPanel: null,
    folders: { found: null, inspected: null, suggested: {}, chosen: null, make: null, copy: null },
    voiceTest: null,
    subscription: null, // the calendar link being subscribed to: {url, busy}
    sales: createSales(),
    biz: createBusiness(),
  };
}

export function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A partial snapshot carries only the changed data names and their status
// entries; everything else (other names, "folder", "locked") stays as the last
// full snapshot left it. A patch that arrives before any full snapshot starts
// from an empty one.
export function mergePatch(snapshot, patch) {
  const base = isObject(snapshot) ? snapshot : {};
  const out = { ...base, status: isObject(base.status) ? { ...base.status } : {} };
  if (!isObject(patch)) return out;
  for (const key of Object.keys(patch)) {
    if (key !== 'status') out[key] = patch[key];
  }
  if (isObject(patch.status)) Object.assign(out.status, patch.status);
  return out;
}

function fullSnapshot(data) {
  return { ...data, status: isObject(data.status) ? { ...data.status } : {} };
}

// What the page knows beside the stored record, kept when a "settings"
// message leaves it out: the presence flags, the version the board senders
// add, and the agreement record the "eula" message brought.
const KEPT = [...FLAGS, 'version', 'eulaAccepted'];

// The settings after a "settings" message: its record, with what it leaves
// out of KEPT, in the order the page had them (so the same message again is
// no change).
function settingsAfter(settings, data) {
  const old = isObject(settings) ? settings : {};
  const next = {};
  for (const key of Object.keys(old)) {
    if (key in data) next[key] = data[key];
    else if (KEPT.includes(key)) next[key] = old[key];
  }
  for (const key of Object.keys(data)) if (!(key in next)) next[key] = data[key];
  return next;
}

// A board change tells the page the new panel switches as {settings: {panels}}.
function takePanels(state, data) {
  const panels = isObject(data) && isObject(data.settings) && isObject(data.settings.panels)
    ? data.settings.panels : null;
  if (!panels || !state.settings) return false;
  state.settings = { ...state.settings, panels: { ...panels } };
  return true;
}

// Takes what the host tells the page again and again (the clock, the stats,
// the calendar and the folder's state on their timers; the host's own state
// and the settings whenever something near them changes):
// one that repeats what the page already shows draws nothing.
function takeNew(state, key, value, parts) {
  if (JSON.stringify(state[key]) === JSON.stringify(value)) return [];
  state[key] = value;
  return parts;
}

function takeFigure(state, key, data, parts) {
  return isObject(data) ? takeNew(state, key, data, parts) : [];
}

// What a voice test answered speaks of the key and voice it tried: once
// either has changed, the answer says nothing of the new ones.
const VOICE_TESTED = ['hasElevenLabsKey', 'elevenLabsVoiceId'];

// The settings the page shows from now on, as the host sent them or as the
// page's own save changed them.
export function showSettings(state, next) {
  const before = state.settings || {};
  state.settings = next;
  if (VOICE_TESTED.some((key) => before[key] !== next[key])) state.voiceTest = null;
}

function takeSettings(state, data) {
  const next = settingsAfter(state.settings, data);
  if (JSON.stringify(state.settings) === JSON.stringify(next)) return [];
  showSettings(state, next);
  return ['panels', 'look', 'screens', 'settingsView', 'brand'];
}

// Subscribing to a calendar by its link takes the calendar service a while:
// the link stays in its field, busy, until the host answers; it goes once the
// calendar was added and stays for the user to mend when it wasn't.
export function subscribeTo(state, url) {
  state.subscription = { url, busy: true };
  return { cmd: 'calendarSubscribe', url };
}

function takeSubscribed(state, data) {
  const sub = state.subscription;
  if (!isObject(data) || !sub || !sub.busy || data.url !== sub.url) return [];
  state.subscription = typeof data.error === 'string' ? { url: sub.url, busy: false } : null;
  return ['settingsView'];
}

// Messages that ask the page to do something rather than tell it a state;
// applyMessage hands them on under their own type.
const EVENTS = new Set(['toast', 'ui', 'makeBrief', 'hostWake', 'pickedApp', 'emailRefresh', 'metaRefresh',
  'feedback']);

// Applies one host message ({type, data}) and returns the names of the parts
// of the page that must be drawn again or the events to handle (empty when the
// message changes nothing the page shows).
export function applyMessage(state, msg) {
  if (!isObject(msg) || typeof msg.type !== 'string') return [];
  const data = msg.data;
  const type = msg.type;
  if (EVENTS.has(type)) {
    if (type === 'toast') {
      return isObject(data) && typeof data.text === 'string' && data.text.trim() !== '' ? ['toast'] : [];
    }
    if (type === 'ui') return isObject(data) && typeof data.open === 'string' ? ['ui'] : [];
    if (type === 'pickedApp') {
      const ok = isObject(data) && typeof data.list === 'string' && typeof data.id === 'string' && data.id !== '';
      return ok ? ['pickedApp'] : [];
    }
    return [type];
  }
  switch (type) {
    case 'salesKeys':
      return applySalesKeys(state.sales, data) ? ['sales', 'panels', 'settingsView'] : [];
    case 'salesResult':
      return applySalesResult(state.sales, data) ? ['salesResult', 'panels', 'settingsView'] : [];
    case 'srcKeys':
      return applySrcKeys(state.biz, data) ? ['panels', 'settingsView'] : [];
    case 'srcResult':
      return applySrcResult(state.biz, data) ? ['panels', 'settingsView'] : [];
    case 'data':
      if (!isObject(data)) return [];
      state.data = fullSnapshot(data);
      return ['panels', 'brand'];
    case 'dataPatch':
      if (!isObject(data)) return [];
      state.data = mergePatch(state.data, data);
      return ['panels'];
    case 'panelDefs':
      if (!Array.isArray(data)) return [];
      return takeNew(state, 'panelDefs', data.filter((d) => isObject(d) && typeof d.id === 'string' && d.id !== ''),
        ['panels', 'settingsView']);
    case 'settings':
      // Every sender carries the whole stored record (a save that failed
      // sends it back, and the page shows it in place of the change), but
      // some only a few presence flags: keep what earlier messages said
      // about the rest.
      if (!isObject(data)) return [];
      return takeSettings(state, data);
    case 'boardCreated':
      // A board that needs the user's leave first is the page's question.
      if (!isObject(data)) return [];
      if (data.needsConfirm === true) return ['boardConfirm'];
      return takePanels(state, data) ? ['panels', 'settingsView'] : [];
    case 'boardDeleted':
    case 'boardRestored':
      return takePanels(state, data) ? ['panels', 'settingsView'] : [];
    case 'deletedPanel':
      if (!isObject(data)) return [];
      state.deletedPanel = typeof data.id === 'string' && data.id !== '' ? data : null;
      return ['settingsView'];
    case 'layoutRestored':
      if (!isObject(data) || !isObject(data.layout) || !state.settings) return [];
      state.settings = { ...state.settings, layout: data.layout };
      return ['panels'];
    case 'calendar':
      return takeFigure(state, 'calendar', data, ['panels', 'settingsView']);
    case 'calendarSubscribed':
      return takeSubscribed(state, data);
    case 'clock':
      return takeFigure(state, 'clock', data, ['clock']);
    case 'stats':
      return takeFigure(state, 'stats', data, ['stats']);
    case 'weather':
      return takeFigure(state, 'weather', data, ['weather']);
    case 'folderState':
      return takeFigure(state, 'folderState', data, ['banners', 'screens', 'settingsView']);
    case 'storage':
      return takeFigure(state, 'storage', data, ['banners']);
    case 'eula':
      if (!isObject(data)) return [];
      state.eula = data;
      // Accepting stores the record in the settings too; keep it, so the
      // next saveSettings writes it back rather than dropping it.
      if (data.accepted === true && isObject(data.record) && isObject(state.settings)) {
        state.settings.eulaAccepted = data.record;
      }
      return ['screens', 'settingsView'];
    case 'host':
      return takeFigure(state, 'host', data, ['settingsView']);
    case 'voiceState':
      // Always drawn: the same state again answers a try the page is
      // waiting on (a question to put back, "Trying again…" to end).
      if (!isObject(data)) return [];
      state.voice = data;
      return ['voice', 'settingsView'];
    case 'elevenLabsUsage':
      return takeFigure(state, 'usage', data, ['settingsView']);
    case 'elevenLabsTestResult':
      if (!isObject(data)) return [];
      state.voiceTest = { ok: data.ok === true, error: typeof data.error === 'string' ? data.error : '' };
      return ['settingsView'];
    case 'velkCallState':
      if (!isObject(data) || typeof data.state !== 'string') return [];
      state.call = data.state;
      return ['voice'];
    case 'micDefaults':
      return takeFigure(state, 'micDefaults', data, ['settingsView']);
    case 'micLast':
      return takeFigure(state, 'micLast', data, ['settingsView']);
    case 'updates':
      return takeFigure(state, 'updates', data, ['settingsView']);
    case 'signature':
      if (!isObject(data)) return [];
      return takeNew(state, 'signature', typeof data.url === 'string' && data.url.startsWith('data:image/') ? data : null,
        ['brand', 'settingsView']);
    case 'foldersFound':
    case 'folderInspected':
    case 'folderSuggested':
    case 'folderChosen':
    case 'folderMade':
    case 'dataCopied':
      return applyFolderAnswer(state, type, data);
    default:
      return [];
  }
}

function applyFolderAnswer(state, type, data) {
  if (!isObject(data)) return [];
  const f = state.folders;
  if (type === 'foldersFound') f.found = data;
  else if (type === 'folderInspected') f.inspected = data;
  else if (type === 'folderSuggested') f.suggested = { ...f.suggested, [String(data.kind)]: data.path ?? null };
  else if (type === 'folderChosen') f.chosen = data;
  else if (type === 'folderMade') f.make = data;
  else f.copy = data;
  return ['folders'];
}
