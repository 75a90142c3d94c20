// Which panels the dashboard shows and in what state each one is. Pure: the
// views in panels.js draw what these functions decide.

import { isObject } from './state.js';
import { businesses } from './business_model.js';

// The panels the page knows by itself, in the order they are laid out.
// "optional" panels only appear once their file exists (or when they are
// switched on), so a folder without sales figures shows no empty sales panels.
export const BUILT_IN = [
  { id: 'todos', data: 'todos', title: 'To-do', kind: 'todos', always: true },
  { id: 'calendar', data: 'calendar', title: 'Calendar', kind: 'calendar' },
  { id: 'projects', data: 'projects', title: 'Projects', kind: 'projects' },
  { id: 'email', data: 'email', title: 'Inbox', kind: 'email' },
  { id: 'checklist', data: 'kp-checklist', title: 'Checklist', kind: 'checklist' },
  { id: 'suppliers', data: 'suppliers', title: 'Suppliers', kind: 'suppliers' },
  { id: 'shopify', data: 'shopify', title: 'Shopify', kind: 'figures', optional: true },
  { id: 'meta', data: 'meta', title: 'Meta ads', kind: 'figures', optional: true },
];

const SNAPSHOT_KEYS = new Set(['status', 'folder', 'locked']);
const NO_DATA_STATUSES = new Set(['missing', 'Data folder not found']);

function switchedOn(settings, id) {
  const panels = settings && isObject(settings.panels) ? settings.panels : {};
  return panels[id];
}

function hasContent(snapshot, name) {
  if (!isObject(snapshot)) return false;
  if (snapshot[name] !== undefined && snapshot[name] !== null) return true;
  const status = isObject(snapshot.status) ? snapshot.status[name] : undefined;
  return typeof status === 'string' && !NO_DATA_STATUSES.has(status);
}

// "sales/tavix" -> "Sales · tavix"; "ecommerce/businesses" -> "Businesses".
export function titleForName(name) {
  const parts = name.split('/').filter(Boolean);
  const cap = (s) => s.charAt(0).toUpperCase() + s.slice(1);
  if (parts.length === 2 && parts[0] === 'ecommerce') return cap(parts[1]);
  if (parts.length === 2) return `${cap(parts[0])} · ${parts[1]}`;
  return cap(name);
}

// The visible panels as {key, id, data, title, kind, def?} in layout order:
// built-in panels, then the other data names of the snapshot (sales, visits
// and analytics figures), then add-on panels from their definitions.
export function visiblePanels(state) {
  const settings = state.settings;
  const snapshot = state.data;
  const defs = Array.isArray(state.panelDefs) ? state.panelDefs : [];
  const out = [];
  const taken = new Set(BUILT_IN.map((p) => p.data));
  for (const d of defs) if (typeof d.data === 'string') taken.add(d.data);

  for (const p of BUILT_IN) {
    const on = switchedOn(settings, p.id);
    const show = p.always || (on !== false && (!p.optional || on === true || hasContent(snapshot, p.data)));
    if (show) out.push({ key: p.id, id: p.id, data: p.data, title: p.title, kind: p.kind });
  }

  // Each business of the settings has a panel of its fetched figures.
  for (const b of businesses(settings)) {
    const key = `biz:${b.id}`;
    if (switchedOn(settings, key) !== false) out.push({ key, id: key, data: key, title: b.name, kind: 'business', bizId: b.id });
  }

  if (isObject(snapshot)) {
    for (const name of Object.keys(snapshot)) {
      if (SNAPSHOT_KEYS.has(name) || taken.has(name)) continue;
      const on = switchedOn(settings, name);
      if (on === false || !(on === true || hasContent(snapshot, name))) continue;
      out.push({ key: name, id: name, data: name, title: titleForName(name), kind: 'figures' });
    }
  }

  // An add-on panel starts switched off and shows only once it is switched on.
  for (const def of defs) {
    if (switchedOn(settings, def.id) !== true) continue;
    const data = typeof def.data === 'string' && def.data !== '' ? def.data : def.id;
    const title = typeof def.title === 'string' && def.title.trim() !== '' ? def.title : def.id;
    out.push({ key: `addon:${def.id}`, id: def.id, data, title, kind: 'addon', def });
  }
  return out;
}

// How one data name is shown:
//   content  - draw the file's content (with a note when the last read failed
//              but the earlier content is still there)
//   empty    - no file yet
//   status   - nothing to draw; show the status sentence
//   waiting  - the host has said nothing about this name yet
export function panelView(snapshot, name) {
  const value = isObject(snapshot) && snapshot[name] !== undefined ? snapshot[name] : null;
  const statuses = isObject(snapshot) && isObject(snapshot.status) ? snapshot.status : {};
  const status = typeof statuses[name] === 'string' ? statuses[name] : undefined;
  const locked = status !== undefined && status.toLowerCase().startsWith('locked');
  const tone = locked ? 'locked' : 'warn';

  if (status === 'ok') return { mode: 'content', value };
  if (status === 'missing') return { mode: 'empty', note: 'No file yet' };
  if (status === undefined) {
    return value === null ? { mode: 'waiting', note: 'Waiting for data' } : { mode: 'content', value };
  }
  if (value !== null) return { mode: 'content', value, note: status, tone };
  return { mode: 'status', note: status, tone };
}

// Where the data folder holds a name's file: built-in panels have folders of
// their own; a name with a slash is its folder and base.
const FOLDERS = { 'kp-checklist': 'checklist', meta: 'meta-ads' };
export function expectedFile(name) {
  if (name.includes('/')) return `${name}.json`;
  return `${FOLDERS[name] || name}/${name}.json`;
}

// A projects board: the built-in Projects panel or an add-on of type "projects".
export function isBoard(panel) {
  return panel.kind === 'projects' || (panel.kind === 'addon' && isObject(panel.def) && panel.def.type === 'projects');
}

// The line under "No file yet" that says how the file comes to be.
export function emptyHint(panel) {
  if (isBoard(panel)) return 'Add projects with the pencil, or have your AI write this file (see "How to fill your panels.txt").';
  if (panel.data === 'email') return 'Your AI or your e-mail routine writes this file: see "How to fill your panels.txt".';
  if (panel.kind === 'addon') return 'Your AI writes this file: see "panels/How to add a panel.txt".';
  return 'Your AI writes this file, or you do: see "How to fill your panels.txt".';
}
