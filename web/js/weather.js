// The weather corner: current conditions and the week ahead, or a quiet
// offline note.

import { clear, el, setText, tip } from './dom.js';

// Short names for the service's WMO weather codes.
const CODES = [
  [0, 'Clear'], [1, 'Mostly clear'], [2, 'Partly cloudy'], [3, 'Overcast'],
  [45, 'Fog'], [48, 'Fog'], [51, 'Drizzle'], [53, 'Drizzle'], [55, 'Drizzle'],
  [56, 'Freezing drizzle'], [57, 'Freezing drizzle'], [61, 'Light rain'], [63, 'Rain'],
  [65, 'Heavy rain'], [66, 'Freezing rain'], [67, 'Freezing rain'], [71, 'Light snow'],
  [73, 'Snow'], [75, 'Heavy snow'], [77, 'Snow grains'], [80, 'Showers'], [81, 'Showers'],
  [82, 'Heavy showers'], [85, 'Snow showers'], [86, 'Snow showers'], [95, 'Thunderstorm'],
  [96, 'Thunderstorm'], [99, 'Thunderstorm'],
];
const NAMES = new Map(CODES);

function degrees(v) {
  return typeof v === 'number' && Number.isFinite(v) ? `${Math.round(v)}°` : '';
}

// The days of the forecast: {name, text, high, low, rain}; the first is today.
export function weekOf(rec) {
  const out = [];
  for (const d of Array.isArray(rec && rec.days) ? rec.days.slice(0, 7) : []) {
    if (!d || typeof d.date !== 'string') continue;
    const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(d.date);
    if (!m) continue;
    const day = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    out.push({
      name: out.length === 0 ? 'Today' : day.toLocaleDateString(undefined, { weekday: 'short' }),
      text: NAMES.get(d.code) || '',
      high: degrees(d.high),
      low: degrees(d.low),
      rain: typeof d.rain === 'number' && Number.isFinite(d.rain) && d.rain >= 20 ? `${Math.round(d.rain)}%` : '',
    });
  }
  return out;
}

// {offline, temp, text, place, detail, week}
export function describeWeather(rec) {
  if (!rec || rec.offline === true) {
    return { offline: true, temp: '', text: 'Weather offline', place: '', detail: '', week: [] };
  }
  const parts = [];
  if (degrees(rec.high)) parts.push(`H ${degrees(rec.high)}`);
  if (degrees(rec.low)) parts.push(`L ${degrees(rec.low)}`);
  if (typeof rec.rain === 'number' && Number.isFinite(rec.rain)) parts.push(`Rain ${Math.round(rec.rain)}%`);
  if (degrees(rec.feels) && degrees(rec.feels) !== degrees(rec.temp)) parts.push(`Feels ${degrees(rec.feels)}`);
  if (typeof rec.wind === 'number' && Number.isFinite(rec.wind)) parts.push(`Wind ${Math.round(rec.wind)} km/h`);
  return {
    offline: false,
    temp: degrees(rec.temp),
    text: NAMES.get(rec.code) || '',
    place: typeof rec.city === 'string' ? rec.city : '',
    detail: parts.join('  ·  '),
    week: weekOf(rec),
  };
}

export function createWeather(root) {
  const temp = root.querySelector('[data-weather="temp"]');
  const text = root.querySelector('[data-weather="text"]');
  const place = root.querySelector('[data-weather="place"]');
  const detail = root.querySelector('[data-weather="detail"]');
  const week = root.querySelector('[data-weather="week"]');
  return {
    render(rec) {
      const w = describeWeather(rec);
      root.hidden = false;
      root.classList.toggle('offline', w.offline);
      setText(temp, w.temp);
      setText(text, w.text);
      setText(place, w.place);
      setText(detail, w.detail);
      if (week) {
        clear(week);
        for (const d of w.week) {
          const day = el('span', 'wday');
          tip(day, d.text);
          day.append(el('span', 'wday-name', d.name), el('span', 'wday-high', d.high), el('span', 'wday-low', d.low),
            el('span', 'wday-rain', d.rain));
          week.appendChild(day);
        }
      }
    },
  };
}
