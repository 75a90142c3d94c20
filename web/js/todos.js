// How a to-do item reads: its status, its box and whether it counts as urgent.
// The same rules the host and the voice assistant use, so every reader marks
// the same items urgent.

export const BOXES = ['do-first', 'schedule', 'delegate', 'park'];

export function statusOf(item) {
  return typeof item.status === 'string' ? item.status.toLowerCase() : 'open';
}

export function boxOf(item) {
  if (typeof item.box === 'string' && BOXES.includes(item.box)) return item.box;
  return item.urgent === true && statusOf(item) !== 'done' ? 'do-first' : 'schedule';
}

export function isUrgent(item, matrix) {
  const status = statusOf(item);
  if (matrix) return status === 'open' && boxOf(item) === 'do-first';
  return item.urgent === true && status !== 'done';
}

// The to-do panel is in matrix layout only when settings.panelOpts.todos.layout
// is exactly "matrix".
export function matrixOn(settings) {
  const opts = settings && settings.panelOpts;
  const todos = opts && typeof opts === 'object' ? opts.todos : undefined;
  return Boolean(todos && typeof todos === 'object' && todos.layout === 'matrix');
}

// The items of a to-do document that can be shown: objects only, in file order.
export function itemsOf(doc) {
  if (!doc || typeof doc !== 'object' || !Array.isArray(doc.items)) return [];
  return doc.items.filter((it) => it !== null && typeof it === 'object' && !Array.isArray(it));
}

export function describe(item, matrix) {
  const status = statusOf(item);
  return {
    text: typeof item.text === 'string' ? item.text : '',
    done: status === 'done',
    urgent: isUrgent(item, matrix),
    waiting: status !== 'done' && status !== 'open' ? status : '',
    venture: typeof item.venture === 'string' ? item.venture : '',
    owner: typeof item.owner === 'string' ? item.owner : '',
  };
}
