// Helpers that find and work the dashboard page's own controls, shared by
// the flows run against the stub host in a browser (tests/web/flows.js) and
// the drivers run inside the real program (drive.js). A wait gives up after
// the patience its side has set, unless told otherwise.

export const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });
export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => [...root.querySelectorAll(sel)];

let patience = 3000;
export function setPatience(ms) {
  patience = ms;
}

export async function until(fn, what, ms = patience, every = 15) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

export function byText(sel, text, root = document) {
  return $$(sel, root).find((n) => n.textContent.trim() === text || n.getAttribute('aria-label') === text);
}

export async function click(sel, text, root) {
  const node = await until(() => byText(sel, text, root), `"${text}"`);
  node.click();
  return node;
}

export function type(field, value) {
  field.focus();
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
}

export function press(node, key, opts = {}) {
  node.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...opts }));
}

// A drag of one element onto the top or bottom edge of another.
export function drag(from, onto, where = 'top') {
  const dt = new DataTransfer();
  from.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: dt }));
  const r = onto.getBoundingClientRect();
  const clientY = where === 'top' ? r.top + 2 : r.bottom - 2;
  const opts = { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.left + 5, clientY };
  onto.dispatchEvent(new DragEvent('dragover', opts));
  onto.dispatchEvent(new DragEvent('drop', opts));
  from.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: dt }));
}

export const panel = (key) => $(`[data-panel="${key}"]`);

export const todoRow = (text) => $$('[data-panel="todos"] li.todo')
  .find((li) => $('.todo-text', li) && $('.todo-text', li).textContent === text);

export async function openSettings(section) {
  $('#toolbar [aria-label="Settings"]').click();
  await click('.nav-btn', section);
}
