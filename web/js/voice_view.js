// The talk control under the orb: one tap starts or ends the voice session
// (or, with Shift, Alt, the voice integration off or a companion call live,
// the companion app's call). While a session runs it shows what was heard and
// said, takes a typed turn, can say the last reply again and can end the
// session; a typed turn also works without a session. After a failed start
// it offers to start the session again.

import { button, clear, el, input } from './dom.js';
import { icon } from './icons.js';
import { isObject } from './state.js';
import { settingsLink } from './settings_model.js';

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

// A sentence with the settings section it names as a link that opens it.
function sentence(text, className, openSettings) {
  const node = el('div', className);
  const link = settingsLink(text);
  if (!link || !openSettings) {
    node.textContent = text;
    return node;
  }
  node.append(link.before, button(link.link, 'voice-link', () => openSettings(link.section)), link.after);
  return node;
}

// The note sits in the header's free middle, right of the clock, the weather
// and a logo and left of the figures, as wide as that gap allows up to its
// own width. Where the gap is too narrow it hangs under the typing field.
function placeNote(note) {
  const header = note.closest('.top');
  const stats = header && header.querySelector('#stats');
  if (!stats) return;
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  let from = header.getBoundingClientRect().left;
  for (const node of header.querySelectorAll('#clock, #weather, #logo')) {
    const r = node.getBoundingClientRect();
    if (!node.hidden && r.width > 0) from = Math.max(from, r.right);
  }
  const room = stats.getBoundingClientRect().left - from - 2 * rem;
  const fits = room >= 11 * rem;
  note.classList.toggle('under', !fits);
  note.style.setProperty('--note-width', `${fits ? Math.min(room, 15 * rem) : 15 * rem}px`);
}

export function createVoice(root, { send, openSettings }) {
  // The typed-turn box lives across renders, so a reply arriving while it has
  // the focus shows at once and what is being typed is kept. During a call
  // it keeps its place, unseen, so nothing around it moves.
  const turn = input('input voice-turn', { placeholder: 'Type instead…', label: 'Type to your assistant' });
  // The question last sent: put back in the box when it could not be asked.
  let asked = null;
  let retrying = false;
  turn.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || turn.value.trim() === '') return;
    e.preventDefault();
    asked = turn.value;
    send({ cmd: 'voiceTurn', text: turn.value.trim() });
    turn.value = '';
  });
  // What goes with the control (the conversation, a sentence, its buttons)
  // shows in a note beside it, outside the header's flow.
  const note = el('div', 'voice-note');
  note.setAttribute('role', 'status');
  // A new window size or a wider weather moves the gap the note sits in.
  const header = root.closest('.top');
  if (header && typeof ResizeObserver === 'function') {
    const watch = new ResizeObserver(() => { if (note.isConnected) placeNote(note); });
    for (const node of [header, header.querySelector('#weather')]) if (node) watch.observe(node);
  }
  let last = [null, 'idle'];
  function render(voice, call) {
    last = [voice, call];
    for (const node of [...root.childNodes]) if (node !== turn && node !== note) node.remove();
    const t = talkState(voice, call);
    const v = isObject(voice) ? voice : {};
    if (asked !== null) {
      // Outside a session, a question that could not be asked goes back in
      // the box, to send again once mended (an answer that came but could
      // not be spoken is no such case).
      const failed = typeof v.error === 'string' && v.error !== '' && v.phase !== 'thinking';
      if (failed && v.active !== true && t.error === '' && turn.value === '') turn.value = asked;
      if (failed || v.phase === 'speaking' || v.active === true) asked = null;
    }
    root.classList.toggle('live', t.live);
    const talk = button(t.label, 'talk', (e) => {
      send({ cmd: 'voiceSessionToggle', altKey: e.altKey, shiftKey: e.shiftKey });
    }, { title: 'Talk to your assistant. Shift-click calls it in the companion app.' });
    talk.prepend(icon('mic'));
    talk.setAttribute('aria-pressed', String(t.live));
    root.insertBefore(talk, root.firstChild);
    if (turn.parentNode !== root) root.append(turn);
    const calling = Boolean(CALL_LABELS[call]);
    turn.classList.toggle('unseen', calling);
    turn.disabled = calling;

    clear(note);
    const lines = transcriptLines(voice);
    for (const line of lines) {
      const row = el('div', 'voice-line');
      row.title = line.text;
      row.append(el('span', 'voice-who', `${line.who}: `), el('span', 'voice-said', line.text));
      note.append(row);
    }
    if (retrying) {
      note.append(el('div', 'voice-detail', 'Trying again…'));
    } else if (t.detail && lines.length === 0) {
      note.append(sentence(t.detail, 'voice-detail', openSettings));
    }
    if (t.error) note.append(sentence(t.error, 'voice-detail voice-error', openSettings));
    const chips = el('div', 'voice-chips');
    const active = v.active === true;
    if (!calling) {
      if (active) chips.append(button('End the session', 'chip', () => send({ cmd: 'voiceSessionStop' })));
      if (t.repeat) chips.append(button('Say it again', 'chip', () => send({ cmd: 'voiceSpeak', text: t.repeat })));
    }
    // A start that failed for a setting is mended in the settings the
    // sentence opens; trying again then would only say it again.
    if (t.retry && !settingsLink(t.detail) && !retrying) {
      chips.append(button('Try again', 'chip', () => {
        retrying = true;
        render(...last);
        send({ cmd: 'voiceSessionStart' });
      }));
    }
    if (chips.childNodes.length) note.append(chips);
    if (note.childNodes.length) {
      root.append(note);
      placeNote(note);
    } else {
      note.remove();
    }
  }
  return {
    render(voice, call) {
      retrying = false;
      render(voice, call);
    },
  };
}
