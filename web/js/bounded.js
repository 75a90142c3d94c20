// Lists in panels draw at most MAX_ROWS rows; the rest is counted in one
// "and N more" line, so a data file with 90,000 items cannot freeze the page.

import { el } from './dom.js';

export const MAX_ROWS = 200;

export function firstRows(items, max = MAX_ROWS) {
  return items.length > max ? items.slice(0, max) : items;
}

export function moreText(total, max = MAX_ROWS) {
  return total > max ? `and ${total - max} more` : '';
}

// Appends the "and N more" line to a list when it was cut.
export function addMore(parent, items, tag = 'li', max = MAX_ROWS) {
  const text = moreText(items.length, max);
  if (text) parent.appendChild(el(tag, 'more-line', text));
}
