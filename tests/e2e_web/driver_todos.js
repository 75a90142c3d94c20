// Adds, ticks, edits and reorders to-dos through the to-do panel's own
// controls; the test checks the to-do file at each checkpoint.

import { $, acceptAgreement, checkpoint, click, drag, panel, press, run, todoRow, todoTexts, type, until }
  from './drive.js';

run('todos', async () => {
  await acceptAgreement();
  const todos = await until(() => todoRow('Send the March invoices') && panel('todos'), 'the to-dos');

  await click('button', 'Add a to-do', todos);
  const form = await until(() => $('.todo-form', todos), 'the add form');
  type($('input[aria-label="To-do"]', form), '  Order more boxes ');
  type($('input[placeholder="Category"]', form), 'Ops');
  $('input[type="checkbox"]', form).click();
  $('button[type="submit"]', form).click();
  await until(() => todoRow('Order more boxes'), 'the new row');
  await checkpoint('added');

  $('.tick', todoRow('File the VAT return')).click();
  await until(() => !todoRow('File the VAT return'), 'the done row put away');
  $('.todo-text', todoRow('Approve the packaging proofs')).click();
  await click('button', 'Urgent', todoRow('Approve the packaging proofs'));
  await until(() => todoRow('Approve the packaging proofs').classList.contains('urgent'), 'marked urgent');
  await checkpoint('ticked');

  $('.todo-text', todoRow('Write the spring copy')).click();
  await click('button', 'Edit', todoRow('Write the spring copy'));
  const edit = await until(() => $('li.editing form', todos), 'the edit form');
  type($('input[aria-label="To-do"]', edit), 'Write the summer copy ');
  type($('textarea', edit), 'Two pages');
  type($('input[placeholder="Who"]', edit), '');
  $('button[type="submit"]', edit).click();
  await until(() => todoRow('Write the summer copy'), 'the edited row');
  await checkpoint('edited');

  drag(todoRow('Book the pallet collection'), todoRow('Send the March invoices'), 'top');
  await until(() => todoTexts()[0] === 'Book the pallet collection', 'the dragged row first');
  await checkpoint('dragged');

  press($('.todo-text', todoRow('Write the summer copy')), 'ArrowDown', { altKey: true });
  await until(() => todoTexts().indexOf('Write the summer copy') > todoTexts().indexOf('Approve the packaging proofs'),
    'the row one down');
  await checkpoint('swapped');
});
