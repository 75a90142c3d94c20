// The panel arrangement: the order of the panels on the grid and the size of
// each in grid cells. It is stored as the settings' "layout" object
// ({v, order: [panel keys], size: {key: {w, h}}}); the host keeps it without
// looking inside. Pure.

import { isObject } from './state.js';

export const MAX_W = 4;
export const MAX_H = 4;

const whole = (v, lo, hi) => (Number.isInteger(v) && v >= lo && v <= hi ? v : undefined);

// A stored layout read leniently: entries of the wrong kind are dropped.
export function layoutOf(settings) {
  const raw = isObject(settings) && isObject(settings.layout) ? settings.layout : {};
  const order = Array.isArray(raw.order)
    ? [...new Set(raw.order.filter((k) => typeof k === 'string' && k !== ''))] : [];
  const size = {};
  if (isObject(raw.size)) {
    for (const [key, s] of Object.entries(raw.size)) {
      if (!isObject(s)) continue;
      const w = whole(s.w, 1, MAX_W);
      const h = whole(s.h, 1, MAX_H);
      if (w !== undefined || h !== undefined) size[key] = { ...(w && { w }), ...(h && { h }) };
    }
  }
  return { v: 1, order, size };
}

// The size a panel has until the user resizes it.
export function defaultSize(panel, matrix) {
  if (panel.kind === 'todos') return matrix ? { w: 2, h: 3 } : { w: 1, h: 2 };
  // The sales and ads panels show the host's fetched figures, lists and bars.
  if (panel.kind === 'figures') return panel.id === 'shopify' || panel.id === 'meta' ? { w: 1, h: 2 } : { w: 1, h: 1 };
  if (panel.kind === 'addon') {
    const type = panel.def && panel.def.type;
    return type === 'stats' || type === 'meters' || type === 'rings' ? { w: 1, h: 1 } : { w: 1, h: 2 };
  }
  return { w: 1, h: 2 };
}

// The panels in layout order, each with its size ({...panel, w, h}). Panels
// the layout names come first, in its order; the others follow in their own
// order. Widths never exceed the grid's columns.
export function arrange(panels, layout, { cols = 3, matrix = false } = {}) {
  const rank = new Map(layout.order.map((k, i) => [k, i]));
  const placed = panels.map((p, i) => ({ p, i, r: rank.has(p.key) ? rank.get(p.key) : Infinity }));
  placed.sort((a, b) => (a.r - b.r) || (a.i - b.i));
  return placed.map(({ p }) => {
    const d = defaultSize(p, matrix);
    const s = layout.size[p.key] || {};
    return { ...p, w: Math.min(s.w || d.w, Math.max(1, cols)), h: s.h || d.h };
  });
}

// The layout after moving one panel to another place in the shown order.
export function movePanel(layout, shownKeys, key, toIndex) {
  const keys = shownKeys.filter((k) => k !== key);
  if (keys.length === shownKeys.length) return layout;
  const at = Math.max(0, Math.min(keys.length, toIndex));
  keys.splice(at, 0, key);
  // Keys of panels not shown now keep their place at the end.
  const rest = layout.order.filter((k) => !keys.includes(k));
  return { ...layout, order: [...keys, ...rest] };
}

// The layout after growing or shrinking one panel by (dw, dh) cells.
export function resizePanel(layout, panel, dw, dh, { matrix = false } = {}) {
  const d = defaultSize(panel, matrix);
  const cur = layout.size[panel.key] || {};
  const w = Math.max(1, Math.min(MAX_W, (cur.w || d.w) + dw));
  const h = Math.max(1, Math.min(MAX_H, (cur.h || d.h) + dh));
  return { ...layout, size: { ...layout.size, [panel.key]: { w, h } } };
}

// How many columns a grid of this width holds.
export function columnsFor(width, remPx) {
  const min = 22 * remPx; // a panel is never narrower than about 22 rem
  return Math.max(1, Math.min(MAX_W, Math.floor((width + remPx) / (min + remPx))));
}
