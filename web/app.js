// The dashboard page: takes host messages through window.hud and draws them.

import { applyMessage, createState } from './js/state.js';
import { hasHost, post } from './js/host.js';
import { createClock } from './js/clock.js';
import { createStats } from './js/stats.js';
import { createWeather } from './js/weather.js';
import { renderBanners } from './js/banners.js';
import { createToasts } from './js/toast.js';
import { createPanels } from './js/panels.js';
import { createOrb } from './js/orb.js';

const $ = (selector) => document.querySelector(selector);

const state = createState();
const clock = createClock($('#clock'));
const stats = createStats($('#stats'));
const weather = createWeather($('#weather'));
const toasts = createToasts($('#toasts'));
const panels = createPanels($('#panels'));
const orb = createOrb($('#orb'));

const draw = {
  panels: () => panels.render(state),
  clock: () => {
    clock.render(state.clock);
    panels.render(state); // the calendar drops events that have ended
  },
  stats: () => stats.render(state.stats),
  weather: () => weather.render(state.weather),
  banners: () => renderBanners($('#banners'), state.folderState, state.storage),
};

function fromHost(msg) {
  for (const part of applyMessage(state, msg)) {
    try {
      if (part === 'toast') toasts.show(msg.data.text);
      else draw[part]();
    } catch (err) {
      console.error(`hud: drawing ${part} failed`, err);
    }
  }
}

function bands(size, glow, shimmer) {
  orb.bands(size, glow, shimmer);
}

window.hud = Object.freeze({ fromHost, bands });

orb.resize();
window.addEventListener('resize', () => orb.resize());
panels.render(state);

if (!post({ cmd: 'ready' })) {
  $('#link-state').hidden = false;
}
