// How each kind of panel draws its content. A view appends to the panel body
// and returns a short text for the panel header (a count), or ''.

import { el, setShare } from './dom.js';
import * as todos from './todos.js';
import { figuresOf, formatNumber } from './figures.js';
import { calendarModel, dayLabel } from './calendar.js';
import { isObject } from './state.js';

const str = (v) => (typeof v === 'string' ? v : '');
const objects = (v) => (Array.isArray(v) ? v.filter(isObject) : []);

function emptyLine(body, text) {
  body.appendChild(el('p', 'panel-empty', text));
}

function mark(state) {
  // state: 'done' | 'doing' | 'open'
  return el('span', `mark mark-${state}`);
}

function progress(done, total) {
  const bar = el('span', 'bar');
  bar.appendChild(el('span', 'bar-fill'));
  setShare(bar, total > 0 ? done / total : 0);
  return bar;
}

function tag(text, extra) {
  return el('span', extra ? `tag ${extra}` : 'tag', text);
}

export function todosView(body, doc, ctx) {
  const matrix = todos.matrixOn(ctx.settings);
  const items = todos.itemsOf(doc).map((it) => todos.describe(it, matrix));
  const open = items.filter((it) => !it.done);
  const urgent = open.filter((it) => it.urgent).length;
  if (!items.length) {
    emptyLine(body, 'Nothing to do');
    return '';
  }
  const list = el('ul', 'todo-list');
  for (const it of items) {
    const li = el('li', 'todo');
    li.classList.toggle('done', it.done);
    li.classList.toggle('urgent', it.urgent);
    li.appendChild(mark(it.done ? 'done' : 'open'));
    const main = el('div', 'todo-main');
    main.appendChild(el('span', 'todo-text', it.text));
    const tags = el('div', 'tags');
    if (it.urgent) tags.appendChild(tag('Urgent', 'tag-hot'));
    if (it.waiting) tags.appendChild(tag(it.waiting, 'tag-wait'));
    if (it.venture) tags.appendChild(tag(it.venture));
    if (it.owner) tags.appendChild(tag(it.owner, 'tag-owner'));
    if (tags.childElementCount) main.appendChild(tags);
    li.appendChild(main);
    list.appendChild(li);
  }
  body.appendChild(list);
  return urgent ? `${open.length} open · ${urgent} urgent` : `${open.length} open`;
}

function taskState(status) {
  const s = str(status).toLowerCase();
  if (s === 'done') return 'done';
  return s === 'doing' || s === 'in-progress' || s === 'active' ? 'doing' : 'open';
}

export function projectsView(body, doc) {
  const projects = objects(isObject(doc) ? doc.projects : null);
  if (!projects.length) {
    emptyLine(body, 'No projects yet');
    return '';
  }
  let allDone = 0;
  let allTotal = 0;
  for (const p of projects) {
    const box = el('div', 'project');
    const cats = objects(p.categories);
    const tasks = cats.flatMap((c) => objects(c.tasks));
    const done = tasks.filter((t) => taskState(t.status) === 'done').length;
    allDone += done;
    allTotal += tasks.length;
    const head = el('div', 'project-head');
    head.appendChild(el('span', 'project-title', str(p.title) || str(p.id)));
    head.appendChild(el('span', 'count', `${done}/${tasks.length}`));
    box.appendChild(head);
    box.appendChild(progress(done, tasks.length));
    for (const c of cats) {
      const ctasks = objects(c.tasks);
      if (!ctasks.length) continue;
      box.appendChild(el('div', 'group-label', str(c.title) || str(c.label) || str(c.id)));
      const ul = el('ul', 'check-list');
      for (const t of ctasks) {
        const st = taskState(t.status);
        const li = el('li', st === 'done' ? 'done' : '');
        li.append(mark(st), el('span', '', str(t.title) || str(t.text) || str(t.id)));
        ul.appendChild(li);
      }
      box.appendChild(ul);
    }
    body.appendChild(box);
  }
  return `${allDone}/${allTotal} done`;
}

export function checklistView(body, doc) {
  const groups = objects(isObject(doc) ? doc.groups : null);
  if (isObject(doc) && str(doc.title)) body.appendChild(el('div', 'panel-subtitle', doc.title));
  let done = 0;
  let total = 0;
  for (const g of groups) {
    const items = objects(g.items);
    body.appendChild(el('div', 'group-label', str(g.label) || str(g.id)));
    const ul = el('ul', 'check-list');
    for (const it of items) {
      const st = taskState(it.status);
      total += 1;
      if (st === 'done') done += 1;
      const li = el('li', st === 'done' ? 'done' : st === 'doing' ? 'doing' : '');
      const main = el('div', 'check-main');
      main.appendChild(el('span', '', str(it.heading) || str(it.text)));
      if (str(it.notes)) main.appendChild(el('span', 'note', it.notes));
      li.append(mark(st), main);
      ul.appendChild(li);
    }
    body.appendChild(ul);
  }
  if (!groups.length) emptyLine(body, 'Nothing on the checklist');
  return total ? `${done}/${total}` : '';
}

