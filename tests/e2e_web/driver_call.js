// A call with the voice agent, worked with the display's own pointer and
// keyboard: the key entered in the settings, TALK starts the call, both sides
// of the conversation show under the orb, a typed turn is answered while the
// call runs, a turn the webhook fails says why, and the service dropping the
// call leaves its sentence and a way to try again that works.

import { $, $$, acceptAgreement, act, calibrate, checkpoint, openSettings, realClick, realKey, realType, run, type,
  until } from './drive.js';

const voice = () => $('#voice');
const voiceSettings = () => $$('.set-section').find((s) => $('.set-title', s).textContent === 'Voice');
const talk = () => $('#voice button.talk');
const said = () => $$('#voice .voice-line').map((n) => n.textContent);
const shows = (line) => said().includes(line);

run('call', async () => {
  await acceptAgreement();
  await openSettings('Voice');
  const field = await until(() => $('input[aria-label="ElevenLabs API key"]', voiceSettings()), 'the voice key field');
  type(field, 'sk-e2e-voice');
  field.closest('form').requestSubmit();
  field.blur();
  await until(() => $('.secret-held', voiceSettings()), 'the voice key stored');
  $('#settings [aria-label="Close settings"]').click();
  await until(() => talk() && talk().textContent.trim() === 'Talk', 'the TALK control');

  await calibrate();
  await realClick(talk());
  await until(() => shows("You: What's on today?") && shows('Assistant: Two meetings and a call with Ann.'),
    'the conversation under the orb', 60000);
  await act({ do: 'point' });  // the pointer off the control, so no tooltip covers the lines
  await checkpoint('conversation');

  await realClick($('#voice input.voice-turn'));
  await realType('How are sales?');
  await realKey('Return');
  await until(() => shows('You: How are sales?') && said().some((l) => l.startsWith('Assistant: Polar says sales are up')),
    `the typed turn's reply (showing ${JSON.stringify(said())})`, 60000);
  // The long reply keeps to a few rows under the orb; the whole text is its tooltip.
  const reply = $$('#voice .voice-line').find((n) => n.textContent.startsWith('Assistant:'));
  if (!(reply.scrollHeight > reply.clientHeight && reply.title.endsWith('a dented tin.'))) {
    throw new Error(`the long reply is not kept short (${reply.clientHeight} of ${reply.scrollHeight} px)`);
  }
  await act({ do: 'point' });
  await checkpoint('typed');

  // A turn the assistant's webhook fails says why, under the conversation.
  await realClick($('#voice input.voice-turn'));
  await realType('Break it');
  await realKey('Return');
  await until(() => $('#voice .voice-error')
    && $('#voice .voice-error').textContent === 'Vendrel webhook returned HTTP 500.', 'the failed turn\'s sentence');
  await act({ do: 'point' });
  await checkpoint('failed-turn');

  // A half-typed turn stays in the box while the focus moves on and the
  // control redraws around it.
  await realClick($('#voice input.voice-turn'));
  await realType('draft');
  await realKey('Tab');
  if (document.activeElement.textContent !== 'End the session') {
    throw new Error(`Tab went to "${document.activeElement.textContent}"`);
  }
  await checkpoint('drafted');  // the service drops the call now

  const tryAgain = () => $$('#voice button').find((b) => b.textContent === 'Try again');
  await until(() => voice().textContent.includes('The voice connection was lost. Try again.') && tryAgain(),
    'the lost call', 30000);
  if ($('#voice input.voice-turn').value !== 'draft') throw new Error('the half-typed turn was lost');
  await checkpoint('lost');

  // "Try again", clicked near its corner, starts a new session.
  await realClick(tryAgain(), 3, 3);
  await until(() => talk() && ['Listening', 'Speaking'].includes(talk().textContent.trim()), 'the new session', 60000);
});
