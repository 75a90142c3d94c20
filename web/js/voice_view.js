// The talk control under the orb: one tap starts or ends the voice session
// (or, with Shift, Alt, the voice integration off or a companion call live,
// the companion app's call). While a session runs it shows what was heard and
// said, takes a typed turn, can say the last reply again and can end the
// session; after a failed start it offers to start the session again.

import { button, clear, el, input } from './dom.js';
import { icon } from './icons.js';
import { isObject } from './state.js';

const CALL_LABELS = { connecting: 'Calling…', incall: 'End call', ending: 'Ending…' };
const PHASES = { listening: 'Listening', thinking: 'Thinking', speaking: 'Speaking', connecting: 'Connecting' };

// {label, live, detail, repeat, retry} for the control, from the voice state
// and call state: repeat is the assistant's last reply (to say again), retry
// whether the session failed to start.
export function talkState(voice, call) {
  const idle = { label: 'Talk', live: false, detail: '', repeat: '', retry: false };
  if (CALL_LABELS[call]) return { ...idle, label: CALL_LABELS[call], live: call === 'incall' };
  const v = isObject(voice) ? voice : {};
  const str = (x) => (typeof x === 'string' ? x : '');
  if (v.active === true) {
    const phase = str(v.phase);
    return { ...idle, label: PHASES[phase] || 'Talking', live: true, detail: str(v.reply) || str(v.transcript),
      repeat: str(v.reply) };
  }
  if (str(v.phase) === 'error' && str(v.error)) return { ...idle, detail: v.error, retry: true };
  return idle;
}

export function createVoice(root, { send }) {
  let typing = false;
  return {
    render(voice, call) {
      if (typing && root.contains(document.activeElement)) return;
      clear(root);
      const t = talkState(voice, call);
      root.classList.toggle('live', t.live);
      const talk = button(t.label, 'talk', (e) => {
        send({ cmd: 'voiceSessionToggle', altKey: e.altKey, shiftKey: e.shiftKey });
      }, { title: 'Talk to your assistant. Shift-click calls it in the companion app.' });
      talk.prepend(icon('mic'));
      talk.setAttribute('aria-pressed', String(t.live));
      root.appendChild(talk);
      if (t.detail) root.appendChild(el('div', 'voice-detail', t.detail));
      if (isObject(voice) && voice.active === true) {
        const turn = input('input voice-turn', { placeholder: 'Type instead…', label: 'Type to your assistant' });
        turn.addEventListener('focus', () => { typing = true; });
        turn.addEventListener('blur', () => { typing = false; });
        turn.addEventListener('keydown', (e) => {
          if (e.key !== 'Enter' || turn.value.trim() === '') return;
          e.preventDefault();
          send({ cmd: 'voiceTurn', text: turn.value.trim() });
          turn.value = '';
        });
        if (t.repeat) root.append(button('Say it again', 'chip', () => send({ cmd: 'voiceSpeak', text: t.repeat })));
        root.append(turn, button('End the session', 'chip', () => send({ cmd: 'voiceSessionStop' })));
      }
      if (t.retry) root.append(button('Try again', 'chip', () => send({ cmd: 'voiceSessionStart' })));
    },
  };
}
