// The dashboard fits its window at any size: no page scrollbar, and the wheel
// over a panel or the settings scrolls that, never the page behind.

import { $, acceptAgreement, byText, calibrate, checkpoint, panel, realWheel, report, run, sleep, until }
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
  await calibrate();
  await wheelStaysInside(await until(() => $('.panel-body', panel('todos')), 'the to-do list'), 'the to-do panel');
  await checkpoint('dashboard');

  $('#toolbar [aria-label="Settings"]').click();
  byText('#settings .nav-btn', 'Panels').click();
  await wheelStaysInside(await until(() => $('#settings .sheet-content'), 'the settings'), 'the settings');
  await checkpoint('settings');
  $('#settings [aria-label="Close settings"]').click();

  (await until(() => byText('button', 'Edit board', panel('projects')), 'Edit board')).click();
  await until(() => $('.edit-bar', panel('projects')), 'the board editor');
  await checkpoint('board-editor');
});
