// The weather corner: current conditions, or a quiet offline note.

import { setText } from './dom.js';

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

// {offline, temp, text, place, detail}
export function describeWeather(rec) {
  if (!rec || rec.offline === true) {
    return { offline: true, temp: '', text: 'Weather offline', place: '', detail: '' };
  }
  const parts = [];
  if (degrees(rec.high)) parts.push(`H ${degrees(rec.high)}`);
  if (degrees(rec.low)) parts.push(`L ${degrees(rec.low)}`);
  if (typeof rec.rain === 'number' && Number.isFinite(rec.rain)) parts.push(`Rain ${Math.round(rec.rain)}%`);
  return {
    offline: false,
    temp: degrees(rec.temp),
    text: NAMES.get(rec.code) || '',
    place: typeof rec.city === 'string' ? rec.city : '',
    detail: parts.join('  ·  '),
  };
}

export function createWeather(root) {
  const temp = root.querySelector('[data-weather="temp"]');
  const text = root.querySelector('[data-weather="text"]');
  const place = root.querySelector('[data-weather="place"]');
  const detail = root.querySelector('[data-weather="detail"]');
  return {
    render(rec) {
      const w = describeWeather(rec);
      root.hidden = false;
      root.classList.toggle('offline', w.offline);
      setText(temp, w.temp);
      setText(text, w.text);
      setText(place, w.place);
      setText(detail, w.detail);
    },
  };
}
