// The grid of panels. Each panel is drawn again only when what it shows
// changed, so a patch for one file leaves the other panels (and their scroll
// positions) alone; a panel the user is typing in or dragging from waits until
// the user is done. In arrange mode the panels can be dragged into another
// order and resized; the result is saved as the settings' "layout".

import { button, clear, el, setText, typingIn } from './dom.js';
import { icon } from './icons.js';
import { emptyHint, expectedFile, isBoard, panelView, visiblePanels } from './panel_model.js';
import { VIEWS } from './panel_views.js';
import { arrange, columnsFor, layoutOf, movePanel, resizePanel } from './layout.js';
import { matrixOn } from './todos.js';
import { hiddenCalendars } from './calendar.js';
import { panelRecord } from './sales_model.js';
import { businessValue } from './business_model.js';

function statusLine(node, text, tone) {
  clear(node);
  if (tone === 'locked') node.appendChild(el('span', 'lock-icon'));
  node.appendChild(document.createTextNode(text));
}

function createPanel(panel) {
  const root = el('section', `panel panel-${panel.kind}`);
  root.dataset.panel = panel.key;
  const head = el('header', 'panel-head');
  const title = el('h2', 'panel-title');
  const meta = el('span', 'panel-meta');
  const actions = el('div', 'panel-actions');
  head.append(title, meta, actions);
  const note = el('p', 'panel-note');
  note.hidden = true;
  const body = el('div', 'panel-body');
  const tools = el('div', 'arrange-tools');
  tools.hidden = true;
  root.append(head, note, body, tools);
  return { root, title, meta, actions, note, body, tools, sig: '', ui: {}, rev: 0, busy: false, stale: false, force: false };
}

