// First run: which screen the page shows, and how a data folder the user
// points at is described and taken into use. Pure.

import { isObject } from './state.js';

// 'waiting' until the host has said where things stand; then the agreement,
// the data-folder setup, and at last the dashboard.
export function stage(state) {
  if (!isObject(state.eula)) return 'waiting';
  if (state.eula.accepted !== true) return 'eula';
  if (!isObject(state.settings)) return 'waiting';
  return state.settings.setupDone === true ? 'dashboard' : 'setup';
}

export function ago(seconds, now) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '';
  const then = new Date(seconds * 1000);
  const start = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((start(now) - start(then)) / 86400000);
  if (days <= 0) return 'today';
  if (days === 1) return 'yesterday';
  if (days < 14) return `${days} days ago`;
  return then.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// One line about a folder description ({path, exists, hasData, count, modified}).
export function folderSummary(desc, now = new Date()) {
  if (!isObject(desc)) return '';
  if (desc.exists !== true) return "Doesn't exist yet";
  const count = Number.isInteger(desc.count) ? desc.count : 0;
  const when = ago(desc.modified, now);
  if (desc.hasData === true) return `Tavix data · ${plural(count, 'item')}${when ? ` · changed ${when}` : ''}`;
  if (count === 0) return 'Empty folder';
  return `${plural(count, 'item')}, no Tavix data yet`;
}

// What taking a folder into use means: {kind, createFolder, canCopy, action}.
//   use    - it already holds Tavix data
//   fill   - it exists; Tavix adds its folders and examples
//   create - it does not exist; it is created once the user confirms
export function folderPlan(target, current) {
  if (!isObject(target) || typeof target.path !== 'string' || target.path.trim() === '') return null;
  const sameAsCurrent = isObject(current) && current.path === target.path;
  const canCopy = isObject(current) && current.hasData === true && !sameAsCurrent && target.hasData !== true;
  if (target.exists !== true) {
    return { kind: 'create', createFolder: true, canCopy, action: 'Create folder and use it' };
  }
  if (target.hasData === true) return { kind: 'use', createFolder: false, canCopy: false, action: 'Use this folder' };
  return { kind: 'fill', createFolder: false, canCopy, action: 'Set up Tavix here' };
}

// The folder a typed path stands for is described by the host; a trimmed,
// non-empty path is worth asking about.
export function typedPath(text) {
  const t = String(text || '').trim();
  return t === '' ? null : t;
}

// Why a typed path cannot be used, or '' when it can: only a full path names
// one folder whatever the program's working folder is.
export function typedPathProblem(text) {
  const t = typedPath(text);
  if (t === null || t.startsWith('/') || t === '~' || t.startsWith('~/')) return '';
  return 'Enter a full folder path, starting with / or ~.';
}
