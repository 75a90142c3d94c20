// The E-commerce and ads panels drawn from the records the host fetched:
// today's sales, the latest orders and the unfulfilled count (Shopify); the
// feed's windows and products (website, live stats); spend, purchases, the
// daily figures and the campaigns (Meta).

import { button, el, setShare, tip } from './dom.js';
import { icon } from './icons.js';
import { formatNumber } from './figures.js';
import { isObject } from './state.js';
import { SHOP_SOURCES, SOURCE_NAMES, salesCfg, sourceOn } from './sales_model.js';
import { panelOptChange } from './settings_model.js';

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v) => (typeof v === 'string' ? v : '');
const objects = (v) => (Array.isArray(v) ? v.filter(isObject) : []);

export function figures(body, list) {
  const grid = el('div', 'figures');
  for (const [label, value] of list) {
    if (value === null || value === '') continue;
    const tile = el('div', 'figure');
    tile.append(el('span', 'figure-value', value), el('span', 'figure-label', label));
    grid.appendChild(tile);
  }
  if (grid.childNodes.length) body.appendChild(grid);
}

export function rows(body, list) {
  if (!list.length) return;
  const ul = el('ul', 'row-list');
  for (const [label, value, note] of list) {
    const li = el('li');
    const main = el('span', 'row-label', label);
    if (note) main.appendChild(el('span', 'note', ` ${note}`));
    li.append(main, el('span', 'row-value', value));
    ul.appendChild(li);
  }
  body.appendChild(ul);
}

// Bars of a daily figure, oldest first.
export function bars(body, label, days, currency) {
  const values = days.map((d) => num(d.value) || 0);
  const top = Math.max(...values, 0);
  if (!days.length || top <= 0) return;
  const box = el('div', 'sales-bars');
  box.setAttribute('role', 'img');
  box.setAttribute('aria-label', label);
  days.forEach((d, i) => {
    const bar = el('span', 'sales-bar');
    tip(bar, `${d.date}: ${formatNumber(values[i], currency, true)}`);
    setShare(bar, values[i] / top);
    box.appendChild(bar);
  });
  body.append(el('p', 'sales-caption', label), box);
}

export function money(v, currency) {
  return num(v) === null ? null : formatNumber(v, currency, true);
}
export function count(v) {
  return num(v) === null ? null : formatNumber(v);
}

function shopifyBody(body, r) {
  const m = isObject(r.metrics) ? r.metrics : {};
  const sales = isObject(m.sales) ? m.sales : {};
  const fulfil = isObject(m.fulfil) ? m.fulfil : {};
  figures(body, [["Today's sales", money(sales.total, r.currency)], ['Orders today', count(sales.orders)],
    ['Unfulfilled', count(fulfil.count)]]);
  const latest = objects(m.latest);
  if (latest.length) {
    body.appendChild(el('p', 'sales-caption', 'Latest orders'));
    rows(body, latest.map((o) => [str(o.name) || 'Order', money(o.total, r.currency) || '', str(o.customer)]));
  } else {
    body.appendChild(el('p', 'panel-empty', 'No orders yet today'));
  }
}

function feedBody(body, r) {
  const cur = r.currency;
  const w = (k) => (isObject(r[k]) ? r[k] : {});
  const s = w('summary');
  figures(body, [["Today's sales", money(w('today').gross, cur)], ['Orders today', count(w('today').orders)],
    ['Last 7 days', money(w('last7').gross, cur)], ['Last 30 days', money(w('last30').gross, cur)],
    ['Orders', count(s.orders)], ['Avg order', money(s.aov, cur)], ['Waitlist', count(s.waitlist)]]);
  const series = objects(r.series).slice(-14);
  bars(body, 'Daily sales', series.map((d) => ({ date: str(d.date), value: d.gross })), cur);
  const products = objects(r.products).slice(0, 5);
  if (products.length) {
    body.appendChild(el('p', 'sales-caption', 'Top products'));
    rows(body, products.map((p) => [str(p.title) || 'Product', money(p.gross, cur) || '',
      num(p.units) === null ? '' : `${formatNumber(p.units)} sold`]));
  }
  const v = isObject(r.visitors) && isObject(r.visitors.today) ? r.visitors.today : null;
  if (v && num(v.visitors) !== null) body.appendChild(el('p', 'note', `${formatNumber(v.visitors)} visitors today`));
}

function metaBody(body, r) {
  const cur = r.currency;
  const today = isObject(r.today) ? r.today : {};
  const week = isObject(r.last7) ? r.last7 : {};
  figures(body, [['Spend today', money(today.spend, cur)], ['Purchases today', count(today.purchases)],
    ['Revenue today', money(today.revenue, cur)], ['Spend 7 days', money(week.spend, cur)],
    ['Purchases 7 days', count(week.purchases)], ['Revenue 7 days', money(week.revenue, cur)]]);
  bars(body, 'Daily spend, last 14 days', objects(r.daily).map((d) => ({ date: str(d.date), value: d.spend })), cur);
  const campaigns = objects(r.campaigns).slice(0, 5);
  if (campaigns.length) {
    body.appendChild(el('p', 'sales-caption', 'Campaigns, last 7 days'));
    rows(body, campaigns.map((c) => [str(c.name) || 'Campaign', money(c.spend7, cur) || '',
      num(c.revenue7) === null ? '' : `${money(c.revenue7, cur)} back`]));
  }
}

export function stamp(r) {
  const t = new Date(str(r.fetchedAt));
  if (Number.isNaN(t.getTime())) return '';
  return `Updated ${t.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' })}`;
}

// ctx.sales: the page's sales state; panel.id: "shopify" or "meta".
export function salesView(body, record, ctx, panel) {
  const { settings, sales } = ctx;
  const source = panel.id === 'meta' ? 'meta' : (SHOP_SOURCES.includes(record.source) ? record.source : 'shopify');
  const refresh = () => ctx.send({ cmd: 'sales', op: 'fetch', source, cfg: salesCfg(settings, source) });
  ctx.actions.appendChild(button(`Fetch ${SOURCE_NAMES[source]} again`, 'icon-btn', refresh, { icon: icon('refresh') }));
  if (panel.id === 'meta') {
    const last = str(record.fetchedAt);
    ctx.actions.appendChild(button('Ask the assistant to rebuild the ads file', 'icon-btn',
      () => ctx.send(last ? { cmd: 'metaRefresh', lastUpdatedAt: last } : { cmd: 'metaRefresh' }), { icon: icon('open') }));
  }
  const shown = SHOP_SOURCES.filter((s) => panel.id === 'shopify' && sourceOn(settings, s) && isObject(sales.records[s]));
  if (shown.length > 1) {
    const tabs = el('div', 'src-tabs');
    tabs.setAttribute('role', 'tablist');
    for (const s of shown) {
      const b = button(SOURCE_NAMES[s], `src-tab${s === source ? ' on' : ''}`,
        () => ctx.save(panelOptChange(settings, 'shopify', 'active', s)));
      b.setAttribute('role', 'tab');
      b.setAttribute('aria-selected', String(s === source));
      tabs.appendChild(b);
    }
    body.appendChild(tabs);
  }
  if (source === 'meta') metaBody(body, record);
  else if (source === 'shopify') shopifyBody(body, record);
  else feedBody(body, record);

  const answer = sales.answers[source] && sales.answers[source].fetch;
  const foot = el('p', 'sales-foot', stamp(record));
  if (answer && !answer.ok) {
    foot.appendChild(el('span', 'sales-error', ` · ${answer.message}`));
  }
  body.appendChild(foot);
  return str(record.shopName) || str(record.account);
}
