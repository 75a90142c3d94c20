// Turns a figures document (sales, ads, visits, analytics: shapes that vary by
// source) into a few labelled key figures and one compact list. Pure.

import { isObject } from './state.js';

const NOISE = new Set([
  'fetchedAt', 'updatedAt', 'updated', 'updatedBy', 'generatedAt', 'source', 'schema', 'connected',
  'example', 'currency', 'currencySymbol', 'shopName', 'account', 'days', '_state', 'id', 'testMessage',
]);
// Containers whose name adds nothing to the labels of what they hold.
const TRANSPARENT = new Set(['metrics', 'summary', 'data', 'windows', 'totals']);
const MONEY = /^(spend|total|gross|net|refunds?|refunded|aov|revenue|sales|balance|amount|cost|cpa|profit)$/i;
const LIST_FIRST = ['latest', 'campaigns', 'products', 'items', 'orders', 'topReferrers', 'countries', 'businesses'];
const LIST_LAST = new Set(['series', 'history', 'daily', 'timeSeries', 'hourly']);
const ROW_LABEL = ['title', 'name', 'text', 'label', 'campaign_name', 'heading', 'subject', 'date', 'date_start'];
const ROW_VALUE = ['total', 'value', 'spend', 'gross', 'net', 'orders', 'units', 'visitors', 'pageviews',
  'count', 'amount', 'percent'];

const WORDS = { today: 'Today', last7: 'Last 7 days', last30: 'Last 30 days', aov: 'Avg order' };

export function humanise(key) {
  if (WORDS[key]) return WORDS[key];
  const words = key.replace(/_/g, ' ').replace(/([a-z])([A-Z0-9])/g, '$1 $2').toLowerCase().trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function formatNumber(n, currency, money) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return String(n);
  if (money && currency) {
    try {
      return n.toLocaleString(undefined, { style: 'currency', currency, maximumFractionDigits: 2 });
    } catch {
      // an unknown currency code: fall through to the plain number
    }
  }
  return n.toLocaleString(undefined, { maximumFractionDigits: Number.isInteger(n) ? 0 : 2 });
}

function looksLikeTime(s) {
  return /^\d{4}-\d{2}-\d{2}T/.test(s);
}

function firstOf(obj, keys, kind) {
  for (const k of keys) if (typeof obj[k] === kind && obj[k] !== '') return obj[k];
  return undefined;
}

function rowsOf(list, currency, limit) {
  const rows = [];
  for (const item of list) {
    if (rows.length >= limit) break;
    if (!isObject(item)) continue;
    const label = firstOf(item, ROW_LABEL, 'string');
    let valueKey = ROW_VALUE.find((k) => typeof item[k] === 'number');
    if (valueKey === undefined) valueKey = Object.keys(item).find((k) => typeof item[k] === 'number');
    if (label === undefined && valueKey === undefined) continue;
    rows.push({
      label: label === undefined ? '' : label,
      value: valueKey === undefined ? '' : formatNumber(item[valueKey], currency, MONEY.test(valueKey)),
    });
  }
  return rows;
}

// {subtitle, figures: [{label, value}], rows: [{label, value}]}
export function figuresOf(doc, { maxFigures = 8, maxRows = 5 } = {}) {
  const result = { subtitle: '', figures: [], rows: [] };
  if (Array.isArray(doc)) {
    result.rows = rowsOf(doc, '', maxRows);
    return result;
  }
  if (!isObject(doc)) return result;
  const currency = typeof doc.currency === 'string' ? doc.currency : '';
  result.subtitle = firstOf(doc, ['shopName', 'account'], 'string') || '';
  const lists = [];

  const walk = (obj, labels, depth) => {
    for (const [key, value] of Object.entries(obj)) {
      if (NOISE.has(key) || result.figures.length >= maxFigures) continue;
      const here = TRANSPARENT.has(key) ? labels : [...labels, humanise(key)];
      if (typeof value === 'number' && Number.isFinite(value)) {
        result.figures.push({ label: here.join(' · '), value: formatNumber(value, currency, MONEY.test(key)) });
      } else if (typeof value === 'string' && value.length <= 32 && !looksLikeTime(value) && value !== '') {
        result.figures.push({ label: here.join(' · '), value });
      } else if (isObject(value) && depth < 2) {
        walk(value, here, depth + 1);
      } else if (Array.isArray(value) && value.some(isObject)) {
        lists.push({ key, value });
      }
    }
  };
  walk(doc, [], 0);

  const rank = ({ key }) => {
    const i = LIST_FIRST.indexOf(key);
    if (i >= 0) return i;
    return LIST_LAST.has(key) ? 200 : 100;
  };
  lists.sort((a, b) => rank(a) - rank(b));
  if (lists.length) result.rows = rowsOf(lists[0].value, currency, maxRows);
  return result;
}
