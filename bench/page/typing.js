// Injected into a copy of the page for the typing benchmark: puts the focus
// in a text field and logs, for every character that reaches it, when its key
// event was made (the event's time stamp) and when the field held it (the
// input handler), both in milliseconds since 1970:
// "page: bench key <length> <event ms> <field ms>". It also logs every time
// the page's own main thread was held up for more than 50 ms (a 10 ms timer
// came late): "page: bench page stall <ms> at <ms since 1970>".
//
// The field: the assistant's typing field ('turn'), or the store address in
// Settings › Sales & ads ('settings'); the benchmark script sets WHERE.
const WHERE = 'turn';
const post = (msg) => window.webkit?.messageHandlers?.host?.postMessage({ cmd: 'log', msg });
const since1970 = (t) => (performance.timeOrigin + t).toFixed(1);
const LABEL = WHERE === 'settings' ? 'Store address' : 'Type to your assistant';
const isField = (n) => n instanceof HTMLInputElement && n.getAttribute('aria-label') === LABEL;

function field() {
  if (WHERE !== 'settings') return document.querySelector('.voice-turn');
  const found = document.querySelector(`#settings input[aria-label="${LABEL}"]`);
  if (found) return found;
  if (document.querySelector('#settings').hidden) document.querySelector('#toolbar [aria-label="Settings"]')?.click();
  [...document.querySelectorAll('#settings .nav-btn')].find((b) => b.textContent === 'Sales & ads')?.click();
  return null;
}

// The settings sheet may draw its fields again, so the field is found by its
// label at each event.
document.addEventListener('input', (e) => {
  if (isField(e.target)) post(`bench key ${e.target.value.length} ${since1970(e.timeStamp)} ${since1970(performance.now())}`);
}, true);
document.addEventListener('focusout', (e) => {
  if (isField(e.target) && !isField(e.relatedTarget)) post('bench typing field lost the focus');
}, true);

const start = setInterval(() => {
  if (document.body.classList.contains('screen-open') || !document.querySelector('.panel')) return;
  const f = field();
  if (!f) return;
  clearInterval(start);
  f.focus();
  post('bench typing ready');
}, 200);

let due = performance.now() + 10;
setInterval(() => {
  const now = performance.now();
  if (now - due > 50) post(`bench page stall ${(now - due).toFixed(0)} at ${since1970(now)}`);
  due = now + 10;
}, 10);
