// The dashboard page: takes host messages through window.hud, draws them,
// and sends the user's actions to the host as commands.

import { applyMessage, createState, showSettings } from './js/state.js';
import { post } from './js/host.js';
import { button } from './js/dom.js';
import { icon } from './js/icons.js';
import { createClock } from './js/clock.js';
import { createStats } from './js/stats.js';
import { createWeather } from './js/weather.js';
import { reloadSentence, renderBanners } from './js/banners.js';
import { createToasts } from './js/toast.js';
import { createPanels } from './js/panels.js';
import { createOrb } from './js/orb.js';
import { watchOrbPlace } from './js/orb_place.js';
import { createVoice } from './js/voice_view.js';
import { createBrand } from './js/brand.js';
import { createSettings } from './js/settings_view.js';
import { createFolderFlow } from './js/folder_flow.js';
import { renderEula } from './js/eula_view.js';
import { confirmBox } from './js/dialog.js';
import { composeBrief } from './js/brief.js';
import { applyLook } from './js/look.js';
import { stage } from './js/setup_model.js';
import { appList, saveSettings } from './js/settings_model.js';
import { createSalesSync } from './js/sales_sync.js';
import { watchTips } from './js/tooltip.js';
import { createBusinessSync } from './js/business_sync.js';
import { createKeyOrder } from './js/key_order.js';

const $ = (selector) => document.querySelector(selector);

// First of the page's listeners, so it sees every key and press before the rest.
// The web view hears that the page is done with a key once the page has
// drawn its next frame; asked before that, the window would answer before
// passing the next key on.
const keyOrder = createKeyOrder(window, {
  log: (text) => log(text),
  ask: () => requestAnimationFrame(() => setTimeout(() => post({ cmd: 'keysOnTheirWay' }), 0)),
});

const state = createState();
let pendingBoard = null; // the last board create or save, to repeat with leave

function send(command) {
  if (command.cmd === 'createProjectsBoard' || command.cmd === 'saveProjectsBoard') pendingBoard = command;
  post(command);
}

function log(text) {
  post({ cmd: 'log', msg: text });
}

// Saves a change of the settings record (and any secrets typed with it). The
// host answers a save with no "settings" message, so the page shows the
// change itself.
function save(changes, options) {
  if (!state.settings) return;
  const { command, settings: shown } = saveSettings(state.settings, changes, options);
  post(command);
  showSettings(state, shown);
  redraw(['panels', 'look', 'screens', 'brand']);
  settings.saved();
}

watchTips();
const clock = createClock($('#clock'));
const stats = createStats($('#stats'));
const weather = createWeather($('#weather'));
const toasts = createToasts($('#toasts'));
// Where the window draws the orb itself, the page only tells it where.
const orb = window.hudOrbByHost === true ? watchOrbPlace($('#orb'), post) : createOrb($('#orb'));
// A sentence that names a settings section opens it (the settings sheet is
// made below; a click comes later).
const voice = createVoice($('#voice'), { send, openSettings: (section) => settings.open(section) });
const brand = createBrand($('#logo'), $('#agent-name'));
const panels = createPanels($('#panels'), {
  send,
  saveLayout: (layout) => save({ layout }),
  save: (changes) => save(changes),
  toast: (text) => toasts.show(text),
});
const salesSync = createSalesSync({ send, state });
const businessSync = createBusinessSync({ send, state });

let folderSheet = null; // the folder flow opened from the settings
let closeFolderSheet = null;
const env = {
  get state() {
    return state;
  },
  send,
  save,
  log,
  toast: (text) => toasts.show(text),
  reloadData: () => {
    reloadAsked = true;
    send({ cmd: 'reloadData' });
  },
  arrange: () => {
    settings.close();
    panels.startArranging();
  },
  openFolderFlow: () => {
    const root = $('#folder-sheet');
    root.hidden = false;
    const done = () => {
      root.hidden = true;
      folderSheet = null;
      closeFolderSheet = null;
    };
    closeFolderSheet = done;
    folderSheet = createFolderFlow(root, { purpose: 'settings', send, save, onDone: done, onCancel: done });
    folderSheet.start(state);
  },
};
const settings = createSettings($('#settings'), env);

let setupFlow = null;
function drawScreens() {
  const screen = $('#screen');
  const now = stage(state);
  document.body.classList.toggle('screen-open', now === 'eula' || now === 'setup');
  if (now === 'eula') {
    setupFlow = null;
    screen.hidden = false;
    renderEula(screen, state.eula, send);
  } else if (now === 'setup') {
    screen.hidden = false;
    if (!setupFlow) {
      setupFlow = createFolderFlow(screen, { purpose: 'setup', send, save, onDone: () => {} });
      setupFlow.start(state);
    }
  } else {
    screen.hidden = true;
    setupFlow = null;
  }
}

const draw = {
  panels: () => panels.render(state),
  clock: () => {
    clock.render(state.clock);
    panels.render(state); // the calendar drops events that have ended
  },
  stats: () => stats.render(state.stats),
  weather: () => weather.render(state.weather),
  banners: () => renderBanners($('#banners'), state.folderState, state.storage),
  look: () => orb.tune(state.settings, applyLook(state.settings)),
  screens: drawScreens,
  settingsView: () => settings.draw(),
  brand: () => brand.render(state.signature, state.settings),
  voice: () => voice.render(state.voice, state.call),
  folders: () => {
    if (setupFlow) setupFlow.update(state);
    if (folderSheet) folderSheet.update(state);
  },
};

function redraw(parts) {
  for (const part of parts) {
    try {
      draw[part]();
    } catch (err) {
      log(`drawing ${part} failed: ${err && err.message}`);
    }
  }
}

