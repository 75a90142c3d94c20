// The checklist panel: groups of items that tick done and back. A tick names
// the item by its place (group and item index) and its title, so the host
// refuses it when the file changed under the page.

import { button, el } from './dom.js';
import { isObject } from './state.js';
import { taskState } from './board_view.js';
import { addMore, MAX_ROWS } from './bounded.js';

const str = (v) => (typeof v === 'string' ? v : '');
const objects = (v) => (Array.isArray(v) ? v.filter(isObject) : []);

// The title the host compares: the heading, else the text.
export function itemTitle(item) {
  return typeof item.heading === 'string' ? item.heading : str(item.text);
}

export function checklistView(body, doc, ctx) {
  const groups = isObject(doc) && Array.isArray(doc.groups) ? doc.groups : [];
  if (isObject(doc) && str(doc.title)) body.appendChild(el('div', 'panel-subtitle', doc.title));
  let done = 0;
  let total = 0;
  groups.forEach((g, gi) => {
    if (!isObject(g)) return;
    const items = Array.isArray(g.items) ? g.items : [];
    body.appendChild(el('div', 'group-label', str(g.label) || str(g.id)));
    const ul = el('ul', 'check-list');
    items.forEach((it, ii) => {
      if (!isObject(it)) return;
      const st = taskState(it.status);
      total += 1;
      if (st === 'done') done += 1;
      if (ii >= MAX_ROWS) return;  // counted, not drawn
      const li = el('li', st === 'done' ? 'done' : st === 'doing' ? 'doing' : '');
      const title = itemTitle(it);
      const tick = button(st === 'done' ? 'Mark not done' : 'Mark done', `tick small mark-${st}`, () => {
        ctx.send({ cmd: 'projectTick', source: 'kp-checklist', gi, ii, title, done: st !== 'done' });
      });
      const main = el('div', 'check-main');
      main.appendChild(el('span', 'check-text', title));
      if (str(it.notes)) main.appendChild(el('span', 'note', it.notes));
      li.append(tick, main);
      ul.appendChild(li);
    });
    addMore(ul, items);
    body.appendChild(ul);
  });
  if (!objects(groups).length) body.appendChild(el('p', 'panel-empty', 'Nothing on the checklist'));
  return total ? `${done}/${total}` : '';
}
