// Development harness for the dashboard page: stands in for the native host.
// Serve the repository root over HTTP and open
//   /tests/web/harness.html?scene=NAME[&orb=size,glow,shimmer][&open=settings:SECTION][&arrange][&agree][&brief][&pose=NAME][&look=STYLE,TINT][&nohost]
//   /tests/web/harness.html?flow=NAME     runs one scripted flow (flows.js)
// The page's own markup, style and script are loaded from web/; a stub host
// (stub_host.js) answers the page's commands the way the real host does. The
// clock is fixed (fixed_clock.js): the page always shows 2 March 2026.

import './fixed_clock.js';
import { scenes } from './scenes.js';
import { StubHost } from './stub_host.js';
import { flows } from './flows.js';

const params = new URLSearchParams(location.search);
const flow = params.get('flow');
const sceneName = flow ? flows[flow] && flows[flow].scene : params.get('scene') || 'full';
const scene = scenes[sceneName] || scenes.full;

function report(text) {
  let node = document.getElementById('harness-log');
  if (!node) {
    node = document.createElement('pre');
    node.id = 'harness-log';
    node.hidden = true;
    document.body.appendChild(node);
  }
  node.textContent = text;
}

let stub = null;
if (!params.has('nohost')) {
  stub = new StubHost(scene(), (msg) => window.hud.fromHost(msg));
  window.stub = stub;
  const look = params.get('look');
  if (look) [stub.settings.style, stub.settings.tint] = look.split(',');
  window.webkit = { messageHandlers: { host: { postMessage(command) {
    stub.handle(structuredClone(command));
    if (!flow) report(JSON.stringify(stub.posted));
    if (command && command.cmd === 'ready') {
      setTimeout(() => {
        const orb = params.get('orb');
        if (orb) {
          const [size, glow, shimmer] = orb.split(',').map(Number);
          window.hud.bands(size, glow, shimmer);
        }
      }, 30);
    }
  } } } };
}

const webRoot = new URL('../../web/', import.meta.url);
const html = await (await fetch(new URL('index.html', webRoot))).text();
const page = new DOMParser().parseFromString(html, 'text/html');
const style = document.createElement('link');
style.rel = 'stylesheet';
style.href = new URL('style.css', webRoot).href;
document.head.appendChild(style);
await new Promise((resolve) => { style.onload = resolve; style.onerror = resolve; });
for (const [k, v] of Object.entries(page.documentElement.dataset)) document.documentElement.dataset[k] = v;
document.body.append(...page.body.childNodes);
await import(new URL('app.js', webRoot).href);

const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });

// Screens for screenshots: open the settings at a section, or arrange mode.
const open = params.get('open');
if (open || params.has('arrange') || params.has('brief') || params.has('agree')) {
  await sleep(120);
  if (params.has('agree')) {
    document.querySelector('.screen .btn-primary').click();
    await sleep(60);
  }
  if (open && open.startsWith('settings')) {
    document.querySelector('#toolbar [aria-label="Settings"]').click();
    const section = open.split(':')[1];
    if (section) {
      await sleep(20);
      const nav = [...document.querySelectorAll('.nav-btn')].find((b) => b.textContent.toLowerCase().startsWith(section));
      if (nav) nav.click();
    }
  }
  if (params.has('arrange')) document.querySelector('#toolbar [aria-label="Arrange panels"]').click();
  if (params.has('brief')) {
    stub.send('makeBrief', {});
    await sleep(50);
    const pre = document.createElement('pre');
    pre.className = 'harness-brief';
    pre.textContent = stub.briefs.at(-1) || '';
    document.body.appendChild(pre);
  }
}

// Poses for screenshots: a few controls opened the way a user would.
const byText = (sel, text) => [...document.querySelectorAll(sel)].find((n) => n.textContent.trim() === text
  || n.getAttribute('aria-label') === text);
const poses = {
  todoForm: async () => {
    byText('[data-panel="todos"] button', 'Add a to-do').click();
    await sleep(30);
    byText('[data-panel="todos"] .todo-text', 'Send the March invoices').click();
  },
  voiceNote: async () => {
    stub.send('voiceState', { enabled: true, active: false, phase: 'error',
      error: 'Add your ElevenLabs API key in Settings › Voice.' });
  },
  boardEdit: async () => {
    byText('[data-panel="projects"] button', 'Edit board').click();
  },
  setupConfirm: async () => {
    document.querySelector('.screen .btn-primary').click();
    await sleep(80);
    const local = byText('.folder-name', 'On this computer');
    local.closest('.folder-option').querySelector('button').click();
  },
};
const pose = params.get('pose');
if (pose && poses[pose]) {
  await sleep(150);
  await poses[pose]();
}

if (flow) {
  const f = flows[flow];
  let result;
  try {
    await sleep(60);
    const failures = f ? await f.run(stub) : [`no flow ${flow}`];
    result = failures.length ? `FLOW ${flow} FAIL\n${failures.join('\n')}` : `FLOW ${flow} PASS`;
  } catch (err) {
    result = `FLOW ${flow} FAIL\n${err && err.stack}`;
  }
  report(result);
}
