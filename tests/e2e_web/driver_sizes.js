// The window at the sizes a user gives it through the window manager: full
// screen, then a window resized by the display's keyboard and the window
// manager. At each size the clock, the orb, Talk with its typing field and
// the agent's name show whole, the header leaves the panels room, and the
// wheel over the panels (not only over the gaps) scrolls the grid to its last
// panel. The test names the sizes ("page: e2e sizes <w>x<h> ...") and checks
// the orb's pixels at the place this script reports.

import { $, $$, acceptAgreement, act, calibrate, checkpoint, onScreen, report, run, sleep, until }
  from './drive.js';

const size = () => `${innerWidth}x${innerHeight}`;

// Waits until the page's size has stopped changing for a few frames.
async function settled(what, test) {
  let last = '';
  let same = 0;
  await until(() => {
    const now = size();
    same = now === last && test() ? same + 1 : 0;
    last = now;
    return same >= 5;
  }, what, 15000, 60);
  await new Promise((r) => { requestAnimationFrame(() => requestAnimationFrame(r)); });
}

const box = (node) => node.getBoundingClientRect();
const whole = (r) => r.width > 0 && r.height > 0 && r.left >= -0.5 && r.top >= -0.5
  && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;

// The lines a node's text runs over.
function lines(node) {
  const text = [...node.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
  const range = document.createRange();
  range.selectNodeContents(text || node);
  return new Set([...range.getClientRects()].map((r) => Math.round(r.bottom))).size;
}

function checkHeader(name) {
  const page = document.scrollingElement;
  if (page.scrollWidth > innerWidth || page.scrollHeight > innerHeight) {
    throw new Error(`${name}: the page is ${page.scrollWidth}x${page.scrollHeight} in ${size()}`);
  }
  const parts = {
    clock: $('.clock-time'), date: $('.clock-day'), orb: $('#orb'), 'agent name': $('#agent-name'),
    Talk: $('.talk'), 'typing field': $('.voice-turn'),
  };
  for (const [what, node] of Object.entries(parts)) {
    if (!node || !whole(box(node))) {
      const r = node && box(node);
      throw new Error(`${name}: the ${what} is cut: ${r ? [r.left, r.top, r.right, r.bottom].map(Math.round) : 'none'}`);
    }
  }
  // The orb is square and as big as its box says.
  const orb = box(parts.orb);
  if (orb.width < 60 || Math.abs(orb.width - orb.height) > 1) throw new Error(`${name}: the orb is ${orb.width}x${orb.height}`);
  if (lines(parts['agent name']) !== 1) throw new Error(`${name}: the agent's name runs over ${lines(parts['agent name'])} lines`);
  if (lines(parts.Talk) !== 1) throw new Error(`${name}: Talk wraps`);
  const header = box($('.top'));
  if (header.bottom > innerHeight * 0.42) {
    throw new Error(`${name}: the header takes ${Math.round(header.bottom)} of ${innerHeight} px`);
  }
  // Every panel is whole across, and the first row whole down.
  const grid = box($('#panels'));
  const panels = $$('#panels > .panel');
  const firstTop = Math.min(...panels.map((p) => box(p).top));
  for (const p of panels) {
    const r = box(p);
    if (r.left < grid.left - 0.5 || r.right > grid.right + 0.5) throw new Error(`${name}: ${p.dataset.panel} is cut across`);
    if (Math.abs(r.top - firstTop) < 1 && r.bottom > grid.bottom + 0.5) {
      throw new Error(`${name}: ${p.dataset.panel} in the first row is cut at ${Math.round(grid.bottom)} (ends ${Math.round(r.bottom)})`);
    }
  }
}

// The orb's box on the display, for the test to look at its pixels.
async function reportOrb(name) {
  const o = await calibrate({ onWindow: true });
  const r = box($('#orb'));
  report(`sizes ${name} orb ${Math.round(o.x + r.left)} ${Math.round(o.y + r.top)} ${Math.round(r.width)} `
    + `${Math.round(r.height)} page ${size()}`);
}

// Waits until a scrolling box has come to rest: the same scroll and size for
// 300 ms. A smooth scroll eases into its end, a pixel at a time on a busy
// machine, well after the wheel.
async function scrollSettled(node, what) {
  const state = () => `${node.scrollTop} ${node.scrollHeight} ${node.clientHeight}`;
  let last = state();
  let since = Date.now();
  await until(() => {
    if (state() !== last) {
      last = state();
      since = Date.now();
    }
    return Date.now() - since >= 300;
  }, what, 15000, 20);
}

// The grid scrolls under the wheel turned over a panel until its last panel
// shows whole.
async function scrollToLastPanel(name) {
  const grid = $('#panels');
  const panels = $$('#panels > .panel');
  if (panels.length < 7) throw new Error(`${name}: ${panels.length} panels`);
  const last = panels[panels.length - 1];
  grid.scrollTop = 0;
  await sleep(50);
  // Over a panel whose list has nothing to scroll, then over the to-do list.
  for (const key of ['calendar', 'todos']) {
    const over = $(`[data-panel="${key}"] .panel-body`);
    for (let turn = 0; turn < 12 && grid.scrollTop + grid.clientHeight < grid.scrollHeight - 1; turn++) {
      const before = grid.scrollTop;
      // A point of its own each turn: the pointer moves there, as a hand does.
      await act({ do: 'wheel', ...onScreen(over, 0.3 + 0.04 * turn, 0.5), notches: 3 });
      if (key === 'calendar'
          && !await until(() => grid.scrollTop > before, 'the grid to scroll', 10000).catch(() => false)) {
        throw new Error(`${name}: the wheel over the ${key} panel did not scroll the grid`);
      }
      await sleep(150);
    }
    if (key === 'calendar') {
      grid.scrollTop = 0;
      await sleep(50);
    }
  }
  await scrollSettled(grid, 'the grid to come to rest');
  const g = box(grid);
  const r = box(last);
  if (r.top < g.top - 1.5 || r.bottom > g.bottom + 1.5) {
    throw new Error(`${name}: the last panel (${last.dataset.panel}) shows ${Math.round(r.top)}..${Math.round(r.bottom)} `
      + `in the grid's ${Math.round(g.top)}..${Math.round(g.bottom)}`);
  }
  report(`sizes ${name} last panel ${last.dataset.panel} whole after the wheel`);
}

async function at(name, full) {
  await settled(`the window ${full ? 'in full screen' : 'resized'} (${name})`,
    () => (full ? innerWidth === screen.width : innerWidth < screen.width));
  checkHeader(name);
  await reportOrb(name);
  if (name === 'full') await scrollToLastPanel(name);
  await checkpoint(name);
}

run('sizes', async () => {
  await acceptAgreement();
  await until(() => $$('#panels > .panel').length >= 7 && $('.talk'), 'the panels and Talk');
  await at('full', true);
  // Out of full screen with the window's own key, then sized by the window manager.
  await act({ do: 'key', key: 'F11' });
  await settled('the window out of full screen', () => innerWidth < screen.width);
  await act({ do: 'resize', w: 1024, h: 640 });
  await at('1024x640', false);
  // Back to full screen and out again, this time to the smallest window.
  await act({ do: 'key', key: 'F11' });
  await settled('the window in full screen again', () => innerWidth === screen.width);
  await act({ do: 'key', key: 'F11' });
  await settled('the window out of full screen again', () => innerWidth < screen.width);
  await act({ do: 'resize', w: 400, h: 300 });
  await at('smallest', false);
});
