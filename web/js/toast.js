// Short-lived notices from the host ("toast" messages).

import { el } from './dom.js';

const SHOW_MS = 4500;
const FADE_MS = 400;
const MAX_SHOWN = 3;

export function createToasts(root) {
  const dismiss = (node) => {
    if (!node.isConnected) return;
    node.classList.add('leaving');
    setTimeout(() => node.remove(), FADE_MS);
  };
  return {
    show(text) {
      const node = el('div', 'toast', text);
      node.setAttribute('role', 'status');
      root.appendChild(node);
      while (root.children.length > MAX_SHOWN) root.firstElementChild.remove();
      setTimeout(() => dismiss(node), SHOW_MS);
    },
  };
}
