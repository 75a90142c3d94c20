// The dashboard page in a plain browser, fed the way the host feeds it: the
// seeded scene once, the clock when its text changes, stats every 3 s and, with
// ?orb=moving, orb levels 60 times a second (the same signal as the host's
// benchmark levels). The processor figure changes with each stats message;
// with ?stats=still the figures are sent once and never change, as on an
// idle machine whose shown figures hold still.
import '/tests/web/harness.js';

const params = new URLSearchParams(location.search);
const moving = params.get('orb') === 'moving';
const still = params.get('stats') === 'still';

let lastClock = '';
function clock() {  // looked at every second, sent when its text changes
  const now = new Date();
  const h = now.getHours() % 12 || 12;
  const m = String(now.getMinutes()).padStart(2, '0');
  const data = { time: `${h}:${m}`, ampm: now.getHours() < 12 ? 'AM' : 'PM', dayline: now.toDateString().toUpperCase() };
  const text = JSON.stringify(data);
  if (text === lastClock) return;
  lastClock = text;
  window.hud.fromHost({ type: 'clock', data });
}

function stats() {
  window.hud.fromHost({ type: 'stats', data: { cpu: still ? 0.03 : Math.random() * 0.2, mem: 0.41, disk: 0.7, bat: null } });
}

function levels() {
  const s = performance.now() / 1000;
  const wave = (hz, phase) => 0.5 + 0.5 * Math.sin(2 * Math.PI * hz * s + phase);
  window.hud.bands(0.2 + 0.6 * wave(0.7, 0), 0.1 + 0.5 * wave(1.3, 1), 0.3 * wave(3.1, 2));
}

function start() {
  if (!window.hud) return setTimeout(start, 50);
  setInterval(clock, 1000);
  stats();
  if (!still) setInterval(stats, 3000);
  if (moving) {
    setInterval(levels, 1000 / 60);
  } else {
    window.hud.bands(0, 0, 0);
  }
}
start();
