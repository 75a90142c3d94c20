// How each kind of panel draws its content. A view appends to the panel body,
// may add buttons to the panel header (ctx.actions), and returns a short text
// for the header (a count), or ''.

import { button, el, setShare } from './dom.js';
import { icon } from './icons.js';
import { figuresOf, formatNumber } from './figures.js';
import { byDay, calendarModel, dayLabel, hiddenCalendars } from './calendar.js';
import { isObject } from './state.js';
import { todosView } from './todo_view.js';
import { boardView } from './board_view.js';
import { checklistView } from './checklist_view.js';
import { suppliersView } from './suppliers_view.js';
import { addMore, firstRows } from './bounded.js';
import { salesView } from './sales_view.js';

const str = (v) => (typeof v === 'string' ? v : '');
const objects = (v) => (Array.isArray(v) ? v.filter(isObject) : []);

function emptyLine(body, text) {
  body.appendChild(el('p', 'panel-empty', text));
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

function sender(from) {
  if (typeof from === 'string') return from;
  if (isObject(from)) return str(from.name) || str(from.email);
  return '';
}

export function emailView(body, doc, ctx) {
  ctx.actions.appendChild(button('Refresh the inbox', 'icon-btn', () => ctx.send({ cmd: 'emailRefresh' }),
    { icon: icon('refresh') }));
  const items = objects(isObject(doc) ? doc.items : null).filter((m) => !str(m.kind) || m.kind === 'inbox');
  if (!items.length) {
    emptyLine(body, 'Inbox clear');
    return '';
  }
  const unread = items.filter((m) => m.unread === true).length;
  const ul = el('ul', 'mail-list');
  for (const m of firstRows(items)) {
    const li = el('li', 'mail');
    li.classList.toggle('unread', m.unread === true);
    const open = el('button', 'mail-open');
    open.type = 'button';
    const head = el('span', 'mail-head');
    head.appendChild(el('span', 'mail-from', sender(m.from) || 'Unknown sender'));
    open.append(head, el('span', 'mail-subject', str(m.subject) || '(no subject)'));
    open.addEventListener('click', () => ctx.send({ cmd: 'openMail', item: m }));
    li.appendChild(open);
    if (m.draft || m.hasDraft === true) {
      li.appendChild(button('Draft ready', 'tag tag-ok tag-btn', () => {
        ctx.send({ cmd: 'openDraft', item: m, draft: isObject(m.draft) ? m.draft : {} });
      }, { title: 'Open the reply draft' }));
    }
    ul.appendChild(li);
  }
  addMore(ul, items);
  body.appendChild(ul);
  return unread ? `${unread} unread` : `${items.length}`;
}

function timeText(date) {
  return date.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

function eventRow(ev, ctx) {
  const li = el('li', 'event');
  li.classList.toggle('declined', ev.declined);
  const open = el('button', 'event-open');
  open.type = 'button';
  const dot = el('span', 'event-dot');
  if (/^#[0-9a-f]{6}$/i.test(ev.color)) dot.style.setProperty('--cal', ev.color);
  const when = el('span', 'event-time', ev.allDay ? 'All day' : timeText(ev.start));
  const what = el('span', 'event-what');
  what.appendChild(el('span', 'event-title', ev.title || 'Busy'));
  const notes = [ev.declined ? 'Declined' : '', ev.join ? '' : ev.location].filter(Boolean).join(' · ');
  if (notes) what.appendChild(el('span', 'note', notes));
  open.append(dot, when, what);
  open.addEventListener('click', () => {
    // Only what the event has: an absent key tells the host there is none.
    const command = { cmd: 'openEvent', repeats: ev.repeats };
    if (ev.link) command.link = ev.link;
    if (ev.eid) command.eid = ev.eid;
    if (ev.startText) command.start = ev.startText;
    ctx.send(command);
  });
  li.appendChild(open);
  if (ev.join && !ev.declined) {
    li.appendChild(button('Join', 'btn btn-join', () => ctx.send({ cmd: 'openURL', url: ev.join }),
      { title: 'Join the meeting' }));
  }
  return li;
}

export function calendarView(body, fileDoc, ctx) {
  const status = isObject(ctx.calendar) ? ctx.calendar.status : '';
  ctx.actions.appendChild(button('Open the calendar app', 'icon-btn', () => ctx.send({ cmd: 'openCalendar' }),
    { icon: icon('open') }));
  const model = calendarModel(ctx.calendar, fileDoc, ctx.now, 12, hiddenCalendars(ctx.settings));
  if (model.note) {
    const box = el('div', 'empty-action');
    box.appendChild(el('p', 'panel-empty', model.note));
    if (status === 'notAsked' || status === 'denied') {
      box.appendChild(button('Look again', 'btn', () => ctx.send({ cmd: 'calendarConnect' }),
        { title: 'Look for the calendar service again' }));
    }
    body.appendChild(box);
  } else if (!model.events.length) emptyLine(body, 'Nothing coming up');
  const ul = el('ul', 'event-list');
  for (const group of byDay(firstRows(model.events), ctx.now)) {
    ul.appendChild(el('li', 'event-day', dayLabel(group.day, ctx.now)));
    for (const ev of group.events) ul.appendChild(eventRow(ev, ctx));
  }
  addMore(ul, model.events);
  if (model.events.length) body.appendChild(ul);
  return '';
}

export function figuresView(body, doc, ctx, panel) {
  if (panel && panel.id === 'meta') {
    const stamp = isObject(doc) ? str(doc.fetchedAt) || str(doc.updated) : '';
    ctx.actions.appendChild(button('Refresh the ads figures', 'icon-btn',
      () => ctx.send(stamp ? { cmd: 'metaRefresh', lastUpdatedAt: stamp } : { cmd: 'metaRefresh' }),
      { icon: icon('refresh') }));
  }
  const f = figuresOf(doc);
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
  return f.subtitle;
}

// Add-on panels, by the type their definition names.

function addonList(body, doc, ctx) {
  const items = objects(isObject(doc) ? doc.items : null);
  const ul = el('ul', 'addon-list');
  for (const it of firstRows(items)) {
    const li = el('li');
    const status = str(it.status);
    if (status) li.appendChild(el('span', `dot dot-${status === 'hot' || status === 'wait' ? status : 'ok'}`));
    const main = el('div', 'check-main');
    const url = str(it.url);
    if (/^(https?|mailto):/.test(url)) {
      main.appendChild(button(str(it.text) || url, 'link-text', () => ctx.send({ cmd: 'openURL', url }),
        { title: url }));
    } else {
      main.appendChild(el('span', '', str(it.text)));
    }
    if (str(it.note)) main.appendChild(el('span', 'note', it.note));
    li.appendChild(main);
    if (str(it.tag)) li.appendChild(tag(it.tag));
    ul.appendChild(li);
  }
  addMore(ul, items);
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
  for (const it of firstRows(items)) {
    const p = Number(it.percent);
    const pct = Number.isFinite(p) ? p : 0;
    body.appendChild(meterRow(str(it.label), pct / 100, `${Math.round(pct)}%`));
  }
  addMore(body, items, 'p');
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
  for (const r of firstRows(rows)) {
    const tr = el('tr');
    for (const v of r) tr.appendChild(el('td', '', cellText(v)));
    tbody.appendChild(tr);
  }
  table.appendChild(tbody);
  if (rows.length || columns.length) body.appendChild(table);
  else emptyLine(body, 'No rows yet');
  addMore(body, rows, 'p');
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
  if (type === 'projects') return boardView(body, doc, ctx, panel);
  const view = ADDON_TYPES[type];
  if (view) {
    view(body, doc, ctx);
    return '';
  }
  return figuresView(body, doc, ctx, panel);
}

export const VIEWS = {
  todos: todosView,
  projects: boardView,
  checklist: checklistView,
  suppliers: suppliersView,
  email: emailView,
  calendar: calendarView,
  figures: figuresView,
  addon: addonView,
  sales: salesView,
};
