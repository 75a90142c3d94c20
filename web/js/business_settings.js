// The settings of each business: its name, where its sales and its visits
// come from, each source's settings and key (stored in the keyring by the
// host, never shown), a test with the host's answer, and removing the
// business with its keys and figures. Businesses live in the E-commerce
// panel's business list, beside the live-stats entry.

import { button, el } from './dom.js';
import { row, secretField, section, select, textField } from './controls.js';
import { BIZ_SOURCE_NAMES, KEY_HINTS, KIND_SOURCES, SOURCE_FIELDS, businessList, businesses, keyState, newId, pairOf,
  safeId } from './business_model.js';
import { panelOptChange } from './settings_model.js';
import { isObject } from './state.js';

const str = (v) => (typeof v === 'string' ? v : '');
const KIND_TITLES = { sales: 'Sales from', visits: 'Visits from' };

function saveList(env, list) {
  env.save(panelOptChange(env.state.settings, 'shopify', 'businesses', list));
}

// The business list with one business changed by `change` (null removes it).
function changeBusiness(env, id, change) {
  const list = businessList(env.state.settings);
  const out = [];
  for (const b of list) {
    if (isObject(b) && safeId(b.id) === id) {
      const next = change({ ...b });
      if (next) out.push(next);
    } else {
      out.push(b);
    }
  }
  saveList(env, out);
}

function sourceRows(block, env, b, kind) {
  const chosen = b[kind];
  const source = chosen.source;
  const name = BIZ_SOURCE_NAMES[source];
  const send = (msg) => env.send({ cmd: 'sales', kind, biz: b.id, source, ...msg });
  for (const [key, label, hint, placeholder, check] of SOURCE_FIELDS[source]) {
    block.appendChild(row(label, hint, textField(str(chosen.cfg[key]), (v) => changeBusiness(env, b.id, (x) => ({
      ...x, [kind]: { source, cfg: { ...(isObject(x[kind]) && isObject(x[kind].cfg) ? x[kind].cfg : {}), [key]: v } },
    })), { label: `${name} ${label.toLowerCase()}`, placeholder, wide: true, check })));
  }
  const held = keyState(env.state.biz, kind, b.id, source);
  const answers = env.state.biz.answers[pairOf(kind, b.id, source)] || {};
  // A key the host refused to store says why beside the field.
  const refused = answers.key && !answers.key.ok ? el('span', 'sales-answer bad', answers.key.message) : null;
  block.appendChild(row('Key', typeof held === 'number' ? 'The stored key can\'t be read here. Paste it again.'
    : KEY_HINTS[source], secretField(held === true, {
    onSet: (v) => send({ op: 'setKey', key: v }),
    onForget: () => send({ op: 'clearKey' }),
    label: `${name} key`,
  }), refused));
  const answer = answers.test;
  const result = el('span', `sales-answer ${answer ? (answer.ok ? 'ok' : 'bad') : ''}`, answer ? answer.message : '');
  result.setAttribute('role', 'status');
  const test = button('Test', 'btn', () => {
    result.textContent = 'Testing…';
    result.className = 'sales-answer';
    send({ op: 'test', cfg: chosen.cfg });
  });
  test.setAttribute('aria-label', `Test ${name}`);
  block.appendChild(row('Connection', 'Checks the settings and key with the service.', test, result));
}

function businessSection(env, b) {
  const sec = section(b.name, null);
  sec.dataset.biz = b.id;
  sec.appendChild(row('Name', null, textField(b.name, (v) => changeBusiness(env, b.id, (x) => ({ ...x, name: v || x.id })),
    { label: 'Business name' })));
  for (const kind of ['sales', 'visits']) {
    const block = el('div', 'biz-source');
    block.dataset.kind = kind;
    const options = [['', 'Nothing'], ...KIND_SOURCES[kind].map((s) => [s, BIZ_SOURCE_NAMES[s]])];
    block.appendChild(row(KIND_TITLES[kind], null, select(options, b[kind] ? b[kind].source : '',
      (v) => changeBusiness(env, b.id, (x) => {
        const next = { ...x };
        if (v) next[kind] = { source: v, cfg: {} };
        else delete next[kind];
        return next;
      }), `${b.name} ${kind} source`)));
    if (b[kind]) sourceRows(block, env, b, kind);
    sec.appendChild(block);
  }
  sec.appendChild(row('Remove', 'Deletes its keys and fetched figures from this computer.',
    button('Remove business', 'btn btn-quiet', () => {
      env.send({ cmd: 'sales', op: 'forgetBiz', biz: b.id });
      changeBusiness(env, b.id, () => null);
    })));
  return sec;
}

export function businessSections(env) {
  const list = businesses(env.state.settings);
  const add = section('Businesses', 'Each business gets a panel with its sales and visits of the last 30 days, '
    + 'fetched from the services it already uses.');
  const name = el('input', 'input');
  name.placeholder = 'Business name';
  name.setAttribute('aria-label', 'New business name');
  const addIt = () => {
    const n = name.value.trim();
    if (!n) return;
    const id = newId(n, businessList(env.state.settings).map((b) => (isObject(b) ? str(b.id).toLowerCase() : '')));
    // Emptied first: the redraw that shows the business keeps what a box
    // still holds as typing not yet saved.
    name.value = '';
    saveList(env, [...businessList(env.state.settings), { id, name: n }]);
  };
  name.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      addIt();
    }
  });
  add.appendChild(row('Add a business', null, name, button('Add business', 'btn', addIt)));
  return [add, ...list.map((b) => businessSection(env, b))];
}