export function createPanels(grid, { send, saveLayout, save: saveSettings, toast }) {
  const shown = new Map(); // key -> entry
  let last = null;
  let arranging = null; // the layout being arranged, or null
  let arrangeBar = null;

  const remPx = () => parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;

  function fill(entry, panel, view, state, now) {
    const ctx = {
      settings: state.settings,
      sales: state.sales,
      biz: state.biz,
      save: saveSettings,
      calendar: state.calendar,
      now,
      send,
      toast,
      ui: entry.ui,
      actions: entry.actions,
      // A redraw the user asked for (opening a form, adding a row) happens
      // even while the focus is in a field of the panel.
      redraw: () => {
        entry.rev += 1;
        entry.force = true;
        render(last);
      },
      setBusy: (busy) => {
        entry.busy = busy;
        if (!busy && entry.stale) render(last);
      },
    };
    setText(entry.title, panel.title);
    clear(entry.actions);
    const noted = view.mode === 'content' && Boolean(view.note);
    entry.note.hidden = !noted;
    entry.note.className = `panel-note ${view.tone || ''}`;
    statusLine(entry.note, noted ? view.note : '', noted ? view.tone : '');
    clear(entry.body);
    entry.body.className = 'panel-body';
    entry.root.classList.toggle('is-empty', view.mode !== 'content');
    let meta = '';
    if (panel.kind === 'calendar') {
      // The calendar draws from the host's calendar as well as its file.
      meta = VIEWS.calendar(entry.body, view.mode === 'content' ? view.value : null, ctx, panel);
      entry.root.classList.toggle('is-empty', !entry.body.querySelector('.event-list'));
    } else if (view.mode === 'content') {
      meta = VIEWS[panel.kind](entry.body, view.value, ctx, panel);
    } else {
      const line = el('p', `panel-empty ${view.tone || ''}`);
      statusLine(line, view.note, view.tone);
      if (view.mode === 'empty') {
        line.append(el('span', 'panel-file', expectedFile(panel.data)), el('span', 'panel-hint', emptyHint(panel)));
      }
      // A board without its file yet can be started with its editor.
      if (view.mode === 'empty' && isBoard(panel)) {
        meta = VIEWS[panel.kind](entry.body, null, { ...ctx, empty: (body) => body.appendChild(line) }, panel);
        entry.root.classList.toggle('is-empty', !entry.body.querySelector('.edit-list'));
      } else {
        entry.body.appendChild(line);
      }
    }
    setText(entry.meta, meta || '');
  }

  function arrangeTools(entry, panel, keys, matrix) {
    clear(entry.tools);
    const change = (layout) => {
      arranging = layout;
      render(last);
    };
    const i = keys.indexOf(panel.key);
    const size = el('span', 'arrange-size', `${panel.w} × ${panel.h}`);
    entry.tools.append(
      el('span', 'arrange-grip', panel.title),
      button('Move earlier', 'icon-btn', () => change(movePanel(arranging, keys, panel.key, i - 1)), { icon: icon('left') }),
      button('Move later', 'icon-btn', () => change(movePanel(arranging, keys, panel.key, i + 1)), { icon: icon('right') }),
      el('span', 'arrange-sep'),
      button('Narrower', 'icon-btn', () => change(resizePanel(arranging, panel, -1, 0, { matrix })), { icon: icon('narrower') }),
      button('Wider', 'icon-btn', () => change(resizePanel(arranging, panel, 1, 0, { matrix })), { icon: icon('wider') }),
      size,
      button('Shorter', 'icon-btn', () => change(resizePanel(arranging, panel, 0, -1, { matrix })), { icon: icon('shorter') }),
      button('Taller', 'icon-btn', () => change(resizePanel(arranging, panel, 0, 1, { matrix })), { icon: icon('taller') }),
    );
  }

  function wireDrag(entry) {
    entry.root.addEventListener('dragstart', (e) => {
      if (!arranging) return;
      e.dataTransfer.setData('application/x-tavix-panel', entry.root.dataset.panel);
      e.dataTransfer.effectAllowed = 'move';
      entry.root.classList.add('dragging');
    });
    entry.root.addEventListener('dragend', () => entry.root.classList.remove('dragging'));
    entry.root.addEventListener('dragover', (e) => {
      if (!arranging || !e.dataTransfer.types.includes('application/x-tavix-panel')) return;
      e.preventDefault();
      entry.root.classList.add('drop-here');
    });
    entry.root.addEventListener('dragleave', () => entry.root.classList.remove('drop-here'));
    entry.root.addEventListener('drop', (e) => {
      entry.root.classList.remove('drop-here');
      const key = e.dataTransfer.getData('application/x-tavix-panel');
      if (!arranging || !key) return;
      e.preventDefault();
      const keys = [...grid.children].map((n) => n.dataset.panel);
      arranging = movePanel(arranging, keys, key, keys.filter((k) => k !== key).indexOf(entry.root.dataset.panel));
      render(last);
    });
  }

  function render(state, now = new Date()) {
    if (!state) return;
    last = state;
    const cols = columnsFor(grid.clientWidth || window.innerWidth, remPx());
    grid.style.setProperty('--cols', String(cols));
    const matrix = matrixOn(state.settings);
    const layout = arranging || layoutOf(state.settings);
    const panels = arrange(visiblePanels(state), layout, { cols, matrix });
    const keys = panels.map((p) => p.key);
    const keep = new Set();
    let previous = null;
    for (const panel of panels) {
      keep.add(panel.key);
      // A record the host fetched itself takes the place of the panel's file.
      const fetched = panelRecord(state.settings, state.sales, panel.id);
      const view = panel.kind === 'business' ? { mode: 'content', value: businessValue(state, panel.bizId) }
        : fetched ? { mode: 'content', value: fetched } : panelView(state.data, panel.data);
      const shown = fetched ? { ...panel, kind: 'sales' } : panel;
      const extra = panel.kind === 'calendar'
        ? [state.calendar, Math.floor(now.getTime() / 60000), hiddenCalendars(state.settings)]
        : panel.kind === 'todos' ? state.settings && state.settings.panelOpts
          : fetched ? [state.sales.answers, state.sales.records, state.settings && state.settings.panelOpts] : null;
      const e = entry(panel);
      const sig = JSON.stringify([panel.title, panel.def || null, view, extra, e.rev]);
      if (e.sig !== sig) {
        if (!e.force && (e.busy || typingIn(e.root))) {
          e.stale = true;
        } else {
          fill(e, shown, view, state, now);
          e.sig = sig;
          e.stale = false;
          e.force = false;
        }
      }
      for (let n = 1; n <= 4; n++) {
        e.root.classList.toggle(`w-${n}`, panel.w === n);
        e.root.classList.toggle(`h-${n}`, panel.h === n);
      }
      e.root.draggable = Boolean(arranging);
      e.tools.hidden = !arranging;
      if (arranging) arrangeTools(e, panel, keys, matrix);
      // Keep the DOM order equal to the layout order.
      const want = previous ? previous.nextSibling : grid.firstChild;
      if (want !== e.root) grid.insertBefore(e.root, want);
      previous = e.root;
    }
    for (const [key, e] of shown) {
      if (!keep.has(key)) {
        e.root.remove();
        shown.delete(key);
      }
    }
  }

  function entry(panel) {
    let e = shown.get(panel.key);
    if (!e) {
      e = createPanel(panel);
      wireDrag(e);
      shown.set(panel.key, e);
    }
    return e;
  }

  // A panel that waited while the user typed is drawn once the focus leaves it.
  grid.addEventListener('focusout', () => {
    setTimeout(() => {
      for (const e of shown.values()) if (e.stale && !e.busy && !typingIn(e.root)) return render(last);
      return undefined;
    }, 0);
  });

  function stopArranging(save) {
    const layout = arranging;
    arranging = null;
    document.body.classList.remove('arranging');
    if (arrangeBar) arrangeBar.remove();
    arrangeBar = null;
    if (save && layout) saveLayout(layout);
    render(last);
  }

  return {
    render,
    get arranging() {
      return Boolean(arranging);
    },
    startArranging() {
      if (arranging || !last) return;
      arranging = layoutOf(last.settings);
      document.body.classList.add('arranging');
      arrangeBar = el('div', 'arrange-bar');
      arrangeBar.append(el('span', 'arrange-hint', 'Drag panels to move them, or use the arrows. Sizes snap to the grid.'),
        button('Cancel', 'btn btn-quiet', () => stopArranging(false)),
        button('Done', 'btn btn-primary', () => stopArranging(true)));
      document.body.appendChild(arrangeBar);
      render(last);
    },
    stopArranging,
  };
}
