// A business's panel: its sales of the last 30 days (Stripe, Polar or its
// own feed) and its visits (Cloudflare, Plausible or a feed), the daily
// sales as bars and the daily visitors as a line, and each source's state.

import { button, el } from './dom.js';
import { icon } from './icons.js';
import { formatNumber } from './figures.js';
import { isObject } from './state.js';
import { BIZ_SOURCE_NAMES, KINDS, businesses, keyState, pairOf, refreshOf } from './business_model.js';
import { bars, count, figures, money, rows, stamp } from './sales_view.js';

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v) => (typeof v === 'string' ? v : '');
const objects = (v) => (Array.isArray(v) ? v.filter(isObject) : []);
const win = (r, k) => (isObject(r) && isObject(r[k]) ? r[k] : {});

// Daily visitors as a line over 30 days.
function line(body, label, days) {
  const values = days.map((d) => num(d.value) || 0);
  const top = Math.max(...values, 0);
  if (values.length < 2 || top <= 0) return;
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'biz-line');
  svg.setAttribute('viewBox', `0 0 ${values.length - 1} 100`);
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', label);
  const points = values.map((v, i) => `${i},${(98 - (v / top) * 94).toFixed(2)}`).join(' ');
  const area = document.createElementNS(ns, 'polygon');
  area.setAttribute('points', `0,100 ${points} ${values.length - 1},100`);
  area.setAttribute('class', 'biz-line-area');
  const stroke = document.createElementNS(ns, 'polyline');
  stroke.setAttribute('points', points);
  stroke.setAttribute('class', 'biz-line-stroke');
  stroke.setAttribute('vector-effect', 'non-scaling-stroke');
  svg.append(area, stroke);
  body.append(el('p', 'sales-caption', label), svg);
}

// A feed document in the dashboard's own format: one tile per window, its
// money (gross) or its count (orders, visitors).
function feedWindows(body, r) {
  const cur = str(r.currency);
  figures(body, Object.entries(r.windows).filter(([, w]) => isObject(w)).slice(0, 6).map(([name, w]) => [name,
    money(w.gross, cur) || count(w.orders) || count(w.visitors) || count(w.pageviews)]));
}

function salesPart(body, r) {
  if (typeof r.schema === 'string' && isObject(r.windows)) return feedWindows(body, r);
  const cur = str(r.currency);
  const s = win(r, 'summary');
  const w30 = Object.keys(s).length ? s : win(r, 'last30');
  figures(body, [['Sales, 30 days', money(w30.gross, cur)], ['Orders, 30 days', count(w30.orders)],
    ["Today's sales", money(win(r, 'today').gross, cur)], ['Avg order', money(s.aov, cur)]]);
  bars(body, 'Daily sales, last 30 days', objects(r.series).map((d) => ({ date: str(d.date), value: d.gross })), cur);
}

function visitsPart(body, r) {
  if (typeof r.schema === 'string' && isObject(r.windows)) return feedWindows(body, r);
  figures(body, [['Visitors, 30 days', count(win(r, 'last30').visitors)], ['Visitors today', count(win(r, 'today').visitors)],
    ['Page views, 30 days', count(win(r, 'last30').pageviews)]]);
  line(body, 'Daily visitors, last 30 days', objects(r.history).map((d) => ({ date: str(d.date), value: d.visitors })));
  const refs = objects(r.topReferrers).slice(0, 3);
  if (refs.length) {
    body.appendChild(el('p', 'sales-caption', 'Top referrers, 7 days'));
    rows(body, refs.map((x) => [str(x.name), count(x.visitors) || '']));
  }
}

// One line per source: its name and what the host last said of it.
function sourceLine(biz, kind, id, source) {
  const pair = pairOf(kind, id, source);
  const answers = biz.answers[pair] || {};
  const record = biz.records[pair];
  const key = keyState(biz, kind, id, source);
  let said = '';
  if (answers.fetch && !answers.fetch.ok) said = answers.fetch.message;
  else if (typeof key === 'number') said = 'The stored key can\'t be read here. Paste it again in Settings.';
  else if (key === false && source !== 'json') said = 'No key yet: add it in Settings › Businesses.';
  else if (isObject(record)) said = record._state === 'no_data' ? 'Nothing recorded yet.' : stamp(record);
  const p = el('p', 'sales-foot', `${BIZ_SOURCE_NAMES[source]}`);
  if (said) p.appendChild(el('span', answers.fetch && !answers.fetch.ok ? 'sales-error' : '', ` · ${said}`));
  return p;
}

// panel.bizId: the business's id; ctx.biz: the page's business state.
export function businessView(body, _value, ctx, panel) {
  const { settings, biz } = ctx;
  const b = businesses(settings).find((x) => x.id === panel.bizId);
  if (!b) return '';
  const refresh = () => {
    const { commands, sentence } = refreshOf(b);
    if (sentence) ctx.toast(sentence);
    for (const command of commands || []) ctx.send(command);
  };
  ctx.actions.appendChild(button(`Fetch ${b.name} again`, 'icon-btn', refresh, { icon: icon('refresh') }));
  let drawn = false;
  for (const kind of KINDS) {
    if (!b[kind]) continue;
    const r = biz.records[pairOf(kind, b.id, b[kind].source)];
    if (isObject(r)) {
      if (kind === 'sales') salesPart(body, r);
      else visitsPart(body, r);
      drawn = true;
    }
  }
  if (!b.sales && !b.visits) {
    body.appendChild(el('p', 'panel-empty', 'Choose where its sales and visits come from in Settings › Businesses.'));
  } else if (!drawn) {
    body.appendChild(el('p', 'panel-empty', 'No figures yet.'));
  }
  for (const kind of KINDS) if (b[kind]) body.appendChild(sourceLine(biz, kind, b.id, b[kind].source));
  const sales = biz.records[b.sales ? pairOf('sales', b.id, b.sales.source) : ''];
  return isObject(sales) && num(win(sales, 'last30').orders) !== null
    ? `${formatNumber(win(sales, 'last30').orders)} orders in 30 days` : '';
}