const STAGES = [['nda', 'NDA'], ['rfq', 'RFQ'], ['quote', 'Quote']];

export function suppliersView(body, doc) {
  const list = objects(isObject(doc) ? (Array.isArray(doc.suppliers) ? doc.suppliers : doc.items) : null);
  if (!list.length) {
    emptyLine(body, 'No suppliers yet');
    return '';
  }
  const ul = el('ul', 'supplier-list');
  for (const s of list) {
    const li = el('li', 'supplier');
    const head = el('div', 'supplier-head');
    head.appendChild(el('span', 'supplier-name', str(s.name) || str(s.id)));
    if (str(s.for)) head.appendChild(el('span', 'supplier-for', s.for));
    li.appendChild(head);
    const stages = el('div', 'stages');
    if (isObject(s.stages)) {
      for (const [key, label] of STAGES) {
        const st = isObject(s.stages[key]) ? str(s.stages[key].state) : '';
        stages.appendChild(tag(label, st === 'done' ? 'stage-done' : 'stage-open'));
      }
    } else {
      if (str(s.quote)) stages.appendChild(tag(`Quote ${s.quote}`));
      if (str(s.nnn)) stages.appendChild(tag(`NNN ${s.nnn}`));
    }
    if (stages.childElementCount) li.appendChild(stages);
    const next = str(s.nextAction) || str(s.notes) || str(s.note);
    if (next) li.appendChild(el('div', 'note', next));
    ul.appendChild(li);
  }
  body.appendChild(ul);
  return `${list.length}`;
}

function sender(from) {
  if (typeof from === 'string') return from;
  if (isObject(from)) return str(from.name) || str(from.email);
  return '';
}

export function emailView(body, doc) {
  const items = objects(isObject(doc) ? doc.items : null).filter((m) => !str(m.kind) || m.kind === 'inbox');
  if (!items.length) {
    emptyLine(body, 'Inbox clear');
    return '';
  }
  const unread = items.filter((m) => m.unread === true).length;
  const ul = el('ul', 'mail-list');
  for (const m of items) {
    const li = el('li', 'mail');
    li.classList.toggle('unread', m.unread === true);
    const head = el('div', 'mail-head');
    head.appendChild(el('span', 'mail-from', sender(m.from) || 'Unknown sender'));
    if (m.draft || m.hasDraft === true) head.appendChild(tag('Draft ready', 'tag-ok'));
    li.appendChild(head);
    li.appendChild(el('div', 'mail-subject', str(m.subject) || '(no subject)'));
    ul.appendChild(li);
  }
  body.appendChild(ul);
  return unread ? `${unread} unread` : `${items.length}`;
}

export function calendarView(body, fileDoc, ctx) {
  const model = calendarModel(ctx.calendar, fileDoc, ctx.now);
  if (model.note) emptyLine(body, model.note);
  else if (!model.events.length) emptyLine(body, 'Nothing coming up');
  const ul = el('ul', 'event-list');
  for (const ev of model.events) {
    const li = el('li', 'event');
    const when = el('div', 'event-when');
    when.appendChild(el('span', 'event-day', dayLabel(ev.start, ctx.now)));
    when.appendChild(el('span', 'event-time', ev.allDay ? 'All day'
      : ev.start.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })));
    const what = el('div', 'event-what');
    what.appendChild(el('span', 'event-title', ev.title || 'Busy'));
    if (ev.location) what.appendChild(el('span', 'note', ev.location));
    li.append(when, what);
    ul.appendChild(li);
  }
  if (model.events.length) body.appendChild(ul);
  return '';
}

export function figuresView(body, doc) {
  const f = figuresOf(doc);
  if (f.subtitle) body.appendChild(el('div', 'panel-subtitle', f.subtitle));
  if (f.figures.length) {
    const grid = el('div', 'figures');
    for (const fig of f.figures) {
      const tile = el('div', 'figure');
      tile.append(el('span', 'figure-value', fig.value), el('span', 'figure-label', fig.label));
      grid.appendChild(tile);
    }
    body.appendChild(grid);
  }
  if (f.rows.length) {
    const ul = el('ul', 'row-list');
    for (const r of f.rows) {
      const li = el('li');
      li.append(el('span', 'row-label', r.label), el('span', 'row-value', r.value));
      ul.appendChild(li);
    }
    body.appendChild(ul);
  }
  if (!f.figures.length && !f.rows.length) emptyLine(body, 'No figures in this file');
  return '';
}

