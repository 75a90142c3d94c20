// The brief: a Markdown summary of the day, composed from what the dashboard
// shows when the host asks for one ("makeBrief"). Pure.

import { isObject } from './state.js';
import { visiblePanels } from './panel_model.js';
import * as todos from './todos.js';
import { upcoming } from './calendar.js';
import { figuresOf } from './figures.js';

const str = (v) => (typeof v === 'string' ? v : '');
const objects = (v) => (Array.isArray(v) ? v.filter(isObject) : []);
// Outside text on one line, so a line break in a file cannot break the list.
const oneLine = (s) => str(s).replace(/\s+/g, ' ').trim();

function clockText(date, twelve) {
  const h = date.getHours();
  const m = String(date.getMinutes()).padStart(2, '0');
  if (!twelve) return `${String(h).padStart(2, '0')}:${m}`;
  return `${h % 12 || 12}:${m} ${h < 12 ? 'AM' : 'PM'}`;
}

function dayLine(state, now) {
  if (isObject(state.clock) && str(state.clock.dayline)) return state.clock.dayline;
  return now.toLocaleDateString('en-GB', { weekday: 'short', day: '2-digit', month: 'short', year: 'numeric' })
    .replace(/,/g, '').toUpperCase();
}

function contentOf(state, name) {
  const snap = state.data;
  if (!isObject(snap) || snap[name] === undefined || snap[name] === null) return null;
  return snap[name];
}

function todoSection(doc, matrix) {
  const items = todos.itemsOf(doc).map((it) => todos.describe(it, matrix)).filter((it) => !it.done && it.text);
  const urgent = items.filter((it) => it.urgent);
  const rest = items.filter((it) => !it.urgent);
  const out = [`## To-do (${items.length} open${urgent.length ? `, ${urgent.length} urgent` : ''})`, ''];
  if (!items.length) out.push('Nothing open.');
  for (const it of [...urgent, ...rest]) {
    const tags = [it.waiting, it.venture, it.owner].map(oneLine).filter(Boolean);
    const line = `${it.urgent ? '**Urgent:** ' : ''}${oneLine(it.text)}${tags.length ? ` (${tags.join(' · ')})` : ''}`;
    out.push(`- ${line}`);
  }
  return out;
}

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function calendarSection(state, now, twelve) {
  const granted = isObject(state.calendar) && state.calendar.status === 'granted';
  const file = contentOf(state, 'calendar');
  const events = granted ? state.calendar.events : (isObject(file) ? file.events : null);
  if (!Array.isArray(events)) return [];
  const today = upcoming(events, now, 50).filter((ev) => sameDay(ev.start, now) || ev.start < now);
  const out = ['## Today', ''];
  if (!today.length) out.push('Nothing else in the calendar today.');
  for (const ev of today) {
    const when = ev.allDay ? 'All day' : clockText(ev.start, twelve);
    const where = oneLine(ev.location);
    out.push(`- ${when}: ${oneLine(ev.title) || 'Busy'}${where ? ` (${where})` : ''}`);
  }
  return out;
}

function sender(from) {
  if (typeof from === 'string') return from;
  if (isObject(from)) return str(from.name) || str(from.email);
  return '';
}

function inboxSection(doc) {
  const items = objects(isObject(doc) ? doc.items : null).filter((m) => !str(m.kind) || m.kind === 'inbox');
  const unread = items.filter((m) => m.unread === true);
  const out = [`## Inbox (${unread.length} unread)`, ''];
  if (!unread.length) out.push('No unread mail.');
  for (const m of unread) {
    const drafted = m.draft || m.hasDraft === true ? ' (reply drafted)' : '';
    out.push(`- ${oneLine(sender(m.from)) || 'Unknown sender'}: ${oneLine(m.subject) || '(no subject)'}${drafted}`);
  }
  return out;
}

function figuresSection(panels, state) {
  const out = [];
  for (const p of panels) {
    const doc = contentOf(state, p.data);
    if (doc === null) continue;
    // A figure without a label or without a value says nothing: left out.
    const pair = (label, value) => {
      const l = oneLine(label);
      const v = oneLine(value);
      return l && v ? `${l}: ${v}` : '';
    };
    let lines = [];
    if (p.kind === 'addon' && p.def && p.def.type === 'stats') {
      lines = objects(doc.stats).map((s) => pair(s.label, String(s.value ?? '')));
    } else {
      const f = figuresOf(doc);
      lines = [...f.figures, ...f.rows].map((x) => pair(x.label, x.value));
    }
    lines = lines.filter(Boolean);
    if (!lines.length) continue;
    out.push(`### ${oneLine(p.title)}`, '', ...lines.map((l) => `- ${l}`), '');
  }
  if (!out.length) return [];
  out.pop();
  return ['## Figures', '', ...out];
}

function projectsSection(panels, state) {
  const out = [];
  for (const p of panels) {
    const doc = contentOf(state, p.data);
    for (const proj of objects(isObject(doc) ? doc.projects : null)) {
      const tasks = objects(proj.categories).flatMap((c) => objects(c.tasks));
      if (!tasks.length) continue;
      const done = tasks.filter((t) => str(t.status).toLowerCase() === 'done').length;
      out.push(`- ${oneLine(proj.title) || oneLine(proj.id)}: ${done} of ${tasks.length} tasks done`);
    }
  }
  return out.length ? ['## Projects', '', ...out] : [];
}

function checklistSection(doc) {
  const groups = objects(isObject(doc) ? doc.groups : null);
  const items = groups.flatMap((g) => objects(g.items));
  if (!items.length) return [];
  const done = items.filter((it) => str(it.status).toLowerCase() === 'done').length;
  const title = oneLine(doc.title) || 'Checklist';
  return ['## Checklist', '', `- ${title}: ${done} of ${items.length} done`];
}

function suppliersSection(doc) {
  const list = objects(isObject(doc) ? doc.suppliers : null);
  const next = list.filter((s) => str(s.nextAction))
    .map((s) => `- ${oneLine(s.name) || oneLine(s.id)}: ${oneLine(s.nextAction)}`);
  return next.length ? ['## Quote requests', '', ...next] : [];
}

export function composeBrief(state, now = new Date()) {
  const twelve = isObject(state.clock) && str(state.clock.ampm) !== '';
  const settings = state.settings;
  const panels = visiblePanels(state);
  const shown = (kind) => panels.filter((p) => p.kind === kind);
  const name = oneLine(settings && settings.name);

  const sections = [
    [`# Daily brief · ${dayLine(state, now)}`, '',
      `${name ? `For ${name}. ` : ''}Written by the dashboard at ${clockText(now, twelve)}.`],
    todoSection(contentOf(state, 'todos'), todos.matrixOn(settings)),
  ];
  if (shown('calendar').length) sections.push(calendarSection(state, now, twelve));
  if (shown('email').length) sections.push(inboxSection(contentOf(state, 'email')));
  sections.push(figuresSection(panels.filter((p) => p.kind === 'figures'
    || (p.kind === 'addon' && p.def && p.def.type === 'stats')), state));
  sections.push(projectsSection(panels.filter((p) => p.kind === 'projects'
    || (p.kind === 'addon' && p.def && p.def.type === 'projects')), state));
  if (shown('checklist').length) sections.push(checklistSection(contentOf(state, 'kp-checklist')));
  if (shown('suppliers').length) sections.push(suppliersSection(contentOf(state, 'suppliers')));
  return `${sections.filter((s) => s.length).map((s) => s.join('\n')).join('\n\n')}\n`;
}
