// A signature dropped on the settings' drop zone, a check for updates that
// a build without a release key answers at once, and a bug report with a
// screenshot that waits in the queue (no feedback service).

import { $, acceptAgreement, byText, checkpoint, click, openSettings, report, run, type, until } from './drive.js';

// A small PNG drawn in the page.
async function logoFile() {
  const canvas = document.createElement('canvas');
  canvas.width = 240;
  canvas.height = 90;
  const g = canvas.getContext('2d');
  g.fillStyle = '#d23';
  g.fillRect(0, 0, 240, 90);
  g.fillStyle = '#fff';
  g.font = 'bold 40px sans-serif';
  g.fillText('ACME', 60, 60);
  const blob = await new Promise((r) => { canvas.toBlob(r, 'image/png'); });
  return new File([blob], 'logo.png', { type: 'image/png' });
}

run('integrations', async () => {
  await acceptAgreement();
  await openSettings('Data');
  const zone = await until(() => $('#settings .drop-zone'), 'the drop zone');
  const dt = new DataTransfer();
  dt.items.add(await logoFile());
  zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
  await until(() => $('#settings img.signature-img'), 'the signature preview');
  await checkpoint('signed');

  await openSettings('About');
  await click('#settings button', 'Check for updates');
  const answered = await until(() => $('#settings .update-failed'), 'the check\'s answer');
  report(`update answer: ${answered.textContent}`);
  await checkpoint('asked');

  type(await until(() => $('#settings textarea[aria-label="Feedback"]'), 'the feedback field'), 'The orb froze.');
  await click('#settings button', 'Include a screenshot of the dashboard');
  await click('#settings button', 'Send');
  await until(() => byText('#toasts *', 'Couldn\'t reach the feedback service. Saved to send later.'), 'the queued toast',
    30000);
  await checkpoint('reported');
});
