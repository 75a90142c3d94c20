// What fails says so: a business without sources asked to fetch again, a
// calendar link that can't be reached, a settings change that can't be
// saved (taken back, and the page says so), and "Reload data" with the data
// folder gone.

import { $, byText, checkpoint, click, openSettings, panel, run, type, until } from './drive.js';

const toasts = [];
new MutationObserver((changes) => {
  for (const c of changes) for (const n of c.addedNodes) if (n.textContent) toasts.push(n.textContent);
}).observe($('#toasts'), { childList: true });
const toasted = (pick, what) => until(() => toasts.find(pick), what, 60000);

run('failures', async () => {
  await click('.screen button', 'I agree');
  const bare = await until(() => panel('biz:bare'), 'the business panel');
  await click('button', 'Fetch Bare Co again', bare);
  await toasted((t) => t === 'Bare Co has no sources to fetch from yet. Choose them in Settings › Businesses.',
    'the sentence for no sources');
  await checkpoint('no-sources');

  await openSettings('Weather & calendar');
  type(await until(() => $('#settings input[aria-label="Calendar link"]'), 'the link field'),
    'webcal://127.0.0.1:1/team.ics');
  await click('#settings button', 'Subscribe');
  await toasted((t) => t.startsWith("Couldn't reach 127.0.0.1"), 'the calendar sentence');
  await checkpoint('calendar');

  await openSettings('You');
  const name = await until(() => $('#settings input[aria-label="Your name"]'), 'the name field');
  await checkpoint('before-save');  // the settings file can't be written from here on
  type(name, 'Ada');
  name.blur();  // left, as the user moves on
  await toasted((t) => t.startsWith("Couldn't save your settings, so that change wasn't kept."), 'the unsaved sentence');
  await until(() => $('#settings input[aria-label="Your name"]').value === 'Grace', 'the kept name shown again');
  await checkpoint('not-kept');

  await openSettings('Data');
  await click('#settings button', 'Reload data');
  await toasted((t) => t.startsWith('Nothing was read: the data folder'), 'the missing-folder sentence');
  await checkpoint('reload');
});
