// Drops the picture e2e/signature-input.* on the settings' drop zone, as a
// user drops a file there, and reports "e2e drop done" once it is dropped.

import { $, acceptAgreement, openSettings, run, until } from './drive.js';

const types = { jpg: 'image/jpeg', png: 'image/png' };

run('drop', async () => {
  await acceptAgreement();
  await openSettings('Data');
  const zone = await until(() => $('#settings .drop-zone'), 'the drop zone');
  const name = new URL(import.meta.url).searchParams.get('picture');
  const answer = await fetch(`e2e/${name}`, { cache: 'no-store' });
  if (!answer.ok) throw new Error(`no picture ${name}`);
  const file = new File([await answer.blob()], name, { type: types[name.split('.').pop()] });
  const dt = new DataTransfer();
  dt.items.add(file);
  zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
});
