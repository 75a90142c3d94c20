// Tooltips of the page's controls (those with data-tip), drawn by the page:
// shown a moment after the pointer comes to rest on a control, above it, and
// gone as soon as the pointer leaves it, a button is pressed, a key typed or
// anything scrolls. A sheet opened over the page covers them, and a control
// under a sheet shows none.

import { el, setText } from './dom.js';

const DELAY_MS = 600;
const MARGIN = 6;

export function watchTips(doc = document) {
  const box = el('div', 'tip');
  box.setAttribute('role', 'tooltip');
  box.hidden = true;
  doc.body.appendChild(box);
  let target = null;
  let timer = 0;

  const hide = () => {
    clearTimeout(timer);
    timer = 0;
    target = null;
    box.hidden = true;
  };

  function show(node) {
    timer = 0;
    const r = node.getBoundingClientRect();
    const top = node.isConnected && doc.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!top || !node.contains(top)) {
      hide();
      return;
    }
    setText(box, node.dataset.tip);
    box.hidden = false;
    const b = box.getBoundingClientRect();
    const x = Math.max(MARGIN, Math.min(innerWidth - b.width - MARGIN, r.left + r.width / 2 - b.width / 2));
    const above = r.top - b.height - MARGIN;
    const y = above >= MARGIN ? above : Math.min(innerHeight - b.height - MARGIN, r.bottom + MARGIN);
    box.style.setProperty('--tip-x', `${Math.round(x)}px`);
    box.style.setProperty('--tip-y', `${Math.round(y)}px`);
  }

  doc.addEventListener('pointerover', (e) => {
    const node = e.target instanceof Element ? e.target.closest('[data-tip]') : null;
    if (node === target) return;
    hide();
    if (!node || !node.dataset.tip) return;
    target = node;
    timer = setTimeout(() => show(node), DELAY_MS);
  });
  doc.addEventListener('pointerout', (e) => {
    if (!e.relatedTarget) hide(); // the pointer left the window
  });
  for (const type of ['pointerdown', 'keydown', 'wheel']) doc.addEventListener(type, hide, true);
  doc.addEventListener('scroll', hide, { capture: true, passive: true });
  return { hide };
}
