// The orb where the window draws it: the driver reports the canvas's box and
// whether the host said it draws the orb, then covers the orb with the
// settings sheet.

import { $, acceptAgreement, calibrate, checkpoint, report, run, until } from './drive.js';

run('orb', async () => {
  await acceptAgreement();
  const canvas = $('#orb');
  await until(() => canvas.getBoundingClientRect().width > 0, 'the orb laid out');
  // The box on the display: the page sits below the window's title bar.
  const o = await calibrate();
  const r = canvas.getBoundingClientRect();
  report(`orb box ${Math.round(o.x + r.left)} ${Math.round(o.y + r.top)} ${Math.round(r.width)} ${Math.round(r.height)} `
    + `by host ${window.hudOrbByHost === true}`);
  await checkpoint('orb-shown');
  $('#toolbar [aria-label="Settings"]').click();
  await until(() => !$('#settings').hidden, 'the settings sheet');
  await checkpoint('orb-covered');
});
