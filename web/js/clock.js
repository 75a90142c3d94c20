// The large clock. The host sends the time every second and the page draws
// it when it changed, once a minute; the page never ticks on its own.

import { setText } from './dom.js';

export function createClock(root) {
  const time = root.querySelector('[data-clock="time"]');
  const ampm = root.querySelector('[data-clock="ampm"]');
  const day = root.querySelector('[data-clock="day"]');
  return {
    render(clock) {
      if (!clock) return;
      setText(time, typeof clock.time === 'string' ? clock.time : '');
      setText(ampm, typeof clock.ampm === 'string' ? clock.ampm : '');
      setText(day, typeof clock.dayline === 'string' ? clock.dayline : '');
    },
  };
}
