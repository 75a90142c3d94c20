// What a new user does first, with the display's real pointer and keyboard:
// the header's icons clicked at their top edge, Escape on each sheet, two
// settings typed one after the other, a relative data folder refused, and a
// board edited and saved.

import { $, acceptAgreement, byText, calibrate, checkpoint, panel, realClick, realKey, realType, run, until } from
  './drive.js';

const settingsOpen = () => !$('#settings').hidden;
const field = (label) => $(`#settings input[aria-label="${label}"]`);

run('polish', async () => {
  await acceptAgreement();
  await calibrate();

  // The header's icons take a click at their very top edge.
  await realClick($('#toolbar [aria-label="Arrange panels"]'), 0.5, 1);
  await until(() => document.body.classList.contains('arranging'), 'arranging after a click at the top of its icon');
  await realClick(byText('.arrange-bar button', 'Cancel'));
  await until(() => !document.body.classList.contains('arranging'), 'arranging to end');
  await realClick($('#toolbar [aria-label="Settings"]'), 0.5, 1);
  await until(settingsOpen, 'the settings after a click at the top of the gear');
  await realKey('Escape');
  await until(() => !settingsOpen(), 'Escape to close the settings');

  // Typing into one field, then clicking into the next and typing there.
  await realClick($('#toolbar [aria-label="Settings"]'));
  await realClick(await until(() => field('Your name'), 'the name field'));
  await realType('Ann');
  await realClick(field("Assistant's name"));
  await realType('Iris');
  await realKey('Tab');
  await until(() => field('Your name') && field('Your name').value === 'Ann'
    && field("Assistant's name") && field("Assistant's name").value === 'Iris', 'both fields to show what was typed');
  await checkpoint('typed');

  // A relative data folder is refused on the spot; Escape closes the folder
  // sheet, then the settings.
  await realClick(byText('#settings .nav-btn', 'Data'));
  await realClick(await until(() => byText('#settings button', 'Change…'), 'Change…'));
  const sheet = $('#folder-sheet');
  await until(() => !sheet.hidden, 'the folder sheet');
  await realClick(await until(() => $('input[aria-label="Folder path"]', sheet), 'the path field'));
  await realType('mydata');
  await realClick(byText('button', 'Check', sheet));
  const error = await until(() => $('.screen-error', sheet), 'the refusal');
  if (error.textContent !== 'Enter a full folder path, starting with / or ~.') {
    throw new Error(`refused with "${error.textContent}"`);
  }
  const path = $('input[aria-label="Folder path"]', sheet);
  if (!path || path.value !== 'mydata') throw new Error('the folder screen was left or the typed path lost');
  await realKey('Escape');
  await until(() => sheet.hidden, 'Escape to close the folder sheet');
  if (!settingsOpen()) throw new Error('one Escape closed the settings too');
  await realKey('Escape');
  await until(() => !settingsOpen(), 'a second Escape to close the settings');

  // The board the user opened is saved without a question.
  const board = await until(() => panel('projects'), 'the projects board');
  let asked = false;
  new MutationObserver(() => { if ($('dialog[open]')) asked = true; })
    .observe(document.body, { childList: true, subtree: true, attributes: true });
  await realClick(await until(() => byText('button', 'Edit board', board), 'Edit board'));
  await realClick(await until(() => $('input[aria-label="Add a project"]', board), 'Add a project'));
  // Projects added one after another: the field, focused again under the
  // growing list, stays whole above the editor's buttons.
  for (const title of ['Summer fair', 'Autumn fair', 'Winter fair', 'Spring fair']) {
    await realType(title);
    await realKey('Return');
    await until(() => byText('.project-title', title, board), `${title} in the editor`);
    const adder = await until(() => {
      const a = $('input[aria-label="Add a project"]', board);
      return a && document.activeElement === a && a;
    }, 'the project field focused again');
    await new Promise((r) => { requestAnimationFrame(() => requestAnimationFrame(r)); });
    const list = adder.closest('.edit-list').getBoundingClientRect();
    const field = adder.getBoundingClientRect();
    if (field.top < list.top - 0.5 || field.bottom > list.bottom + 0.5) {
      throw new Error(`after ${title} the project field shows ${Math.round(field.top)}..${Math.round(field.bottom)} `
        + `in the list's ${Math.round(list.top)}..${Math.round(list.bottom)}`);
    }
  }
  await realClick(byText('button', 'Save board', board));
  await until(() => [...$('#toasts').children].some((t) => t.textContent === 'Board saved.'), '"Board saved."');
  if (asked) throw new Error('saving the opened board asked a question');
  await checkpoint('board-saved');
});
