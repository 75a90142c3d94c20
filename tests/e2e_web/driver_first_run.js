// The first run: the agreement, the choice of the data folder (the one the
// host suggests on this computer, which does not exist yet), then the seeded
// dashboard, the settings and the matrix layout of the to-dos.

import { $, byText, checkpoint, click, openSettings, run, todoRow, until } from './drive.js';

run('first-run', async () => {
  await until(() => byText('.screen button', 'I agree'), 'the agreement');
  await checkpoint('agreement');
  await click('.screen button', 'I agree');

  const local = await until(() => byText('.screen .folder-name', 'On this computer'), 'the suggested folder');
  await checkpoint('setup');
  $('button', local.closest('.folder-option')).click();
  await until(() => byText('.screen .btn-primary', 'Create folder and use it'), 'the question to create it');
  await checkpoint('confirm');
  await click('.screen .btn-primary', 'Create folder and use it');

  await until(() => $('#screen').hidden && todoRow('Say hello to your new dashboard'), 'the seeded dashboard');
  await checkpoint('dashboard');

  await openSettings('Panels');
  await until(() => byText('#settings .choice-btn', 'Matrix'), 'the layout choice');
  await checkpoint('settings');
  await click('#settings .choice-btn', 'Matrix');
  $('#settings [aria-label="Close settings"]').click();
  await until(() => $('#settings').hidden && $('[data-panel="todos"] .matrix'), 'the matrix');
  await checkpoint('matrix');
});
