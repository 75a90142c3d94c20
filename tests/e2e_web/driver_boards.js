// A project board made in the settings, deleted from its panel (the test
// answers the program's question) and brought back from the settings.

import { $, acceptAgreement, byText, checkpoint, openSettings, panel, run, type, until } from './drive.js';

// The button of the settings row with the label.
async function rowButton(label, text) {
  const row = await until(() => byText('#settings .set-label', label), `the row "${label}"`);
  return until(() => byText('button', text, row.closest('.set-row')), `"${text}" in "${label}"`);
}

run('boards', async () => {
  await acceptAgreement();
  await openSettings('Panels');
  type(await until(() => $('#settings input[aria-label="Board title"]'), 'the title field'), 'Launch plan');
  (await rowButton('Create a project panel', 'Create')).click();
  await until(() => panel('addon:launch-plan'), 'the new board');
  $('#settings [aria-label="Close settings"]').click();
  await checkpoint('created');

  (await until(() => byText('button', 'Edit board', panel('addon:launch-plan')), 'Edit board')).click();
  (await until(() => byText('button', 'Delete panel', panel('addon:launch-plan')), 'Delete panel')).click();
  await until(() => !panel('addon:launch-plan'), 'the board gone', 60000);
  await checkpoint('deleted');

  await openSettings('Panels');
  (await rowButton('Last deleted: Launch plan', 'Restore')).click();
  await until(() => panel('addon:launch-plan') && byText('#settings .set-label', 'Last deleted panel'),
    'the board back and the slot empty');
  await checkpoint('restored');
});
