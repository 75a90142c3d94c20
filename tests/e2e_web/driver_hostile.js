// The dashboard with a broken data file, and again after its web process was
// killed: each load reports that it came up and what every panel says.

import { $, $$, acceptAgreement, checkpoint, panel, report, run, until } from './drive.js';

const host = window.webkit.messageHandlers.host;

run('hostile', async () => {
  // The agreement is asked on the first load only; the page's storage
  // outlives its process.
  if (!localStorage.getItem('e2e-hostile-agreed')) {
    await acceptAgreement();
    localStorage.setItem('e2e-hostile-agreed', 'yes');
  }
  await until(() => $('#screen').hidden && panel('todos'), 'the dashboard');
  // Commands nested far deeper than any reader takes, and one far too long.
  for (const depth of [300, 5000, 100000]) {
    let deep = { cmd: 'log', msg: `deep ${depth}` };
    for (let i = 0; i < depth; i += 1) deep = { cmd: 'log', msg: `deep ${depth}`, inner: deep };
    try {
      host.postMessage(deep);
      report(`posted a command ${depth} deep`);
    } catch (e) {
      report(`the page could not post a command ${depth} deep: ${e.name}`);
    }
  }
  host.postMessage({ cmd: 'todoAdd', text: 'x'.repeat(10 * 1024 * 1024) });
  await until(() => panel('todos').textContent.includes('nested') || panel('todos').querySelector('li'), 'the data');
  report(`loaded at ${Date.now()}`);
  for (const node of $$('[data-panel]')) {
    report(`panel ${node.dataset.panel}: ${node.textContent.replace(/\s+/g, ' ').trim().slice(0, 160)}`);
  }
  await checkpoint('hostile-deep-file');
  // The test then writes a to-do file with 90,000 items.
  const more = () => $('[data-panel="todos"] .more-line');
  await until(more, 'the long list', 30000, 50);
  report(`long list drawn at ${Date.now()}: ${more().textContent}`);
  await checkpoint('hostile-long-list');
});
