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
});
