// Edits of a projects board made on the page before it is saved: projects
// hold categories, categories hold tasks, and each level needs an id that
// stays for its whole life (ticks find a task by its three ids). Pure: every
// function returns a new list and leaves the one it was given alone.

import { isObject } from './state.js';

const objects = (v) => (Array.isArray(v) ? v.filter(isObject) : []);

// A copy of a board document's projects that the editor may change.
export function projectsOf(doc) {
  return objects(isObject(doc) ? doc.projects : null).map((p) => structuredClone(p));
}

export function slug(title) {
  const s = String(title).toLowerCase().normalize('NFKD').replace(/[\u0300-\u036f]/g, '')
    .replace(/[^\p{L}\p{N}]+/gu, '-').replace(/^-+|-+$/g, '').slice(0, 32).replace(/-+$/, '');
  return s || 'item';
}

function allIds(projects) {
  const ids = new Set();
  for (const p of projects) {
    ids.add(p.id);
    for (const c of objects(p.categories)) {
      ids.add(c.id);
      for (const t of objects(c.tasks)) ids.add(t.id);
    }
  }
  return ids;
}

// An id made from the title that no project, category or task of the board
// uses yet.
export function freshId(projects, prefix, title) {
  const taken = allIds(projects);
  const base = `${prefix}-${slug(title)}`;
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

function mapProject(projects, pid, fn) {
  return projects.map((p) => (p.id === pid ? fn(p) : p));
}

function mapCategory(projects, pid, cid, fn) {
  return mapProject(projects, pid, (p) => ({
    ...p, categories: objects(p.categories).map((c) => (c.id === cid ? fn(c) : c)),
  }));
}

export function addProject(projects, title) {
  const t = String(title).trim();
  if (!t) return projects;
  return [...projects, { id: freshId(projects, 'proj', t), title: t, categories: [] }];
}

export function addCategory(projects, pid, title) {
  const t = String(title).trim();
  if (!t) return projects;
  const id = freshId(projects, 'cat', t);
  return mapProject(projects, pid, (p) => ({ ...p, categories: [...objects(p.categories), { id, title: t, tasks: [] }] }));
}

export function addTask(projects, pid, cid, title) {
  const t = String(title).trim();
  if (!t) return projects;
  const id = freshId(projects, 'task', t);
  return mapCategory(projects, pid, cid, (c) => ({ ...c, tasks: [...objects(c.tasks), { id, title: t, status: 'todo' }] }));
}

export function removeTask(projects, pid, cid, tid) {
  return mapCategory(projects, pid, cid, (c) => ({ ...c, tasks: objects(c.tasks).filter((t) => t.id !== tid) }));
}

export function removeCategory(projects, pid, cid) {
  return mapProject(projects, pid, (p) => ({ ...p, categories: objects(p.categories).filter((c) => c.id !== cid) }));
}

export function removeProject(projects, pid) {
  return projects.filter((p) => p.id !== pid);
}
