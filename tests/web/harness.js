// Development harness for the dashboard page: stands in for the native host.
// Serve the repository root over HTTP and open
//   /tests/web/harness.html?scene=full|seeded|trouble[&orb=size,glow,shimmer][&nohost]
// The page's own markup, style and script are loaded from web/; a stub of the
// "host" message handler answers "ready" with the scene's messages.

import { scenes } from './scenes.js';

const params = new URLSearchParams(location.search);
const scene = scenes[params.get('scene') || 'full'] || scenes.full;
const posted = [];

function report() {
  let node = document.getElementById('harness-log');
  if (!node) {
    node = document.createElement('pre');
    node.id = 'harness-log';
    node.hidden = true;
    document.body.appendChild(node);
  }
  node.textContent = JSON.stringify(posted);
}

function answerReady() {
  for (const msg of scene()) window.hud.fromHost(msg);
  const orb = params.get('orb');
  if (orb) {
    const [size, glow, shimmer] = orb.split(',').map(Number);
    window.hud.bands(size, glow, shimmer);
  }
}

if (!params.has('nohost')) {
  window.webkit = { messageHandlers: { host: { postMessage(command) {
    posted.push(command);
    report();
    // The real host answers through evaluated script, never synchronously.
    if (command && command.cmd === 'ready') setTimeout(answerReady, 0);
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
document.body.append(...page.body.childNodes);
await import(new URL('app.js', webRoot).href);
