// Keeps the user's order between keys and pointer presses. The web view hands
// the page one key at a time, each once the page has handled the one before,
// while pointer events travel on their own: on a busy machine a click can
// overtake keys still on their way, take the focus, and the keys then land on
// the button. The host tells the page how many keys it has handed to the web
// view, as each is pressed (`handed`); the page counts the keys it receives.
// A press of the main button that comes while keys are on their way is held,
// with the rest of its click, until they are in, then played again on the
// element it was aimed at, focus included. With no key on its way a press
// goes through untouched.
//
// A loaded machine may take seconds to bring the keys, so the hold lasts as
// long as they keep coming. Once none has come for QUIET_MS (from the press,
// or from the last key that came while it was held) the page asks the window
// (`ask`), which answers (`answered`) behind every key it has passed on to
// the page by then: an answer with no key before it means the rest will not
// come. A window slow to answer is a window slow to pass keys on; the press
// waits for it, CEILING_MS after the press at the latest.

const QUIET_MS = 1000;
const CEILING_MS = 15000;
const POINTER = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'dblclick'];
const PRESSES = new Set(['pointerdown', 'mousedown']);
const MOUSE_INIT = ['screenX', 'screenY', 'clientX', 'clientY', 'ctrlKey', 'shiftKey', 'altKey', 'metaKey', 'button',
  'buttons', 'detail', 'relatedTarget'];
const POINTER_INIT = ['pointerId', 'width', 'height', 'pressure', 'tangentialPressure', 'tiltX', 'tiltY', 'twist',
  'pointerType', 'isPrimary'];
// What a press gives the focus to: the nearest of these around its target.
const FOCUSABLE = 'input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), '
  + 'a[href], [tabindex], [contenteditable]:not([contenteditable="false"])';
const TEXT_TYPES = new Set(['text', 'search', 'url', 'tel', 'password']);

