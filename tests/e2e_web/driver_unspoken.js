// A typed turn answered while no voice key is stored: the answer shows under
// the orb with the sentence saying why it was not heard, and the control
// settles back to Talk instead of staying on "Thinking".

import { $, $$, acceptAgreement, checkpoint, press, run, type, until } from './drive.js';

const said = () => $$('#voice .voice-line').map((n) => n.textContent);
const error = () => ($('#voice .voice-error') ? $('#voice .voice-error').textContent : '');
const talk = () => ($('#voice button.talk') ? $('#voice button.talk').textContent.trim() : '');

run('unspoken', async () => {
  await acceptAgreement();
  window.webkit.messageHandlers.host.postMessage({ cmd: 'forgetElevenLabsKey' });
  const turn = await until(() => $('#voice input.voice-turn'), 'the typed-turn box');
  type(turn, 'How are sales?');
  press(turn, 'Enter');
  await until(() => said().includes('You: How are sales?') && said().includes('Assistant: Sales are up 4%.')
    && error() === 'ElevenLabs API key not found in the keyring.' && talk() === 'Talk',
  `the answer that could not be spoken (showing ${JSON.stringify(said())}, "${error()}", "${talk()}")`, 60000);
  await checkpoint('unspoken');
});
