// Notices about the data folder itself: missing folder, files only online.

import { clear, el } from './dom.js';
import { isObject } from './state.js';

const FOLDER_MISSING = 'Data folder not found';

// [{key, tone, title, detail}] for the current folder and storage state.
export function bannersOf(folderState, storage) {
  const out = [];
  if (folderState && folderState.exists === false) {
    out.push({
      key: 'folder',
      tone: 'warn',
      title: FOLDER_MISSING,
      detail: typeof folderState.path === 'string' ? folderState.path : '',
    });
  }
  const online = storage && Array.isArray(storage.onlineOnly)
    ? storage.onlineOnly.filter((f) => typeof f === 'string') : [];
  if (online.length) {
    const shown = online.slice(0, 3).join(', ');
    const more = online.length > 3 ? ` and ${online.length - 3} more` : '';
    out.push({
      key: 'storage',
      tone: 'info',
      title: online.length === 1
        ? '1 data file is only online'
        : `${online.length} data files are only online`,
      detail: `Make them available offline so the dashboard can read them: ${shown}${more}`,
    });
  }
  return out;
}

// What "Reload data" says once the full snapshot that answers it is in: a
// folder that is missing had nothing to read.
export function reloadSentence(snapshot) {
  const status = isObject(snapshot) && isObject(snapshot.status) ? Object.values(snapshot.status) : [];
  if (status.length && status.every((s) => s === FOLDER_MISSING)) {
    const path = typeof snapshot.folder === 'string' && snapshot.folder !== '' ? ` ${snapshot.folder}` : '';
    return `Nothing was read: the data folder${path} is missing.`;
  }
  return 'Read every data file again.';
}

export function renderBanners(root, folderState, storage) {
  clear(root);
  for (const b of bannersOf(folderState, storage)) {
    const box = el('div', `banner ${b.tone}`);
    box.appendChild(el('strong', 'banner-title', b.title));
    if (b.detail) box.appendChild(el('span', 'banner-detail', b.detail));
    root.appendChild(box);
  }
}
