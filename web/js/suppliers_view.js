// The quote-request suppliers: their stages, a way to remove one, and the
// undo of the latest removal (the file keeps removed suppliers for it).

import { button, el } from './dom.js';
import { icon } from './icons.js';
import { isObject } from './state.js';
import { addMore, firstRows } from './bounded.js';

const str = (v) => (typeof v === 'string' ? v : '');
const objects = (v) => (Array.isArray(v) ? v.filter(isObject) : []);

const STAGES = [['nda', 'NDA'], ['rfq', 'RFQ'], ['quote', 'Quote']];

// The latest removed supplier that is not back in the list, or null.
export function lastRemoved(doc) {
  if (!isObject(doc)) return null;
  const listed = new Set(objects(doc.suppliers).map((s) => s.id));
  const deleted = objects(doc.deleted);
  for (let i = deleted.length - 1; i >= 0; i--) {
    const s = deleted[i].supplier;
    if (isObject(s) && typeof s.id === 'string' && s.id.trim() !== '' && !listed.has(s.id)) {
      return { id: s.id, name: str(s.name) || s.id };
    }
  }
  return null;
}

function tag(text, extra) {
  return el('span', extra ? `tag ${extra}` : 'tag', text);
}

export function suppliersView(body, doc, ctx) {
  const list = objects(isObject(doc) ? (Array.isArray(doc.suppliers) ? doc.suppliers : doc.items) : null);
  const undo = lastRemoved(doc);
  if (undo) {
    const bar = el('div', 'undo-bar');
    bar.append(el('span', '', `Removed ${undo.name}`),
      button('Undo', 'chip', () => ctx.send({ cmd: 'supplierRestore', id: undo.id })));
    body.appendChild(bar);
  }
  if (!list.length) {
    body.appendChild(el('p', 'panel-empty', 'No suppliers yet'));
    return '';
  }
  const ul = el('ul', 'supplier-list');
  for (const s of firstRows(list)) {
    const li = el('li', 'supplier');
    const head = el('div', 'supplier-head');
    const name = str(s.name) || str(s.id);
    head.appendChild(el('span', 'supplier-name', name));
    if (str(s.for)) head.appendChild(el('span', 'supplier-for', s.for));
    if (typeof s.id === 'string' && s.id.trim() !== '') {
      head.appendChild(button(`Remove ${name}`, 'icon-btn small hover-tool',
        () => ctx.send({ cmd: 'supplierDelete', id: s.id, name }), { icon: icon('trash') }));
    }
    li.appendChild(head);
    const stages = el('div', 'stages');
    if (isObject(s.stages)) {
      for (const [key, label] of STAGES) {
        const st = isObject(s.stages[key]) ? str(s.stages[key].state) : '';
        stages.appendChild(tag(label, st === 'done' ? 'stage-done' : 'stage-open'));
      }
    } else {
      if (str(s.quote)) stages.appendChild(tag(`Quote ${s.quote}`));
      if (str(s.nnn)) stages.appendChild(tag(`NNN ${s.nnn}`));
    }
    if (stages.childElementCount) li.appendChild(stages);
    const next = str(s.nextAction) || str(s.notes) || str(s.note);
    if (next) li.appendChild(el('div', 'note', next));
    ul.appendChild(li);
  }
  addMore(ul, list);
  body.appendChild(ul);
  return `${list.length}`;
}
