// Files written by someone else (the assistant, a sync) show on the page:
// the test writes, the driver reports the moment (ms since 1970) the text is
// in the page.

import { $, acceptAgreement, panel, report, run, todoRow, until } from './drive.js';

// Settles at the first change of the panels that makes fn true; watching
// changes rather than polling keeps the page idle while it waits.
function drawn(fn, what, ms) {
  return new Promise((resolve, reject) => {
    const watch = new MutationObserver(() => {
      if (!fn()) return;
      watch.disconnect();
      clearTimeout(timer);
      resolve();
    });
    const timer = setTimeout(() => {
      watch.disconnect();
      reject(new Error(`timed out waiting for ${what}`));
    }, ms);
    watch.observe($('#panels'), { childList: true, subtree: true, characterData: true });
  });
}

run('outside', async () => {
  await acceptAgreement();
  await until(() => panel('todos') && todoRow('Send the March invoices'), 'the to-dos');
  for (const text of ['Written by renaming', 'Written in place']) {
    const shown = drawn(() => todoRow(text), text, 60000);  // well before the next look at the folder
    report(`watching for ${text}`);
    await shown;
    report(`seen ${text} at ${Date.now()}`);
  }
});