// Add-on panels, by the type their definition names.

function addonList(body, doc) {
  const items = objects(isObject(doc) ? doc.items : null);
  const ul = el('ul', 'addon-list');
  for (const it of items) {
    const li = el('li');
    const status = str(it.status);
    if (status) li.appendChild(el('span', `dot dot-${status === 'hot' || status === 'wait' ? status : 'ok'}`));
    const main = el('div', 'check-main');
    main.appendChild(el('span', '', str(it.text)));
    if (str(it.note)) main.appendChild(el('span', 'note', it.note));
    li.appendChild(main);
    if (str(it.tag)) li.appendChild(tag(it.tag));
    ul.appendChild(li);
  }
  if (items.length) body.appendChild(ul);
  else emptyLine(body, 'Nothing listed');
}

function addonStats(body, doc) {
  const stats = objects(isObject(doc) ? doc.stats : null);
  const grid = el('div', 'figures');
  for (const s of stats) {
    const tile = el('div', 'figure');
    const status = str(s.status);
    if (status) tile.classList.add(`figure-${status === 'hot' || status === 'wait' ? status : 'ok'}`);
    const value = typeof s.value === 'number' ? formatNumber(s.value) : str(s.value);
    tile.append(el('span', 'figure-value', value), el('span', 'figure-label', str(s.label)));
    if (str(s.sub)) tile.appendChild(el('span', 'note', s.sub));
    grid.appendChild(tile);
  }
  if (stats.length) body.appendChild(grid);
  else emptyLine(body, 'No figures yet');
}

function meterRow(label, share, valueText) {
  const row = el('div', 'meter');
  row.append(el('span', 'meter-label', label), el('span', 'meter-value', valueText), progress(share, 1));
  return row;
}

function addonRings(body, doc) {
  const groups = objects(isObject(doc) ? doc.groups : null);
  for (const g of groups) {
    const done = Number(g.done) || 0;
    const total = Number(g.total) || 0;
    body.appendChild(meterRow(str(g.label), total > 0 ? done / total : 0, `${done}/${total}`));
  }
  if (!groups.length) emptyLine(body, 'Nothing to count yet');
}

function addonMeters(body, doc) {
  const items = objects(isObject(doc) ? doc.items : null);
  for (const it of items) {
    const p = Number(it.percent);
    const pct = Number.isFinite(p) ? p : 0;
    body.appendChild(meterRow(str(it.label), pct / 100, `${Math.round(pct)}%`));
  }
  if (!items.length) emptyLine(body, 'No meters yet');
}

function cellText(v) {
  if (typeof v === 'number') return formatNumber(v);
  if (typeof v === 'string') return v;
  if (typeof v === 'boolean') return v ? 'Yes' : 'No';
  return '';
}

function addonTable(body, doc) {
  const columns = isObject(doc) && Array.isArray(doc.columns) ? doc.columns : [];
  const rows = isObject(doc) && Array.isArray(doc.rows) ? doc.rows.filter(Array.isArray) : [];
  const table = el('table', 'addon-table');
  if (columns.length) {
    const tr = el('tr');
    for (const c of columns) tr.appendChild(el('th', '', cellText(c)));
    table.appendChild(el('thead')).appendChild(tr);
  }
  const tbody = el('tbody');
  for (const r of rows) {
    const tr = el('tr');
    for (const v of r) tr.appendChild(el('td', '', cellText(v)));
    tbody.appendChild(tr);
  }
  table.appendChild(tbody);
  if (rows.length || columns.length) body.appendChild(table);
  else emptyLine(body, 'No rows yet');
}

const ADDON_TYPES = {
  list: addonList,
  stats: addonStats,
  rings: addonRings,
  table: addonTable,
  meters: addonMeters,
};

export function addonView(body, doc, ctx, panel) {
  const type = str(panel.def && panel.def.type);
  if (type === 'projects') return projectsView(body, doc);
  const view = ADDON_TYPES[type];
  if (view) {
    view(body, doc);
    return '';
  }
  return figuresView(body, doc);
}

export const VIEWS = {
  todos: todosView,
  projects: projectsView,
  checklist: checklistView,
  suppliers: suppliersView,
  email: emailView,
  calendar: calendarView,
  figures: figuresView,
  addon: addonView,
};
