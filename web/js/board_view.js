// Projects boards: the built-in Projects panel and add-on boards of type
// "projects". Tasks tick done and back; in edit mode the board's projects,
// groups and tasks can be added and removed, and saved as a whole.

import { button, el, input, reveal, setShare } from './dom.js';
import { icon } from './icons.js';
import { isObject } from './state.js';
import * as edit from './board_edit.js';
import { addMore, firstRows } from './bounded.js';

const str = (v) => (typeof v === 'string' ? v : '');
const objects = (v) => (Array.isArray(v) ? v.filter(isObject) : []);

export function taskState(status) {
  const s = str(status).toLowerCase();
  if (s === 'done') return 'done';
  return s === 'doing' || s === 'in-progress' || s === 'active' ? 'doing' : 'open';
}

function progress(done, total) {
  const bar = el('span', 'bar');
  bar.appendChild(el('span', 'bar-fill'));
  setShare(bar, total > 0 ? done / total : 0);
  return bar;
}

function titleOf(x) {
  return str(x.title) || str(x.label) || str(x.name) || str(x.id);
}

// An input that adds one thing on Enter and keeps the focus for the next.
function adder(placeholder, focusKey, ui, onAdd) {
  const i = input('input adder', { placeholder, label: placeholder });
  i.dataset.focus = focusKey;
  i.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (i.value.trim() === '') return;
    ui.focus = focusKey;
    onAdd(i.value);
  });
  return i;
}

function readView(body, projects, ctx, source) {
  let allDone = 0;
  let allTotal = 0;
  const ordered = [...projects.filter((p) => p.pinned === true), ...projects.filter((p) => p.pinned !== true)];
  for (const p of ordered) {
    const box = el('div', 'project');
    const cats = objects(p.categories);
    const tasks = cats.flatMap((c) => objects(c.tasks));
    const done = tasks.filter((t) => taskState(t.status) === 'done').length;
    allDone += done;
    allTotal += tasks.length;
    const head = el('div', 'project-head');
    head.append(el('span', 'project-title', titleOf(p)), el('span', 'count', `${done}/${tasks.length}`));
    box.append(head, progress(done, tasks.length));
    for (const c of cats) {
      const ctasks = objects(c.tasks);
      if (!ctasks.length) continue;
      box.appendChild(el('div', 'group-label', titleOf(c)));
      const ul = el('ul', 'check-list');
      for (const t of firstRows(ctasks)) {
        const st = taskState(t.status);
        const li = el('li', st === 'done' ? 'done' : '');
        const ids = typeof p.id === 'string' && typeof c.id === 'string' && typeof t.id === 'string';
        const tick = button(st === 'done' ? 'Mark not done' : 'Mark done', `tick small mark-${st}`, () => {
          ctx.send({ cmd: 'projectTick', source, pid: p.id, cid: c.id, tid: t.id, done: st !== 'done' });
        });
        tick.disabled = !ids;
        li.append(tick, el('span', 'check-text', titleOf(t)));
        ul.appendChild(li);
      }
      addMore(ul, ctasks);
      box.appendChild(ul);
    }
    body.appendChild(box);
  }
  return `${allDone}/${allTotal} done`;
}

function editView(body, ctx, panel) {
  const { ui, redraw } = ctx;
  const change = (projects) => {
    ui.draft = projects;
    redraw();
  };
  // The projects scroll above the bar of buttons, which never covers them.
  body.classList.add('has-editor');
  const list = el('div', 'edit-list');
  body.appendChild(list);
  for (const p of ui.draft) {
    const box = el('div', 'project editing');
    const head = el('div', 'project-head');
    head.append(el('span', 'project-title', titleOf(p)),
      button(`Remove ${titleOf(p)}`, 'icon-btn small', () => change(edit.removeProject(ui.draft, p.id)),
        { icon: icon('trash') }));
    box.appendChild(head);
    for (const c of objects(p.categories)) {
      const gh = el('div', 'group-label with-tools');
      gh.append(el('span', '', titleOf(c)),
        button(`Remove ${titleOf(c)}`, 'icon-btn small', () => change(edit.removeCategory(ui.draft, p.id, c.id)),
          { icon: icon('close') }));
      box.appendChild(gh);
      const ul = el('ul', 'check-list');
      for (const t of objects(c.tasks)) {
        const li = el('li', taskState(t.status) === 'done' ? 'done' : '');
        li.append(el('span', 'check-text', titleOf(t)),
          button(`Remove ${titleOf(t)}`, 'icon-btn small', () => change(edit.removeTask(ui.draft, p.id, c.id, t.id)),
            { icon: icon('close') }));
        ul.appendChild(li);
      }
      box.appendChild(ul);
      box.appendChild(adder('Add a task', `task:${p.id}:${c.id}`, ui,
        (v) => change(edit.addTask(ui.draft, p.id, c.id, v))));
    }
    box.appendChild(adder('Add a group', `group:${p.id}`, ui, (v) => change(edit.addCategory(ui.draft, p.id, v))));
    list.appendChild(box);
  }
  list.appendChild(adder('Add a project', 'project', ui, (v) => change(edit.addProject(ui.draft, v))));

  const bar = el('div', 'edit-bar');
  bar.append(button('Cancel', 'btn btn-quiet', () => {
    ui.editing = false;
    ui.draft = null;
    redraw();
  }), button('Save board', 'btn btn-primary', () => {
    // The user saves the board they opened: replacing its file is the point.
    ctx.send({ cmd: 'saveProjectsBoard', id: panel.data, projects: ui.draft, force: true });
    ui.editing = false;
    ui.draft = null;
    redraw();
  }));
  if (panel.kind === 'addon') {
    bar.prepend(button('Delete panel', 'btn btn-danger-quiet', () => {
      ctx.send({ cmd: 'deleteProjectsBoard', id: panel.id, title: panel.title });
    }));
  }
  body.appendChild(bar);
  if (ui.focus) {
    const again = body.querySelector(`[data-focus="${CSS.escape(ui.focus)}"]`);
    ui.focus = null;
    // Whole above the buttons: a focus alone may leave it cut at the
    // list's edge.
    if (again) {
      queueMicrotask(() => {
        again.focus({ preventScroll: true });
        reveal(again);
      });
    }
  }
  return 'Editing';
}

export function boardView(body, doc, ctx, panel) {
  const { ui } = ctx;
  // The board's data name: the file that ticks and saves go to.
  const source = panel.data;
  ctx.actions.appendChild(button(ui.editing ? 'Stop editing' : 'Edit board', `icon-btn${ui.editing ? ' on' : ''}`, () => {
    ui.editing = !ui.editing;
    ui.draft = ui.editing ? edit.projectsOf(doc) : null;
    ctx.redraw();
  }, { icon: icon('edit') }));
  if (ui.editing && Array.isArray(ui.draft)) return editView(body, ctx, panel);
  const projects = objects(isObject(doc) ? doc.projects : null);
  if (!projects.length) {
    if (ctx.empty) ctx.empty(body);
    else body.appendChild(el('p', 'panel-empty', 'No projects yet'));
    return '';
  }
  return readView(body, projects, ctx, source);
}
