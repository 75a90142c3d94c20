// The calendar panel's events: from the host's calendar when access is
// granted, else from the data folder's calendar file. Pure.

import { isObject } from './state.js';

const ACCESS_NOTES = {
  notAsked: 'Calendar not connected',
  denied: 'No calendar access',
};

function startOfDay(d) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

// Events that have not ended yet (all-day events count for their whole day),
// declined ones left out, earliest first.
export function upcoming(events, now, limit) {
  const today = startOfDay(now);
  const out = [];
  for (const ev of Array.isArray(events) ? events : []) {
    if (!isObject(ev) || ev.declined === true) continue;
    const start = new Date(ev.start);
    if (Number.isNaN(start.getTime())) continue;
    const endRaw = new Date(ev.end);
    const end = Number.isNaN(endRaw.getTime()) ? start : endRaw;
    const allDay = ev.allDay === true;
    if (allDay ? end < today : end < now) continue;
    const text = (v) => (typeof v === 'string' ? v : '');
    out.push({ title: text(ev.title), start, allDay, location: text(ev.location),
      // what opening the event needs
      link: text(ev.link), eid: text(ev.eid), repeats: ev.repeats === true, startText: text(ev.start) });
  }
  out.sort((a, b) => a.start - b.start);
  return out.slice(0, limit);
}

// {events, note}: note is a sentence to show above (or instead of) events.
export function calendarModel(calendarMsg, fileDoc, now, limit = 6) {
  const status = isObject(calendarMsg) && typeof calendarMsg.status === 'string' ? calendarMsg.status : '';
  if (status === 'granted') {
    return { events: upcoming(calendarMsg.events, now, limit), note: '' };
  }
  const fileEvents = isObject(fileDoc) && Array.isArray(fileDoc.events) ? fileDoc.events : null;
  if (fileEvents) return { events: upcoming(fileEvents, now, limit), note: '' };
  return { events: [], note: ACCESS_NOTES[status] || (status ? status : 'Waiting for the calendar') };
}

export function dayLabel(date, now) {
  const days = Math.round((startOfDay(date) - startOfDay(now)) / 86400000);
  if (days === 0) return 'Today';
  if (days === 1) return 'Tomorrow';
  return date.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
}
