// The page's look: the "style" and "tint" settings become attributes on the
// root element that the style sheet keys its colours and surfaces on.

import { styleOf, tintOf } from './settings_model.js';

// Applies the look and returns the tint's colour as [r, g, b] for the orb.
export function applyLook(settings) {
  const root = document.documentElement;
  root.dataset.style = styleOf(settings);
  root.dataset.tint = tintOf(settings);
  const rgb = getComputedStyle(root).getPropertyValue('--accent-rgb').split(',').map((x) => Number(x.trim()));
  return rgb.length === 3 && rgb.every(Number.isFinite) ? rgb : null;
}
