// The dashboard fits its window at any size: no page scrollbar, and the wheel
// over a panel or the settings scrolls that, never the page behind.

import { $, $$, acceptAgreement, byText, calibrate, checkpoint, panel, realWheel, report, run, sleep, until }
  from './drive.js';

const headerTop = () => Math.round($('.top').getBoundingClientRect().top);

async function wheelStaysInside(node, what) {
  const before = headerTop();
  const scrolled = node.scrollTop;
  await realWheel(node, 6);
  const room = node.scrollHeight > node.clientHeight + 1;
  if (room && node.scrollTop <= scrolled) throw new Error(`the wheel did not scroll ${what}`);
  if (headerTop() !== before || window.scrollY !== 0) throw new Error(`the wheel over ${what} moved the page`);
}

run('fit', async () => {
  await acceptAgreement();
  await sleep(300); // the panels' last layout after the window's size
  const page = document.scrollingElement;
  report(`fit window ${innerWidth}x${innerHeight} page ${page.scrollWidth}x${page.scrollHeight}`);
  if (page.scrollHeight > innerHeight || page.scrollWidth > innerWidth) {
    throw new Error(`the page is ${page.scrollWidth}x${page.scrollHeight} in a ${innerWidth}x${innerHeight} window`);
  }
  const cutFigures = $$('.figure-value, .figure-label').filter((n) => n.scrollWidth > n.clientWidth + 1
    || n.getBoundingClientRect().right > n.closest('.panel').getBoundingClientRect().right);
  if (cutFigures.length) throw new Error(`figures cut off: ${cutFigures.map((n) => n.textContent).join(', ')}`);
  // A figures panel of one row shows its first row of tiles whole.
  for (const grid of $$('.figures')) {
    const body = grid.closest('.panel-body').getBoundingClientRect();
    const first = grid.firstElementChild && grid.firstElementChild.getBoundingClientRect();
    if (first && first.bottom > body.bottom + 1) {
      throw new Error(`the first row of figures is cut off: tiles end at ${first.bottom}, the panel at ${body.bottom}`);
    }
  }
    await calibrate();
  await wheelStaysInside(await until(() => $('.panel-body', panel('todos')), 'the to-do list'), 'the to-do panel');
  await checkpoint('dashboard');

  // The to-do form shows whole.
  byText('button', 'Add a to-do', panel('todos')).click();
  const form = await until(() => $('.todo-form', panel('todos')), 'the to-do form');
  await sleep(100);
  const f = form.getBoundingClientRect();
  if (f.top < 0 || f.bottom > innerHeight || f.right > innerWidth) {
    throw new Error(`the to-do form is cut off: ${Math.round(f.top)}..${Math.round(f.bottom)} of ${innerHeight}`);
  }
  await checkpoint('todo-form');
  byText('button', 'Cancel', form).click();

  // Arranging: the bar covers none of the panels' own controls.
  $('#toolbar [aria-label="Arrange panels"]').click();
  const bar = (await until(() => $('.arrange-bar'), 'the arrange bar')).getBoundingClientRect();
  const grid = $('#panels');
  grid.scrollTop = grid.scrollHeight; // the bottom row in view
  await sleep(100);
  const shown = grid.getBoundingClientRect();
  for (const tools of $$('.arrange-tools')) {
    const t = tools.getBoundingClientRect();
    if (t.top < shown.top || t.bottom > shown.bottom) continue; // scrolled out of view
    if (t.bottom > bar.top && t.top < bar.bottom && t.right > bar.left && t.left < bar.right) {
      throw new Error('the arrange bar covers a panel\'s controls');
    }
  }
  await checkpoint('arranging');
  byText('.arrange-bar button', 'Cancel').click();

  // Settings: the tint row on one line, app ids in full.
  $('#toolbar [aria-label="Settings"]').click();
  const tints = await until(() => $$('#settings [aria-label="Tint"] .choice-btn'), 'the tints');
  if (new Set(tints.map((b) => Math.round(b.getBoundingClientRect().top))).size !== 1) {
    throw new Error('the tint row wraps');
  }
  await checkpoint('settings-you');
  byText('#settings .nav-btn', 'Screen & sound').click();
  const ids = await until(() => $$('#settings .app-id').length && $$('#settings .app-id'), 'the app ids');
  const cut = ids.filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.textContent);
  if (cut.length) throw new Error(`app ids cut off: ${cut.join(', ')}`);
  $('#settings [aria-label="Close settings"]').click();

  $('#toolbar [aria-label="Settings"]').click();
  byText('#settings .nav-btn', 'Panels').click();
  await wheelStaysInside(await until(() => $('#settings .sheet-content'), 'the settings'), 'the settings');
  await checkpoint('settings');
  $('#settings [aria-label="Close settings"]').click();

  (await until(() => byText('button', 'Edit board', panel('projects')), 'Edit board')).click();
  await until(() => $('.edit-bar', panel('projects')), 'the board editor');
  await checkpoint('board-editor');
});