// root: where the events are watched (the window). isUserInput tells the
// user's own events from those a script made; hasFocus, whether the page has
// the focus; log takes a line for the host; ask asks the window whether keys
// are still on their way (without it, a quiet time ends the hold).
export function createKeyOrder(root, options = {}) {
  const doc = root.document || root.ownerDocument;
  const win = doc.defaultView;
  const { quietMs = QUIET_MS, ceilingMs = CEILING_MS, isUserInput = (e) => e.isTrusted, hasFocus = () => doc.hasFocus(),
    log = () => {}, ask = null } = options;
  let handed = null; // keys handed to the web view, by the host's count
  let seen = null; // the host's count of the last key that arrived
  let held = null; // the first press held: { until, since, events (its own and those after it), timer, asking }
  let asked = 0; // questions to the window, and its answers
  let answers = 0;
  const replays = new WeakSet();

  // Every key handed over before the count has arrived: the held press goes on.
  function caughtUp() {
    if (held && seen >= held.until) setTimeout(() => { if (held && seen >= held.until) release(false); }, 0);
  }

  // The held press waits on while its keys keep coming.
  function holdOn() {
    clearTimeout(held.timer);
    held.asking = false;
    const left = held.since + ceilingMs - performance.now();
    if (ask && left > quietMs) held.timer = setTimeout(quiet, quietMs);
    else held.timer = setTimeout(() => release(true), Math.max(0, Math.min(quietMs, left)));
  }

  // No key for a while: is one still on its way?
  function quiet() {
    held.asking = true;
    held.timer = setTimeout(() => release(true), Math.max(0, held.since + ceilingMs - performance.now()));
    asked += 1;
    ask();
  }

  root.addEventListener('keydown', (e) => {
    if (!isUserInput(e) || seen === null) return;
    // A key pressed after the held press, come before its release: the press
    // goes first, and the key goes where it put the focus (the web view gives
    // the key's character to what has the focus after its keydown).
    if (held && seen >= held.until) release(false);
    if (seen < handed) seen += 1;
    if (held) holdOn();
    caughtUp(); // after this key's own work (its character goes in after keydown)
  }, true);
  // Keys that may never arrive: an input method (a compose or dead key) may
  // take keys and give their text as a composition; keys pressed while the
  // page had no focus may be kept from it. The count starts again when the
  // composition comes, or the focus comes back.
  function startAgain(e) {
    if (!isUserInput(e) || handed === null) return;
    seen = handed;
    caughtUp();
  }
  for (const type of ['compositionstart', 'compositionupdate', 'compositionend']) {
    root.addEventListener(type, startAgain, true);
  }
  win.addEventListener('focus', (e) => { if (e.target === win) startAgain(e); }, true);

  function onPointer(e) {
    if (replays.has(e) || !isUserInput(e)) return;
    const press = PRESSES.has(e.type) && e.button === 0;
    if (!held) {
      // A press of another button (a menu, a paste) goes its own way.
      if (!press || seen === null || seen >= handed) return;
      hold([]);
    }
    // A press that comes while one is held waits behind it, and then for the
    // keys pressed before it.
    held.events.push(Object.assign(record(e), press && { until: handed, since: performance.now() }));
    e.stopImmediatePropagation();
    // The press's own work (the focus, a selection), the click's (a box
    // ticked, a link followed) wait for the replay. A cancelled pointerdown
    // would drop the mouse events that follow it, so it is only stopped.
    if (e.type !== 'pointerdown' && e.cancelable) e.preventDefault();
  }
  for (const type of POINTER) root.addEventListener(type, onPointer, true);

  function record(e) {
    const init = { bubbles: e.bubbles, cancelable: e.cancelable, composed: e.composed, view: e.view };
    const fields = typeof PointerEvent !== 'undefined' && e instanceof PointerEvent
      ? [...MOUSE_INIT, ...POINTER_INIT] : MOUSE_INIT;
    for (const f of fields) init[f] = e[f];
    return { type: e.type, target: e.target, init, Made: e.constructor };
  }

  // Holds the events from the first press on (none yet: the one coming).
  function hold(events) {
    const first = events[0] || { until: handed, since: performance.now() };
    held = { until: first.until, since: first.since, events, timer: 0, asking: false };
    holdOn();
  }

  function release(timedOut) {
    if (!held) return;
    const { events, timer, since } = held;
    held = null;
    clearTimeout(timer);
    if (timedOut) {
      // Keys counted that never came (or came far too late): start again.
      log(`keys: a press waited ${Math.round(performance.now() - since)} ms for ${handed - seen} key(s) that did not come`);
      seen = handed;
    }
    // A later press still waiting for its keys is held again, with what follows it.
    const later = events.findIndex((r, i) => i > 0 && r.until > seen);
    if (later > 0) hold(events.splice(later));
    let mouseDropped = false;
    for (const r of events) {
      // A target that went meanwhile: the press acts on what is at its place now.
      const node = r.target && r.target.isConnected ? r.target
        : doc.elementFromPoint(r.init.clientX, r.init.clientY);
      if (!node) continue;
      if (mouseDropped && (r.type === 'mousedown' || r.type === 'mouseup')) continue;
      const copy = new r.Made(r.type, r.init);
      replays.add(copy);
      const go = node.dispatchEvent(copy);
      if (r.type === 'pointerdown' && !go) mouseDropped = true;
      if (r.type === 'mousedown' && go) focusFrom(node);
    }
  }

  // What a press does to the focus: the focusable element around the target
  // takes it (the caret at the end of a text), else the focus leaves.
  function focusFrom(node) {
    const target = node instanceof Element ? node.closest(FOCUSABLE) : null;
    const active = doc.activeElement;
    if (!target) {
      if (active && active !== doc.body) active.blur();
      return;
    }
    if (target === active) return;
    target.focus({ preventScroll: true });
    const text = target instanceof HTMLTextAreaElement
      || (target instanceof HTMLInputElement && TEXT_TYPES.has(target.type));
    if (text && doc.activeElement === target) target.setSelectionRange(target.value.length, target.value.length);
  }

  return {
    // The window's answer to the last question: every key it had passed on
    // to the page when the question came has arrived.
    answered() {
      answers += 1;
      if (held && held.asking && answers >= asked) release(true);
    },
    // The host's count of the keys handed to the web view so far. The key it
    // counts last has not arrived yet: it is handed over after this count.
    handed(count) {
      if (!Number.isSafeInteger(count) || count < 0) return;
      if (seen === null || seen >= count || count < handed) seen = count - 1;
      handed = count;
      // Without the focus (it went on to the window's title bar, say) the
      // page may never see the key; no field of the page takes it either.
      if (!hasFocus()) seen = count;
    },
  };
}
