// What the page knows about the sales and ads sources the host fetches:
// which keys are stored, the last record and the last test and fetch
// answers of each source, and which settings each source's requests carry. Pure.

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export const SOURCES = ['shopify', 'website', 'tavix-live', 'meta'];
export const SOURCE_NAMES = { shopify: 'Shopify', website: 'Website feed', 'tavix-live': 'Live stats', meta: 'Meta ads' };
// The E-commerce panel's sources, in the order its tabs show them.
export const SHOP_SOURCES = ['shopify', 'website', 'tavix-live'];

export function createSales() {
  return { keys: null, errors: {}, records: {}, answers: {} };
}

const opts = (settings, panel) => {
  const all = isObject(settings) && isObject(settings.panelOpts) ? settings.panelOpts : {};
  return isObject(all[panel]) ? all[panel] : {};
};
const str = (v) => (typeof v === 'string' ? v : '');

// The E-commerce panel's business list entry of the live-stats feed, or null.
export function liveEntry(settings) {
  const list = opts(settings, 'shopify').businesses;
  if (!Array.isArray(list)) return null;
  return list.find((b) => isObject(b) && b.source === 'tavix-live') || null;
}

// The "cfg" a source's test or fetch carries.
export function salesCfg(settings, source) {
  const shop = opts(settings, 'shopify');
  if (source === 'shopify') return { domain: str(shop.src_shopify_domain) };
  if (source === 'website') return { url: str(shop.src_website_url), days: str(shop.src_website_days) || '30' };
  if (source === 'meta') return { adAccount: str(opts(settings, 'meta').adAccount) };
  const live = liveEntry(settings);
  return { url: live ? str(live.url) : '' };
}

// Whether a source is switched on for its panel (whatever its key).
export function sourceOn(settings, source) {
  const shop = opts(settings, 'shopify');
  if (source === 'shopify') return shop.src_shopify_on !== false && str(shop.src_shopify_domain) !== '';
  if (source === 'website') return shop.src_website_on === true;
  if (source === 'tavix-live') return liveEntry(settings) !== null;
  return str(opts(settings, 'meta').adAccount) !== '';
}

export function hasKey(sales, source) {
  return Boolean(sales && isObject(sales.keys) && sales.keys[source] === true);
}

// The sources the page fetches by itself: on, with a key.
export function fetchable(settings, sales) {
  return SOURCES.filter((s) => sourceOn(settings, s) && hasKey(sales, s));
}

// The E-commerce source shown: the chosen one when it has a record, else
// the first source with one.
export function shopSource(settings, sales) {
  const withRecord = SHOP_SOURCES.filter((s) => isObject(sales.records[s]) && sourceOn(settings, s));
  const chosen = str(opts(settings, 'shopify').active);
  if (withRecord.includes(chosen)) return chosen;
  return withRecord[0] || null;
}

// The fetched record a panel shows instead of its data file, or null.
export function panelRecord(settings, sales, panelId) {
  if (!sales) return null;
  if (panelId === 'meta') return isObject(sales.records.meta) && sourceOn(settings, 'meta') ? sales.records.meta : null;
  if (panelId !== 'shopify') return null;
  const source = shopSource(settings, sales);
  return source ? sales.records[source] : null;
}

export function applySalesKeys(sales, data) {
  if (!isObject(data)) return false;
  sales.keys = {};
  for (const s of SOURCES) sales.keys[s] = data[s] === true;
  sales.errors = isObject(data._errors) ? { ...data._errors } : {};
  return true;
}

export function applySalesResult(sales, data) {
  if (!isObject(data) || !SOURCES.includes(data.source) || typeof data.op !== 'string') return false;
  const ok = data.ok === true;
  if (ok && isObject(data.data) && (data.op === 'fetch' || data.op === 'cached')) {
    // A cached record never replaces a fresher one.
    if (data.op === 'fetch' || !isObject(sales.records[data.source])) sales.records[data.source] = data.data;
  }
  if (data.op === 'test' || data.op === 'fetch') {
    sales.answers[data.source] = { ...sales.answers[data.source], [data.op]: { ok, message: str(data.message) } };
  }
  return true;
}
