// The to-do panel: a list, or the four-box matrix, with adding, ticking,
// marking urgent, editing, moving between boxes and reordering by drag or by
// keyboard (Alt+Up / Alt+Down trades places with the neighbour). Every change
// is a command to the host; the panel redraws from the file when the host
// answers with the new data.

import { button, el, input, reveal } from './dom.js';
import { icon } from './icons.js';
import * as todos from './todos.js';
import { addMore, firstRows } from './bounded.js';

function tag(text, extra) {
  return el('span', extra ? `tag ${extra}` : 'tag', text);
}

function field(labelText, control) {
  const label = el('label', 'field');
  label.appendChild(el('span', 'field-label', labelText));
  label.appendChild(control);
  return label;
}

function boxSelect(value) {
  const select = el('select', 'select');
  select.setAttribute('aria-label', 'Box');
  for (const b of todos.BOXES) {
    const o = el('option', '', todos.BOX_TITLES[b]);
    o.value = b;
    select.appendChild(o);
  }
  select.value = value;
  return select;
}

// The form for adding (item null) or editing one item.
function todoForm({ item, matrix, box, onSubmit, onCancel }) {
  const form = el('form', 'todo-form');
  const text = input('input', { value: item ? item.text : '', placeholder: 'What needs doing?', label: 'To-do' });
  const notes = el('textarea', 'input textarea');
  notes.value = item ? item.notes : '';
  notes.placeholder = 'Notes';
  notes.rows = 2;
  const venture = input('input', { value: item ? item.venture : '', placeholder: 'Category' });
  const owner = input('input', { value: item ? item.owner : '', placeholder: 'Who' });
  const grid = el('div', 'form-grid');
  grid.append(field('Category', venture), field('Owner', owner));
  let urgent = null;
  let boxChoice = null;
  if (matrix) {
    boxChoice = boxSelect(item ? item.box : box || 'schedule');
    grid.appendChild(field('Box', boxChoice));
  } else if (!item) {
    urgent = input('check', { type: 'checkbox' });
    const l = el('label', 'check-field');
    l.append(urgent, el('span', '', 'Urgent'));
    grid.appendChild(l);
  }
  const buttons = el('div', 'form-buttons');
  buttons.append(button('Cancel', 'btn btn-quiet', onCancel), el('button', 'btn btn-primary', item ? 'Save' : 'Add'));
  buttons.lastChild.type = 'submit';
  form.append(text, notes, grid, buttons);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (text.value.trim() === '') {
      text.focus();
      return;
    }
    onSubmit({
      text: text.value.trim(),
      notes: notes.value.trim(),
      venture: venture.value.trim(),
      owner: owner.value.trim(),
      urgent: urgent ? urgent.checked : false,
      box: boxChoice ? boxChoice.value : '',
    });
  });
  form.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onCancel();
    }
  });
  queueMicrotask(() => text.focus());
  return form;
}

