// The dashboard with a broken data file, and again after its web process was
// killed: each load reports that it came up and what every panel says.

import { $, $$, byText, panel, report, run, until } from './drive.js';

run('hostile', async () => {
  // The agreement is asked on the first load only.
  await until(() => byText('.screen button', 'I agree') || ($('#screen').hidden && panel('todos')), 'the page');
  const agree = byText('.screen button', 'I agree');
  if (agree) agree.click();
  await until(() => $('#screen').hidden && panel('todos'), 'the dashboard');
  await until(() => panel('todos').textContent.includes('nested') || panel('todos').querySelector('li'), 'the data');
  report(`loaded at ${Date.now()}`);
  for (const node of $$('[data-panel]')) {
    report(`panel ${node.dataset.panel}: ${node.textContent.replace(/\s+/g, ' ').trim().slice(0, 160)}`);
  }
  // The test then writes a to-do file with 90,000 items.
  const more = () => $('[data-panel="todos"] .more-line');
  await until(more, 'the long list', 30000, 50);
  report(`long list drawn at ${Date.now()}: ${more().textContent}`);
});
