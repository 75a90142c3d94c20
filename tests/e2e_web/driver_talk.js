// The TALK control with the companion app's voice call: one tap starts the
// call in the companion app, the next ends it. Every label the control
// shows is reported at the end.

import { $, acceptAgreement, checkpoint, report, run, until } from './drive.js';

const talk = () => $('#voice button.talk');
const label = () => (talk() ? talk().textContent.trim() : '');

run('talk', async () => {
  await acceptAgreement();
  await until(() => label() === 'Talk', 'the TALK control');
  const seen = [];
  new MutationObserver(() => {
    if (label() && seen[seen.length - 1] !== label()) seen.push(label());
  }).observe($('#voice'), { childList: true, subtree: true });
  await checkpoint('ready');
  talk().click();
  await until(() => label() === 'End call', 'the call live', 60000);
  await checkpoint('incall');
  talk().click();
  await until(() => label() === 'Talk', 'the call ended', 60000);
  report(`talk labels ${seen.join(' | ')}`);
  await checkpoint('idle');
});
