// Small DOM helpers. Every text goes in through textContent, so nothing from
// the host or the data folder is ever parsed as markup.

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

export function setText(node, text) {
  const value = text === undefined || text === null ? '' : String(text);
  if (node.textContent !== value) node.textContent = value;
}

// A bar whose filled share (0..1) is carried by a CSS custom property, so the
// strict style policy (no inline style attributes) is kept.
export function setShare(node, share) {
  const clamped = Math.max(0, Math.min(1, Number(share) || 0));
  node.style.setProperty('--share', String(clamped));
}

// The tooltip of a control, drawn by the page itself (tooltip.js), so it
// sits under any sheet opened over the page and goes when the control does.
export function tip(node, text) {
  node.dataset.tip = text;
}

// A button with a text label (or an icon and a label for assistive tech).
export function button(label, className, onClick, { icon, title } = {}) {
  const b = el('button', className);
  b.type = 'button';
  if (icon) {
    b.appendChild(icon);
    b.setAttribute('aria-label', label);
    tip(b, title || label);
  } else {
    b.textContent = label;
    if (title) tip(b, title);
  }
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

// The text each field was drawn with, or last saved: a field holding other
// text holds the user's unsaved typing.
const drawn = new WeakMap();

export function drawnValue(field) {
  return drawn.has(field) ? drawn.get(field) : field.defaultValue;
}

export function markSaved(field) {
  drawn.set(field, field.value);
}

export function input(className, { value = '', placeholder = '', type = 'text', label } = {}) {
  const i = el('input', className);
  i.type = type;
  i.value = value;
  drawn.set(i, i.value);
  if (placeholder) i.placeholder = placeholder;
  if (label) i.setAttribute('aria-label', label);
  i.spellcheck = false;
  i.autocomplete = 'off';
  return i;
}

// True while the user types into a field inside the node: redrawing it then
// would throw the typing away. A read-only field takes no typing.
export function typingIn(node) {
  const a = document.activeElement;
  if (!a || !node.contains(a) || a.readOnly === true) return false;
  return a.tagName === 'TEXTAREA' || a.tagName === 'SELECT'
    || (a.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'range'].includes(a.type));
}

// Scrolls the node's scrolling ancestors (a panel's list, the grid) by as
// little as brings the node whole into view; the page itself never scrolls.
export function reveal(node) {
  for (let box = node.parentElement; box && box !== document.body; box = box.parentElement) {
    const overflow = getComputedStyle(box).overflowY;
    if ((overflow !== 'auto' && overflow !== 'scroll') || box.scrollHeight <= box.clientHeight) continue;
    const view = box.getBoundingClientRect();
    const r = node.getBoundingClientRect();
    const top = view.top + box.clientTop;
    const bottom = top + box.clientHeight;
    if (r.bottom > bottom) box.scrollTop += Math.min(r.bottom - bottom, r.top - top);
    else if (r.top < top) box.scrollTop -= top - r.top;
  }
}
