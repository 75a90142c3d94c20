// The calendar panel's events: from the host's calendar when the calendar
// service answers, else from the data folder's calendar file. Pure.

import { isObject } from './state.js';

const ACCESS_NOTES = {
  notAsked: 'Calendar not connected',
  denied: 'No calendar service found',
};

const text = (v) => (typeof v === 'string' ? v : '');

function startOfDay(d) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

// Events that have not ended yet (all-day events count for their whole day),
// earliest first. Declined ones are left out unless withDeclined; events of
// hidden calendars always are.
export function upcoming(events, now, limit, { withDeclined = false, hidden = [] } = {}) {
  const today = startOfDay(now);
  const out = [];
  for (const ev of Array.isArray(events) ? events : []) {
    if (!isObject(ev) || (ev.declined === true && !withDeclined)) continue;
    if (hidden.includes(text(ev.calendar))) continue;
    const start = new Date(ev.start);
    if (Number.isNaN(start.getTime())) continue;
    const endRaw = new Date(ev.end);
    const end = Number.isNaN(endRaw.getTime()) ? start : endRaw;
    const allDay = ev.allDay === true;
    if (allDay ? end < today : end < now) continue;
    out.push({ title: text(ev.title), start, allDay, location: text(ev.location),
      declined: ev.declined === true, join: text(ev.join), calendar: text(ev.calendar),
      // what opening the event needs
      link: text(ev.link), eid: text(ev.eid), repeats: ev.repeats === true, startText: text(ev.start) });
  }
  out.sort((a, b) => a.start - b.start);
  return out.slice(0, limit);
}

// The ids of the calendars the user turned off in the settings.
export function hiddenCalendars(settings) {
  const opts = isObject(settings) && isObject(settings.panelOpts) && isObject(settings.panelOpts.calendar)
    ? settings.panelOpts.calendar : {};
  return Array.isArray(opts.hidden) ? opts.hidden.filter((v) => typeof v === 'string') : [];
}

// {events, note}: note is a sentence to show above (or instead of) events.
// Each event carries its calendar's colour ('' when unknown).
export function calendarModel(calendarMsg, fileDoc, now, limit = 6, hidden = []) {
  const status = isObject(calendarMsg) && typeof calendarMsg.status === 'string' ? calendarMsg.status : '';
  if (status === 'granted') {
    const colors = new Map();
    for (const c of Array.isArray(calendarMsg.calendars) ? calendarMsg.calendars : []) {
      if (isObject(c) && typeof c.id === 'string') colors.set(c.id, text(c.color));
    }
    const events = upcoming(calendarMsg.events, now, limit, { withDeclined: true, hidden });
    for (const ev of events) ev.color = colors.get(ev.calendar) || '';
    return { events, note: '' };
  }
  const fileEvents = isObject(fileDoc) && Array.isArray(fileDoc.events) ? fileDoc.events : null;
  if (fileEvents) {
    const events = upcoming(fileEvents, now, limit, { withDeclined: true });
    for (const ev of events) ev.color = '';
    return { events, note: '' };
  }
  return { events: [], note: ACCESS_NOTES[status] || (status ? status : 'Waiting for the calendar') };
}

// Events grouped by their day, in order: [{day: Date, events}]; what began
// before today (and still runs) counts as today's.
export function byDay(events, now) {
  const today = startOfDay(now);
  const groups = [];
  for (const ev of events) {
    const day = ev.start < today ? today : startOfDay(ev.start);
    const last = groups[groups.length - 1];
    if (last && last.day.getTime() === day.getTime()) {
      last.events.push(ev);
    } else {
      groups.push({ day, events: [ev] });
    }
  }
  return groups;
}

export function dayLabel(date, now) {
  const days = Math.round((startOfDay(date) - startOfDay(now)) / 86400000);
  if (days === 0) return 'Today';
  if (days === 1) return 'Tomorrow';
  return date.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
}
