// Form controls of the settings and setup screens: labelled rows, switches,
// choices, text fields that commit on Enter or when left, secret fields that
// only ever show whether a secret is stored, and lists of apps.

import { button, el, input, markSaved } from './dom.js';
import { icon } from './icons.js';

export function row(label, hint, ...controls) {
  const r = el('div', 'set-row');
  const text = el('div', 'set-text');
  const name = el('div', 'set-label');
  name.append(label); // a text, or a node such as a coloured name
  text.appendChild(name);
  if (hint) text.appendChild(el('div', 'set-hint', hint));
  const right = el('div', 'set-control');
  right.append(...controls.filter(Boolean));
  r.append(text, right);
  return r;
}

export function section(title, intro) {
  const s = el('section', 'set-section');
  s.appendChild(el('h3', 'set-title', title));
  if (intro) s.appendChild(el('p', 'set-intro', intro));
  return s;
}

export function toggle(checked, onChange, label) {
  const b = el('button', 'switch');
  b.type = 'button';
  b.setAttribute('role', 'switch');
  b.setAttribute('aria-checked', String(Boolean(checked)));
  b.setAttribute('aria-label', label);
  b.appendChild(el('span', 'switch-knob'));
  b.addEventListener('click', () => onChange(b.getAttribute('aria-checked') !== 'true'));
  return b;
}

export function select(options, value, onChange, label) {
  const s = el('select', 'select');
  s.setAttribute('aria-label', label);
  for (const [v, text] of options) {
    const o = el('option', '', text);
    o.value = v;
    s.appendChild(o);
  }
  s.value = value;
  s.addEventListener('change', () => onChange(s.value));
  return s;
}

// A row of buttons of which one is chosen (style, tint, layout).
export function choice(options, value, onChange, label) {
  const g = el('div', 'choice');
  g.setAttribute('role', 'radiogroup');
  g.setAttribute('aria-label', label);
  for (const [v, text] of options) {
    const b = button(text, `choice-btn choice-${v}`, () => onChange(v));
    b.setAttribute('role', 'radio');
    b.setAttribute('aria-checked', String(v === value));
    g.appendChild(b);
  }
  return g;
}

// A text field that calls onCommit with its trimmed value when the user
// presses Enter or leaves it, and only when the value changed. A check
// (value -> sentence, '' when fine) refuses a value: the sentence shows
// under the field, which keeps the text, and nothing is saved.
export function textField(value, onCommit, { placeholder = '', label = '', type = 'text', wide = false, check } = {}) {
  const i = input(`input${wide ? ' wide' : ''}`, { value, placeholder, type, label });
  let committed = value;
  let problem = null;
  const commit = () => {
    const v = i.value.trim();
    const why = check ? check(v) : '';
    if (why) {
      if (!problem) problem = el('div', 'field-problem');
      problem.textContent = why;
      problem.setAttribute('role', 'alert');
      i.setAttribute('aria-invalid', 'true');
      i.after(problem);
      return;
    }
    if (problem) problem.remove();
    i.removeAttribute('aria-invalid');
    markSaved(i);
    if (v === committed) return;
    committed = v;
    onCommit(v);
  };
  i.addEventListener('change', commit);
  i.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      commit();
    }
  });
  return i;
}

// A secret: "Stored" with a Forget button when the host says one is held,
// else a password field with a Save button. The value is never shown.
export function secretField(held, { onSet, onForget, placeholder = 'Paste the key', label }) {
  const box = el('div', 'secret');
  if (held) {
    box.appendChild(el('span', 'secret-held', 'Stored in the keyring'));
    if (onForget) box.appendChild(button('Forget', 'btn btn-quiet', onForget));
    if (onSet) {
      box.appendChild(button('Replace', 'btn btn-quiet', () => {
        box.replaceWith(secretField(false, { onSet, placeholder, label }));
      }));
    }
    return box;
  }
  const form = el('form', 'secret');
  const i = input('input', { type: 'password', placeholder, label });
  i.autocomplete = 'new-password';
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (i.value === '') return;
    const v = i.value;
    i.value = '';
    onSet(v);
  });
  const save = el('button', 'btn', 'Save');
  save.type = 'submit';
  form.append(i, save);
  return form;
}

// A list of apps ({id, name}) with remove buttons, an add button and a way
// back to the built-in list.
export function appList(items, { onRemove, onAdd, onReset, empty = 'No apps' }) {
  const box = el('div', 'app-list');
  const ul = el('ul', 'apps');
  for (const a of items) {
    const li = el('li', 'app');
    li.append(el('span', 'app-name', a.name), el('span', 'app-id', a.id),
      button(`Remove ${a.name}`, 'icon-btn small', () => onRemove(a.id), { icon: icon('close') }));
    ul.appendChild(li);
  }
  if (!items.length) ul.appendChild(el('li', 'app-empty', empty));
  const tools = el('div', 'app-tools');
  tools.append(button('Add an app…', 'btn', onAdd));
  if (onReset) tools.append(button('Use the built-in list', 'btn btn-quiet', onReset));
  box.append(ul, tools);
  return box;
}