// The dashboard behind the user's keys (panels, clock, figures, weather,
// banners, logo) is drawn after the messages that change it: a burst (a
// reload's snapshot with its definitions and calendar, patches one after
// another) is drawn once. While the user types, it waits until the typing
// pauses, so no key waits behind it; never longer than LONGEST_WAIT_MS.
const BEHIND = new Set(['panels', 'clock', 'stats', 'weather', 'banners', 'brand']);
const TYPING_PAUSE_MS = 400;
const LONGEST_WAIT_MS = 10000;
const queued = new Set();
let queuedAt = 0;
let drawTimer = 0;
let lastKey = -Infinity;
window.addEventListener('keydown', () => { lastKey = performance.now(); }, true);

function drawQueued() {
  drawTimer = 0;
  const now = performance.now();
  const typingFor = lastKey + TYPING_PAUSE_MS - now;
  const waitedFor = now - queuedAt;
  if (typingFor > 0 && waitedFor < LONGEST_WAIT_MS) {
    drawTimer = setTimeout(drawQueued, Math.min(typingFor, LONGEST_WAIT_MS - waitedFor));
    return;
  }
  const parts = [...queued];
  queued.clear();
  redraw(parts);
}

function drawSoon(part) {
  if (!queued.size) queuedAt = performance.now();
  queued.add(part);
  if (!drawTimer) drawTimer = setTimeout(drawQueued, 0);
}

async function confirmBoard(data) {
  const ask = pendingBoard;
  if (!ask || (ask.cmd === 'saveProjectsBoard' && ask.id !== data.id)) return;
  const message = typeof data.message === 'string' ? data.message : 'Replace the existing board file?';
  if (await confirmBox(message, { ok: 'Replace', danger: true })) send({ ...ask, force: true });
}

// Messages that ask the page to act rather than draw.
const events = {
  toast: (data) => toasts.show(data.text),
  ui: (data) => {
    if (data.open === 'settings' && stage(state) !== 'eula' && stage(state) !== 'setup') settings.open();
  },
  makeBrief: () => post({ cmd: 'writeBrief', md: composeBrief(state) }),
  hostWake: () => {
    post({ cmd: 'reloadData' });
    drawSoon('panels');
  },
  pickedApp: (data) => {
    const defaults = state.micDefaults || {};
    const fallback = { micAllow: defaults.allow, micExclude: defaults.exclude, orbVoiceApps: defaults.voice };
    if (!(data.list in fallback)) return;
    const list = appList(state.settings, data.list, fallback[data.list]);
    if (list.some((a) => a.id === data.id)) return;
    save({ [data.list]: [...list, { id: data.id, name: typeof data.name === 'string' ? data.name : data.id }] });
  },
  boardConfirm: confirmBoard,
  // A report sent, or kept to send later, is no longer in the box: a second
  // Send would send it twice.
  feedback: (data) => {
    if (data && (data.ok === true || data.queued === true)) settings.feedbackSent();
  },
  emailRefresh: () => {},
  metaRefresh: () => {},
  sales: () => {},
  salesResult: () => {},
};

// "Reload data" from the settings: the full snapshot that answers it says so.
let reloadAsked = false;

function fromHost(msg) {
  const parts = applyMessage(state, msg);
  if (reloadAsked && parts.length && msg.type === 'data') {
    reloadAsked = false;
    toasts.show(reloadSentence(msg.data));
  }
  if (parts.length) salesSync.seen(msg.type, msg.data);
  if (parts.length) businessSync.seen(msg.type, msg.data);
  for (const part of parts) {
    if (events[part]) {
      try {
        events[part](msg.data);
      } catch (err) {
        log(`handling ${part} failed: ${err && err.message}`);
      }
    } else if (BEHIND.has(part)) {
      drawSoon(part);
    } else {
      redraw([part]);
    }
  }
}

function bands(size, glow, shimmer) {
  orb.bands(size, glow, shimmer);
}

// The host's count of the keys it has handed to the web view, and its answer
// to "keysOnTheirWay" (key_order.js).
function keys(count) {
  keyOrder.handed(count);
}

function keysAnswered() {
  keyOrder.answered();
}

window.hud = Object.freeze({ fromHost, bands, keys, keysAnswered });

window.addEventListener('error', (e) => log(`error: ${e.message} (${e.filename}:${e.lineno})`));
window.addEventListener('unhandledrejection', (e) => log(`error: ${e.reason && e.reason.message}`));

const toolbar = $('#toolbar');
toolbar.append(
  button('Arrange panels', 'icon-btn', () => (panels.arranging ? panels.stopArranging(true) : panels.startArranging()),
    { icon: icon('grid') }),
  button('Settings', 'icon-btn', () => settings.open(), { icon: icon('gear') }),
);
$('#weather').addEventListener('click', () => send({ cmd: 'refreshWeather' }));
document.addEventListener('keydown', (e) => {
  if ((e.ctrlKey || e.metaKey) && e.key === ',') {
    e.preventDefault();
    if (stage(state) === 'dashboard' || stage(state) === 'waiting') settings.open();
  }
  // Escape closes the topmost sheet; a question box answers it itself.
  if (e.key === 'Escape' && !e.defaultPrevented && !document.querySelector('dialog[open]')) {
    if (closeFolderSheet) closeFolderSheet();
    else if (settings.isOpen) settings.close();
  }
});

// The panels follow a new window size like any other change behind the
// user's keys: once the typing pauses.
let resizeTimer = 0;
window.addEventListener('resize', () => {
  orb.resize();
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => drawSoon('panels'), 100);
});
orb.resize();
redraw(['look', 'panels', 'voice']);

if (!post({ cmd: 'ready' })) {
  $('#link-state').hidden = false;
}
