// Injected into a copy of the page for the typing benchmark: puts the focus
// in the assistant's typing field and logs, for every character that reaches
// it, when its key event was made (the event's time stamp) and when the field
// held it (the input handler), both in milliseconds since 1970:
// "page: bench key <length> <event ms> <field ms>". It also logs every time
// the page's own main thread was held up for more than 50 ms (a 10 ms timer
// came late): "page: bench page stall <ms> at <ms since 1970>".
const post = (msg) => window.webkit?.messageHandlers?.host?.postMessage({ cmd: 'log', msg });
const since1970 = (t) => (performance.timeOrigin + t).toFixed(1);

const start = setInterval(() => {
  const field = document.querySelector('.voice-turn');
  if (!field || document.body.classList.contains('screen-open') || !document.querySelector('.panel')) return;
  clearInterval(start);
  field.addEventListener('input', (e) => {
    post(`bench key ${field.value.length} ${since1970(e.timeStamp)} ${since1970(performance.now())}`);
  });
  field.addEventListener('blur', () => post('bench typing field lost the focus'));
  field.focus();
  post('bench typing ready');
}, 200);

let due = performance.now() + 10;
setInterval(() => {
  const now = performance.now();
  if (now - due > 50) post(`bench page stall ${(now - due).toFixed(0)} at ${since1970(now)}`);
  due = now + 10;
}, 10);
