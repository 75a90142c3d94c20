// Choosing the data folder: at first run, and when the user moves the data
// later from the settings. The host lists the data folders it can find,
// proposes a place on this computer and on Google Drive, lets the user pick
// one in a folder panel or type a path, and describes the folder chosen; the
// user then takes it into use (created only once they confirm), optionally
// with a copy of the current data.

import { button, clear, el, input } from './dom.js';
import { folderPlan, folderSummary, typedPath, typedPathProblem } from './setup_model.js';
import { isObject } from './state.js';

const PLAN_TEXT = {
  use: 'This folder already holds Tavix data. The dashboard will show it as it is.',
  fill: 'Tavix adds its panel folders, a welcome to-do list and guides for your assistant. '
    + 'Nothing already there is changed.',
  create: "This folder doesn't exist yet. Tavix creates it, with its panel folders, a welcome to-do list and "
    + 'guides for your assistant.',
};

// The data folder in use, when the user is moving away from one.
function inUse(state) {
  const fs = state.folderState;
  if (isObject(fs) && typeof fs.path === 'string' && fs.path !== '') return fs.path;
  return isObject(state.settings) && typeof state.settings.dataFolder === 'string' ? state.settings.dataFolder : '';
}

function lastName(path) {
  const parts = String(path).split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

export function createFolderFlow(root, { purpose, send, save, onDone, onCancel }) {
  let step = 'choose';
  let waiting = null; // 'inspect' | 'chosen' | 'make' | 'copy'
  let seen = {}; // the answers present when the last question was asked
  let target = null; // {desc, current}
  let copy = purpose === 'settings';
  let error = '';
  let typedText = ''; // what the user typed as a path, kept across redraws
  const currentPath = (state) => (purpose === 'settings' ? inUse(state) : '');

  const ask = (what, command, state) => {
    waiting = what;
    seen = { ...state.folders };
    send(command);
  };

  function inspect(path, state) {
    error = '';
    ask('inspect', { cmd: 'inspectFolder', path, purpose }, state);
    render(state);
  }

  function finish(state) {
    const desc = target.desc;
    const drive = state.folders.suggested.drive;
    const onDrive = typeof drive === 'string' && drive !== '' && desc.path.startsWith(drive);
    const plan = folderPlan(desc, target.current);
    save({ dataFolder: desc.path, dataSource: onDrive ? 'drive' : 'local', setupDone: true },
      { createFolder: plan.createFolder, explicit: purpose === 'setup' });
    onDone();
  }

  // Takes the host's answers to the questions this flow asked.
  function update(state) {
    const f = state.folders;
    if (waiting === 'inspect' && f.inspected !== seen.inspected && isObject(f.inspected)
      && f.inspected.purpose === purpose && isObject(f.inspected.target)) {
      waiting = null;
      const refusal = f.inspected.target.refusal;
      if (typeof refusal === 'string' && refusal !== '') {
        // A file, or a place that can't be written: the user chooses again.
        error = refusal;
        step = 'choose';
        target = null;
      } else {
        target = { desc: f.inspected.target, current: f.inspected.current };
        step = 'confirm';
      }
    } else if (waiting === 'chosen' && f.chosen !== seen.chosen && isObject(f.chosen)
      && typeof f.chosen.path === 'string') {
      waiting = null;
      inspect(f.chosen.path, state);
      return;
    } else if ((waiting === 'copy' || waiting === 'make') && f[waiting] !== seen[waiting] && isObject(f[waiting])) {
      // The folder made (with the data copied into it), or why not: the step
      // stays open with the reason.
      const answer = f[waiting];
      waiting = null;
      if (typeof answer.error === 'string' && answer.error !== '') {
        error = answer.error;
      } else {
        finish(state);
        return;
      }
    }
    render(state);
  }

  function option(title, detail, path, state, extra) {
    const card = el('div', `folder-option${path === currentPath(state) ? ' current' : ''}`);
    const text = el('div', 'folder-text');
    text.appendChild(el('div', 'folder-name', title));
    text.appendChild(el('div', 'folder-path', path));
    if (detail) text.appendChild(el('div', 'folder-detail', detail));
    card.appendChild(text);
    if (extra) card.appendChild(extra);
    if (path === currentPath(state)) card.appendChild(el('span', 'tag', 'In use'));
    const use = button('Use', 'btn', () => inspect(path, state));
    card.appendChild(use);
    return card;
  }

  function chooseStep(card, state) {
    const f = state.folders;
    // Each folder once, wherever it was found or suggested.
    const listed = new Set();
    const once = (path) => !listed.has(path) && listed.add(path);
    const found = isObject(f.found) && f.found.purpose === purpose && Array.isArray(f.found.folders)
      ? f.found.folders.filter((d) => isObject(d) && typeof d.path === 'string' && once(d.path)) : [];
    if (found.length) {
      card.appendChild(el('h2', 'screen-sub', 'Tavix data found on this computer'));
      const list = el('div', 'folder-list');
      for (const d of found) {
        const where = typeof d.where === 'string' ? d.where : '';
        const name = typeof d.name === 'string' && d.name !== '' ? d.name : lastName(d.path);
        list.appendChild(option(name, [where, folderSummary(d)].filter(Boolean).join(' · '), d.path, state,
          d.legacy === true ? el('span', 'tag tag-wait', 'Older layout') : null));
      }
      card.appendChild(list);
    }
    card.appendChild(el('h2', 'screen-sub', found.length ? 'Or start somewhere else' : 'Where to keep it'));
    const list = el('div', 'folder-list');
    if (typeof f.suggested.local === 'string' && once(f.suggested.local)) {
      list.appendChild(option('On this computer', 'In your Documents folder', f.suggested.local, state));
    }
    if (typeof f.suggested.drive === 'string' && f.suggested.drive !== '' && once(f.suggested.drive)) {
      list.appendChild(option('Google Drive', 'Synced, so other computers can show it too', f.suggested.drive, state));
    }
    card.appendChild(list);

    const other = el('div', 'folder-other');
    other.appendChild(button('Choose a folder…', 'btn', () => ask('chosen', { cmd: 'chooseFolder' }, state)));
    const typed = input('input wide', { placeholder: 'Or type a path, such as ~/Documents/Tavix', label: 'Folder path',
      value: typedText });
    typed.addEventListener('input', () => { typedText = typed.value; });
    const check = () => {
      const p = typedPath(typed.value);
      const problem = typedPathProblem(typed.value);
      if (problem) {
        error = problem;
        render(state);
        const again = root.querySelector('input[aria-label="Folder path"]');
        if (again) again.focus();
      } else if (p) {
        inspect(p, state);
      } else {
        typed.focus();
      }
    };
    typed.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        check();
      }
    });
    other.append(typed, button('Check', 'btn', check));
    card.appendChild(other);
  }

  function confirmStep(card, state) {
    const { desc, current } = target;
    const plan = folderPlan(desc, current);
    const box = el('div', 'folder-confirm');
    box.appendChild(el('div', 'folder-path big', desc.path));
    box.appendChild(el('div', 'folder-detail', folderSummary(desc)));
    if (plan) box.appendChild(el('p', 'screen-lead', PLAN_TEXT[plan.kind]));
    if (plan && plan.canCopy) {
      const l = el('label', 'check-field');
      const c = input('check', { type: 'checkbox' });
      c.checked = copy;
      c.addEventListener('change', () => { copy = c.checked; });
      l.append(c, el('span', '', `Copy my data from ${current.path} into it`));
      box.appendChild(l);
    }
    if (Array.isArray(desc.entries) && desc.entries.length && plan && plan.kind !== 'create') {
      box.appendChild(el('div', 'folder-entries', `Holds: ${desc.entries.join(', ')}${desc.count > desc.entries.length ? ', …' : ''}`));
    }
    card.appendChild(box);
    const foot = el('div', 'screen-foot');
    foot.appendChild(button('Back', 'btn btn-quiet', () => {
      step = 'choose';
      target = null;
      error = '';
      render(state);
    }));
    if (plan) {
      const busy = { copy: 'Copying…', make: 'Creating…' }[waiting];
      const go = button(busy || plan.action, 'btn btn-primary btn-large', () => {
        error = '';
        if (plan.canCopy && copy) {
          ask('copy', { cmd: 'copyData', from: current.path, to: desc.path }, state);
          render(state);
        } else if (plan.createFolder) {
          ask('make', { cmd: 'makeFolder', path: desc.path }, state);
          render(state);
        } else {
          finish(state);
        }
      });
      go.disabled = Boolean(busy);
      foot.appendChild(go);
      queueMicrotask(() => go.focus());
    }
    card.appendChild(foot);
  }

  function render(state) {
    clear(root);
    const card = el('div', 'screen-card wide');
    if (purpose === 'setup') card.appendChild(el('div', 'screen-kicker', 'Set up · Data folder'));
    card.appendChild(el('h1', 'screen-title', purpose === 'setup'
      ? 'Where should Tavix keep your data?' : 'Move to another data folder'));
    card.appendChild(el('p', 'screen-lead', 'Each panel reads one file from this folder. Your assistant keeps the files '
      + 'up to date, and the dashboard shows a change within a second.'));
    if (step === 'confirm' && target) confirmStep(card, state);
    else chooseStep(card, state);
    if (waiting === 'inspect' || waiting === 'chosen') card.appendChild(el('p', 'screen-note', 'Looking at the folder…'));
    if (error) card.appendChild(el('p', 'screen-error', error));
    if (onCancel && step === 'choose') {
      const foot = el('div', 'screen-foot');
      foot.appendChild(button('Cancel', 'btn btn-quiet', onCancel));
      card.appendChild(foot);
    }
    root.appendChild(card);
  }

  return {
    start(state) {
      send({ cmd: 'scanFolders', purpose });
      send({ cmd: 'suggestFolder', kind: 'local' });
      send({ cmd: 'suggestFolder', kind: 'drive' });
      render(state);
    },
    update,
  };
}
