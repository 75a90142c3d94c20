// The first run with a folder that can't be made: the path typed, the
// question to create it answered, and the folder step stays open with the
// reason; then the suggested folder serves.

import { $, byText, checkpoint, click, press, report, run, todoRow, type, until } from './drive.js';

run('first-run-refused', async () => {
  await click('.screen button', 'I agree');
  const typed = await until(() => $('.screen input[aria-label="Folder path"]'), 'the path field');
  type(typed, '/proc/tavix-data');
  press(typed, 'Enter');
  // Refused at once when the place can't be written to; else when it is made.
  const next = await until(() => byText('.screen .btn-primary', 'Create folder and use it') || $('.screen .screen-error'),
    'the question to create it');
  if (next.classList.contains('btn-primary')) next.click();
  const said = await until(() => $('.screen .screen-error'), 'the reason');
  report(`said ${said.textContent}`);
  if ($('#screen').hidden) throw new Error('setup ended');
  await checkpoint('refused');

  if ($('.screen .folder-confirm')) await click('.screen button', 'Back');
  const local = await until(() => byText('.screen .folder-name', 'On this computer'), 'the suggested folder');
  $('button', local.closest('.folder-option')).click();
  await click('.screen .btn-primary', 'Create folder and use it');
  await until(() => $('#screen').hidden && todoRow('Say hello to your new dashboard'), 'the seeded dashboard');
  await checkpoint('dashboard');
});
