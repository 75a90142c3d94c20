// System figures: processor, memory, disk and battery, sent as fractions.

import { el, setShare, setText } from './dom.js';

// A fraction from the host as a whole percentage, or null when it is no number.
export function percent(fraction) {
  if (typeof fraction !== 'number' || !Number.isFinite(fraction)) return null;
  return Math.round(Math.max(0, Math.min(1, fraction)) * 100);
}

const METERS = [
  ['cpu', 'CPU'],
  ['mem', 'Memory'],
  ['disk', 'Disk'],
  ['bat', 'Battery'],
];

export function createStats(root) {
  const meters = new Map();
  for (const [key, label] of METERS) {
    const row = el('div', 'meter');
    row.hidden = true;
    const name = el('span', 'meter-label', label);
    const value = el('span', 'meter-value');
    const bar = el('span', 'bar');
    bar.appendChild(el('span', 'bar-fill'));
    row.append(name, value, bar);
    root.appendChild(row);
    meters.set(key, { row, value, bar });
  }
  return {
    render(stats) {
      if (!stats) return;
      for (const [key, m] of meters) {
        const p = percent(stats[key]);
        m.row.hidden = p === null;
        if (p === null) continue;
        setText(m.value, `${p}%`);
        setShare(m.bar, p / 100);
        m.row.classList.toggle('high', key !== 'bat' && p >= 90);
        m.row.classList.toggle('low', key === 'bat' && p <= 15);
      }
    },
  };
}
