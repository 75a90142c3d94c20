// The talk control under the orb: one tap starts or ends the voice session
// (or, with Shift, Alt, the voice integration off or a companion call live,
// the companion app's call). While a session runs it shows what was heard and
// said, takes a typed turn, can say the last reply again and can end the
// session; a typed turn also works without a session. After a failed start
// it offers to start the session again.

import { button, el, input } from './dom.js';
import { icon } from './icons.js';
import { isObject } from './state.js';

const CALL_LABELS = { connecting: 'Calling…', incall: 'End call', ending: 'Ending…' };
const PHASES = { listening: 'Listening', thinking: 'Thinking', speaking: 'Speaking', connecting: 'Connecting' };

// {label, live, detail, repeat, retry, error} for the control, from the voice
// state and call state: repeat is the assistant's last reply (to say again),
// retry whether the session failed to start, error what went wrong during a
// session (a typed turn or a reply that failed), shown under the conversation.
export function talkState(voice, call) {
  const idle = { label: 'Talk', live: false, detail: '', repeat: '', retry: false, error: '' };
  if (CALL_LABELS[call]) return { ...idle, label: CALL_LABELS[call], live: call === 'incall' };
  const v = isObject(voice) ? voice : {};
  const str = (x) => (typeof x === 'string' ? x : '');
  if (v.active === true) {
    const phase = str(v.phase);
    return { ...idle, label: PHASES[phase] || 'Talking', live: true, detail: str(v.reply) || str(v.transcript),
      repeat: str(v.reply), error: str(v.error) };
  }
  if (str(v.phase) === 'error' && str(v.error)) return { ...idle, detail: v.error, retry: true };
  // A typed turn outside a call: waiting for its reply, then speaking it.
  if (str(v.phase) === 'thinking' || str(v.phase) === 'speaking') {
    return { ...idle, label: PHASES[v.phase], detail: str(v.reply) || str(v.transcript), repeat: str(v.reply) };
  }
  // An answer that could not be spoken still shows, with why it was not heard.
  if (unspoken(v)) return { ...idle, detail: v.reply, error: v.error };
  if (str(v.error)) return { ...idle, detail: v.error };
  return idle;
}

// A typed turn's answer outside a session that could not be spoken (no
// voice key, the voice service failing).
function unspoken(v) {
  return v.active !== true && v.phase === 'idle' && typeof v.reply === 'string' && v.reply !== ''
    && typeof v.error === 'string' && v.error !== '';
}

// The conversation so far as [{who, text}]: the user's last words and the
// assistant's last reply, while a session runs or a typed turn is answered,
// and after an answer that could not be spoken.
export function transcriptLines(voice) {
  const v = isObject(voice) ? voice : {};
  const busy = v.active === true || v.phase === 'thinking' || v.phase === 'speaking' || unspoken(v);
  if (!busy) return [];
  const lines = [];
  if (typeof v.transcript === 'string' && v.transcript) lines.push({ who: 'You', text: v.transcript });
  if (typeof v.reply === 'string' && v.reply) lines.push({ who: 'Assistant', text: v.reply });
  return lines;
}

export function createVoice(root, { send }) {
  // The typed-turn box lives across renders, so a reply arriving while it has
  // the focus shows at once and what is being typed is kept.
  const turn = input('input voice-turn', { placeholder: 'Type instead…', label: 'Type to your assistant' });
  turn.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || turn.value.trim() === '') return;
    e.preventDefault();
    send({ cmd: 'voiceTurn', text: turn.value.trim() });
    turn.value = '';
  });
  return {
    render(voice, call) {
      for (const node of [...root.childNodes]) if (node !== turn) node.remove();
      const before = (node) => root.insertBefore(node, turn.parentNode === root ? turn : null);
      const t = talkState(voice, call);
      root.classList.toggle('live', t.live);
      const talk = button(t.label, 'talk', (e) => {
        send({ cmd: 'voiceSessionToggle', altKey: e.altKey, shiftKey: e.shiftKey });
      }, { title: 'Talk to your assistant. Shift-click calls it in the companion app.' });
      talk.prepend(icon('mic'));
      talk.setAttribute('aria-pressed', String(t.live));
      before(talk);
      const lines = transcriptLines(voice);
      for (const line of lines) {
        const row = el('div', 'voice-line');
        row.title = line.text;
        row.append(el('span', 'voice-who', `${line.who}: `), el('span', 'voice-said', line.text));
        before(row);
      }
      if (t.detail && lines.length === 0) before(el('div', 'voice-detail', t.detail));
      if (t.error) before(el('div', 'voice-detail voice-error', t.error));
      const active = isObject(voice) && voice.active === true;
      const typing = !CALL_LABELS[call];
      if (typing) {
        if (t.repeat) before(button('Say it again', 'chip', () => send({ cmd: 'voiceSpeak', text: t.repeat })));
        if (turn.parentNode !== root) root.append(turn);
        if (active) root.append(button('End the session', 'chip', () => send({ cmd: 'voiceSessionStop' })));
      } else {
        turn.remove();
      }
      if (t.retry) root.append(button('Try again', 'chip', () => send({ cmd: 'voiceSessionStart' })));
    },
  };
}
