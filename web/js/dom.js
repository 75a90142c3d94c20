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
