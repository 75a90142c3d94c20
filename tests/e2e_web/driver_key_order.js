// Rounds typed on the display's keyboard in Settings › You: a name into
// "Your name", a click into "Assistant's name" 0.3 s after its last key and
// a second name typed there, then a click on the Data section 0.3 s after
// that. The test picks the names, types them and looks at what was kept.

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
    const agent = $('#settings input[aria-label="Assistant\'s name"]');
    agent.value = ''; // the new name is all the field holds, wherever the click leaves the caret
    name.focus();
    name.select(); // the new name replaces the last
    await act({ do: 'typeThenClick', round, at: [onScreen(agent), onScreen(nav('Data'))] });
    await until(() => nav('Data') && nav('Data').classList.contains('on'), 'the Data section after the click', 20000);
    await checkpoint(`typed-${round}`);
  }
});
