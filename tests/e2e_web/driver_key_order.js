// Names typed on the display's keyboard into Settings › You › "Your name",
// each followed 0.3 s after its last key by a real click on the Data
// section. The test picks the names, types them and looks at what was kept.

import { $, acceptAgreement, act, byText, calibrate, checkpoint, onScreen, openSettings, run, until } from './drive.js';

const ROUNDS = 10;
const nav = (title) => byText('#settings .nav-btn', title);

run('key-order', async () => {
  await acceptAgreement();
  await calibrate();
  await openSettings('You');
  await checkpoint('ready');
  for (let round = 0; round < ROUNDS; round += 1) {
    nav('You').click();
    const name = await until(() => $('#settings input[aria-label="Your name"]'), 'the name field');
    name.focus();
    name.select(); // the new name replaces the last
    await act({ do: 'typeThenClick', round, ...onScreen(nav('Data')) });
    await until(() => nav('Data') && nav('Data').classList.contains('on'), 'the Data section after the click', 20000);
    await checkpoint(`typed-${round}`);
  }
});
