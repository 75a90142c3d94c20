// The grid of panels. Each panel is drawn again only when what it shows
// changed, so a patch for one file leaves the other panels (and their scroll
// positions) alone.

import { clear, el, setText } from './dom.js';
import { panelView, visiblePanels } from './panel_model.js';
import { VIEWS } from './panel_views.js';

function createPanel(panel) {
  const root = el('section', `panel panel-${panel.kind}`);
  root.dataset.panel = panel.key;
  const head = el('header', 'panel-head');
  const title = el('h2', 'panel-title');
  const meta = el('span', 'panel-meta');
  head.append(title, meta);
  const note = el('p', 'panel-note');
  note.hidden = true;
  const body = el('div', 'panel-body');
  root.append(head, note, body);
  return { root, title, meta, note, body, sig: '' };
}

// A status sentence; a locked file gets a small lock in front.
function statusLine(node, text, tone) {
  clear(node);
  if (tone === 'locked') node.appendChild(el('span', 'lock-icon'));
  node.appendChild(document.createTextNode(text));
}

function fill(entry, panel, view, ctx) {
  setText(entry.title, panel.title);
  const noted = view.mode === 'content' && Boolean(view.note);
  entry.note.hidden = !noted;
  entry.note.className = `panel-note ${view.tone || ''}`;
  statusLine(entry.note, noted ? view.note : '', noted ? view.tone : '');
  clear(entry.body);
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
    entry.body.appendChild(line);
  }
  setText(entry.meta, meta || '');
}

export function createPanels(grid) {
  const shown = new Map(); // key -> entry
  return {
    render(state, now = new Date()) {
      const panels = visiblePanels(state);
      const ctx = { settings: state.settings, calendar: state.calendar, now };
      const keep = new Set();
      let previous = null;
      for (const panel of panels) {
        keep.add(panel.key);
        const view = panelView(state.data, panel.data);
        const extra = panel.kind === 'calendar' ? [state.calendar, Math.floor(now.getTime() / 60000)]
          : panel.kind === 'todos' ? state.settings && state.settings.panelOpts : null;
        const sig = JSON.stringify([panel.title, panel.def || null, view, extra]);
        let entry = shown.get(panel.key);
        if (!entry) {
          entry = createPanel(panel);
          shown.set(panel.key, entry);
        }
        if (entry.sig !== sig) {
          fill(entry, panel, view, ctx);
          entry.sig = sig;
        }
        // Keep the DOM order equal to the layout order.
        const want = previous ? previous.nextSibling : grid.firstChild;
        if (want !== entry.root) grid.insertBefore(entry.root, want);
        previous = entry.root;
      }
      for (const [key, entry] of shown) {
        if (!keep.has(key)) {
          entry.root.remove();
          shown.delete(key);
        }
      }
    },
  };
}
