// Helpers for the scripts that drive the real dashboard page inside the
// program (tests/page_e2e_test.cpp). They act through the page's own
// controls and report through the host's "log" command, so every report
// reaches the log as "page: e2e ...". The test answers a checkpoint by
// putting the file e2e/go-NAME into the web folder.

import { $, $$, click, panel, setPatience, sleep, until } from './page_helpers.js';

export { $, $$, byText, click, drag, openSettings, panel, press, sleep, todoRow, type, until } from './page_helpers.js';

// The program's page loads and answers more slowly than the stub host.
setPatience(30000);

const host = window.webkit.messageHandlers.host;

export function report(text) {
  host.postMessage({ cmd: 'log', msg: `e2e ${text}` });
}

export const todoTexts = () => $$('[data-panel="todos"] li.todo .todo-text').map((n) => n.textContent);

// Tells the test the page has reached a state and waits until the test has
// looked at it (checked files, taken a screenshot).
// Animations ended and two more frames: what is drawn stays where it is.
async function settled() {
  const ending = document.getAnimations().filter((a) => !a.effect || a.effect.getComputedTiming().endTime !== Infinity);
  await Promise.all(ending.map((a) => a.finished.catch(() => {})));
  await new Promise((r) => { requestAnimationFrame(() => requestAnimationFrame(r)); });
}

export async function checkpoint(name) {
  await settled();
  report(`at ${name}`);
  const end = Date.now() + 180000;
  while (Date.now() < end) {
    try {
      const r = await fetch(`e2e/go-${name}`, { cache: 'no-store' });
      if (r.ok) return;
    } catch (e) {
      // Not there yet.
    }
    await sleep(30);
  }
  throw new Error(`the test never answered checkpoint ${name}`);
}

// Accepts the agreement (every run starts without one) and waits for the
// dashboard.
export async function acceptAgreement() {
  await click('.screen button', 'I agree');
  await until(() => $('#screen').hidden && panel('todos'), 'the dashboard');
}

// Runs a flow and reports its end: "e2e NAME done" or "e2e NAME FAIL why".
// Toasts are reported as they show, since a host's refusal arrives as one.
export function run(name, flow) {
  new MutationObserver((changes) => {
    for (const c of changes) {
      for (const n of c.addedNodes) if (n.textContent) report(`toast ${n.textContent}`);
    }
  }).observe($('#toasts'), { childList: true });
  flow().then(() => report(`${name} done`), (err) => report(`${name} FAIL ${err && err.message}`));
}

// ---- real input: the test moves the display's pointer and types on its
// keyboard (xdotool), so the window's own title bar, focus and scrolling
// take part as they do for a user ----

// Asks the test for one action and waits for its answer (the text of e2e/go-NAME).
let acts = 0;
export async function act(request) {
  const name = `act${++acts}`;
  report(`act ${name} ${JSON.stringify(request)}`);
  const end = Date.now() + 180000;
  while (Date.now() < end) {
    try {
      const r = await fetch(`e2e/go-${name}`, { cache: 'no-store' });
      if (r.ok) return r.text();
    } catch (e) {
      // Not there yet.
    }
    await sleep(30);
  }
  throw new Error(`the test never did ${JSON.stringify(request)}`);
}

// Where the page's (0, 0) is on the display: the test puts the pointer at a
// place on the display (its middle, or the middle of the program's window
// when `onWindow`), the page sees where it arrived.
let origin = null;
export async function calibrate({ onWindow = false } = {}) {
  let seen = null;
  const onMove = (e) => { seen = { x: e.clientX, y: e.clientY }; };
  window.addEventListener('mousemove', onMove, true);
  const [sx, sy] = (await act({ do: 'point', ...(onWindow && { window: true }) })).split(' ').map(Number);
  await until(() => seen, 'the pointer on the page');
  await sleep(50);
  window.removeEventListener('mousemove', onMove, true);
  origin = { x: sx - seen.x, y: sy - seen.y };
  return origin;
}

// A point of a node on the display: `fx, fy` are fractions of its box, or
// pixels from its top left when at least 1.
export function onScreen(node, fx = 0.5, fy = 0.5) {
  const r = node.getBoundingClientRect();
  const x = fx >= 1 ? r.left + fx : r.left + r.width * fx;
  const y = fy >= 1 ? r.top + fy : r.top + r.height * fy;
  return { x: Math.round(origin.x + x), y: Math.round(origin.y + y) };
}

export async function realClick(node, fx, fy) {
  await settled();  // a sheet still sliding in would move the node from under the pointer
  await act({ do: 'click', ...onScreen(node, fx, fy) });
  await sleep(60);
}

export async function realType(text) {
  await act({ do: 'type', text });
  await sleep(60);
}

export async function realKey(key) {
  await act({ do: 'key', key });
  await sleep(60);
}

// Turns the mouse wheel over the node: `notches` down (or up when negative).
export async function realWheel(node, notches) {
  await act({ do: 'wheel', ...onScreen(node), notches });
  await sleep(150);
}