export function todosView(body, doc, ctx) {
  const { ui, send, redraw } = ctx;
  const matrix = todos.matrixOn(ctx.settings);
  const raw = todos.itemsOf(doc);
  const items = raw.map((it) => todos.describe(it, matrix));
  // A to-do the assistant just wrote, or the one the user just added, is
  // scrolled into view.
  const arrived = todos.firstAdded(raw, ui.knownIds, ui.adds > 0);
  if (arrived && ui.adds > 0 && raw.some((it) => it.id === arrived && it.source === 'dideruvod')) ui.adds -= 1;
  ui.knownIds = new Set(raw.map((it) => it.id));
  const open = items.filter((it) => !it.done);
  const done = items.filter((it) => it.done);
  const urgentCount = open.filter((it) => it.urgent).length;
  // Done items, when shown, follow the open ones, under the line that shows them.
  const shownDone = ui.showDone ? done : [];

  ctx.actions.appendChild(button('Add a to-do', 'icon-btn', () => {
    ui.adding = matrix ? 'schedule' : 'list';
    ui.editing = null;
    redraw();
  }, { icon: icon('plus') }));

  const add = (box) => todoForm({
    matrix,
    box,
    onCancel: () => { ui.adding = null; redraw(); },
    onSubmit: (v) => {
      ui.adding = null;
      // In the matrix the box decides urgency; the flag follows it so the
      // list layout agrees later.
      const urgent = matrix ? v.box === 'do-first' : v.urgent;
      ui.adds = (ui.adds || 0) + 1;
      send({ cmd: 'todoAdd', text: v.text, notes: v.notes, venture: v.venture, urgent, box: v.box, owner: v.owner });
      redraw();
    },
  });

  const row = (it, groupIds, box) => {
    const li = el('li', 'todo');
    li.classList.toggle('done', it.done);
    li.classList.toggle('urgent', it.urgent);
    if (!it.id) li.classList.add('no-id');
    li.dataset.id = it.id;
    if (ui.editing === it.id && it.id) {
      li.classList.add('editing');
      li.appendChild(todoForm({
        item: it,
        matrix,
        onCancel: () => { ui.editing = null; redraw(); },
        onSubmit: (v) => {
          ui.editing = null;
          const cmd = { cmd: 'todoEdit', id: it.id, text: v.text, notes: v.notes, venture: v.venture, owner: v.owner };
          if (matrix) cmd.box = v.box;
          send(cmd);
          redraw();
        },
      }));
      return li;
    }
    const tick = button(it.done ? 'Reopen' : 'Mark done', `tick${it.done ? ' is-done' : ''}`,
      () => it.id && send({ cmd: 'todoAction', id: it.id, act: 'done' }));
    tick.disabled = !it.id;
    li.appendChild(tick);
    const main = el('div', 'todo-main');
    const textBtn = button(it.text || '(no text)', 'todo-text', () => {
      ui.expanded = ui.expanded === it.id ? null : it.id;
      ui.reveal = ui.expanded ? `open:${it.id}` : null;
      redraw();
    });
    textBtn.setAttribute('aria-expanded', String(ui.expanded === it.id));
    main.appendChild(textBtn);
    const tags = el('div', 'tags');
    if (it.urgent) tags.appendChild(tag('Urgent', 'tag-hot'));
    if (it.waiting) tags.appendChild(tag(it.waiting, 'tag-wait'));
    if (it.venture) tags.appendChild(tag(it.venture));
    if (it.owner) tags.appendChild(tag(it.owner, 'tag-owner'));
    if (tags.childElementCount) main.appendChild(tags);
    if (ui.expanded === it.id) {
      if (it.notes) main.appendChild(el('p', 'todo-notes', it.notes));
      const tools = el('div', 'todo-tools');
      if (!matrix && it.id) {
        tools.appendChild(button(it.flagged ? 'Not urgent' : 'Urgent', `chip${it.flagged ? ' chip-hot' : ''}`,
          () => send({ cmd: 'todoAction', id: it.id, act: 'urgent' })));
      }
      if (matrix && it.id) {
        for (const b of todos.BOXES) {
          if (b === it.box) continue;
          tools.appendChild(button(`→ ${todos.BOX_TITLES[b]}`, 'chip',
            () => send({ cmd: 'todoMove', id: it.id, box: b })));
        }
      }
      if (it.id) {
        tools.appendChild(button('Edit', 'chip', () => {
          ui.editing = it.id;
          ui.expanded = null;
          redraw();
        }));
      }
      main.appendChild(tools);
      if (ui.reveal === `open:${it.id}`) li.dataset.reveal = 'tools';
    }
    li.appendChild(main);

    if (it.id) {
      li.draggable = true;
      li.tabIndex = -1;
      li.addEventListener('dragstart', (e) => {
        e.dataTransfer.setData('text/plain', it.id);
        e.dataTransfer.effectAllowed = 'move';
        ui.dragId = it.id;
        ctx.setBusy(true);
        li.classList.add('dragging');
      });
      li.addEventListener('dragend', () => {
        ui.dragId = null;
        li.classList.remove('dragging');
        ctx.setBusy(false);
      });
      li.addEventListener('keydown', (e) => {
        if (!e.altKey || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return;
        const other = todos.neighbour(groupIds, it.id, e.key === 'ArrowUp' ? -1 : 1);
        e.preventDefault();
        if (other) {
          ui.focus = it.id;
          send({ cmd: 'todoSwap', a: it.id, b: other });
        }
      });
    }
    li.dataset.box = box || '';
    return li;
  };

  // Drop handling for one list (the whole list, or one box of the matrix).
  const dropTarget = (ul, groupIds, box) => {
    const indexAt = (e) => {
      const rows = [...ul.querySelectorAll(':scope > li.todo:not(.dragging)')];
      const i = rows.findIndex((r) => {
        const rect = r.getBoundingClientRect();
        return e.clientY < rect.top + rect.height / 2;
      });
      return i < 0 ? rows.length : i;
    };
    ul.addEventListener('dragover', (e) => {
      if (!ui.dragId) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      ul.classList.add('drop-here');
    });
    ul.addEventListener('dragleave', (e) => {
      if (!ul.contains(e.relatedTarget)) ul.classList.remove('drop-here');
    });
    ul.addEventListener('drop', (e) => {
      e.preventDefault();
      ul.classList.remove('drop-here');
      const id = e.dataTransfer.getData('text/plain') || ui.dragId;
      if (!id) return;
      const rest = groupIds.filter((x) => x !== id);
      const shownRows = [...ul.querySelectorAll(':scope > li.todo:not(.dragging)')].map((r) => r.dataset.id);
      const at = indexAt(e);
      // The place among the group's ids: before the row the pointer is over.
      const before = shownRows[at];
      const toIndex = before === undefined ? rest.length : rest.indexOf(before);
      if (box) {
        send(todos.placeCommand(groupIds, id, box, toIndex));
      } else {
        const ids = todos.moveId(groupIds, id, toIndex);
        if (ids.join('\n') !== groupIds.join('\n')) send({ cmd: 'todoReorder', ids });
      }
    });
  };

  if (ui.adding === 'list') body.appendChild(add(''));

  const doneToggle = () => button(ui.showDone ? 'Hide done' : `Show ${done.length} done`, 'link-btn', () => {
    ui.showDone = !ui.showDone;
    ui.reveal = ui.showDone ? 'done' : null;
    redraw();
  });

  if (!matrix) {
    if (!items.length && !ui.adding) body.appendChild(el('p', 'panel-empty', 'Nothing to do'));
    const ids = open.filter((it) => it.id).map((it) => it.id);
    const ul = el('ul', 'todo-list');
    for (const it of firstRows(open)) ul.appendChild(row(it, ids, ''));
    addMore(ul, open);
    dropTarget(ul, ids, '');
    body.appendChild(ul);
    if (done.length) body.appendChild(doneToggle());
    if (shownDone.length) {
      const doneIds = shownDone.filter((it) => it.id).map((it) => it.id);
      const list = el('ul', 'todo-list todo-done-list');
      for (const it of firstRows(shownDone)) list.appendChild(row(it, doneIds, ''));
      addMore(list, shownDone);
      body.appendChild(list);
    }
  } else {
    body.classList.add('has-matrix');
    const grid = el('div', 'matrix');
    // In each box the done items, when shown, follow the open ones.
    const groups = todos.byBox([...open, ...shownDone]);
    for (const b of todos.BOXES) {
      const cell = el('section', `quadrant quadrant-${b}`);
      const head = el('header', 'quadrant-head');
      head.append(el('h3', 'quadrant-title', todos.BOX_TITLES[b]),
        el('span', 'count', String(groups[b].filter((it) => !it.done).length)),
        button(`Add to ${todos.BOX_TITLES[b]}`, 'icon-btn small', () => {
          ui.adding = b;
          ui.editing = null;
          redraw();
        }, { icon: icon('plus') }));
      cell.appendChild(head);
      if (ui.adding === b) cell.appendChild(add(b));
      const ids = groups[b].filter((it) => it.id).map((it) => it.id);
      const ul = el('ul', 'todo-list');
      for (const it of firstRows(groups[b])) ul.appendChild(row(it, ids, b));
      addMore(ul, groups[b]);
      dropTarget(ul, ids, b);
      cell.appendChild(ul);
      grid.appendChild(cell);
    }
    body.appendChild(grid);
    if (done.length) body.appendChild(doneToggle());
  }

  // What the user asked to see comes into view once the panel is drawn: a
  // new to-do, the buttons of the job they opened, the done jobs they showed.
  const shownArrival = arrived && body.querySelector(`li.todo[data-id="${CSS.escape(arrived)}"]`);
  const opened = body.querySelector('li.todo[data-reveal="tools"] .todo-tools');
  const firstDone = ui.reveal === 'done' && body.querySelector('li.todo.done');
  if (opened || firstDone) ui.reveal = null;
  const wanted = shownArrival || opened || firstDone;
  if (wanted) requestAnimationFrame(() => reveal(wanted));
  if (ui.focus) {
    const again = body.querySelector(`li.todo[data-id="${CSS.escape(ui.focus)}"]`);
    ui.focus = null;
    const target = again && again.querySelector('.todo-text');
    if (target) queueMicrotask(() => target.focus());
  }
  return urgentCount ? `${open.length} open · ${urgentCount} urgent` : `${open.length} open`;
}
