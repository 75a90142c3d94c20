// How a to-do item reads: its status, its box and whether it counts as urgent.
// The same rules the host and the voice assistant use, so every reader marks
// the same items urgent. Also the orderings the panel's drag and keyboard
// moves produce. Pure.

export const BOXES = ['do-first', 'schedule', 'delegate', 'park'];
export const BOX_TITLES = { 'do-first': 'Do first', schedule: 'Schedule', delegate: 'Delegate', park: 'Park' };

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

const str = (v) => (typeof v === 'string' ? v : '');

// The first to-do added since the ids in `known` were seen: one someone else
// (the assistant) wrote, or, while the page waits for one it added itself
// (`own`), the page's own too; none on the first look.
export function firstAdded(items, known, own = false) {
  if (!known) return '';
  const added = items.find((it) => typeof it.id === 'string' && it.id !== '' && !known.has(it.id)
    && (own || it.source !== 'dideruvod'));
  return added ? added.id : '';
}

export function describe(item, matrix) {
  const status = statusOf(item);
  return {
    id: str(item.id),
    text: str(item.text),
    notes: str(item.notes),
    done: status === 'done',
    urgent: isUrgent(item, matrix),
    flagged: item.urgent === true,
    waiting: status !== 'done' && status !== 'open' ? status : '',
    venture: str(item.venture),
    owner: str(item.owner),
    box: boxOf(item),
  };
}

// The ids in a new order after moving one id to a place (an index into the
// list without it). An id from elsewhere is inserted.
export function moveId(ids, id, toIndex) {
  const rest = ids.filter((x) => x !== id);
  const at = Math.max(0, Math.min(rest.length, toIndex));
  rest.splice(at, 0, id);
  return rest;
}

// The neighbour an item trades places with when moved one step up (-1) or
// down (+1) among the shown ids; null at either end.
export function neighbour(ids, id, step) {
  const i = ids.indexOf(id);
  const j = i + step;
  return i < 0 || j < 0 || j >= ids.length ? null : ids[j];
}

// Shown items grouped by matrix box, in file order within each box.
export function byBox(items) {
  const groups = Object.fromEntries(BOXES.map((b) => [b, []]));
  for (const it of items) groups[it.box].push(it);
  return groups;
}

// The command for an item dropped into a box at a place: the box and the
// order of the box's items with the dropped one in its new place.
export function placeCommand(boxIds, id, box, toIndex) {
  return { cmd: 'todoPlace', id, box, ids: moveId(boxIds, id, toIndex) };
}
