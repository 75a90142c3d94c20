// The brief the page writes when the host asks for one: made from what the
// dashboard shows, urgent to-dos first, today's calendar, figures, mail.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './load_page.mjs';

const { composeBrief } = await pageModule('brief.js');

const now = new Date(2026, 2, 2, 9, 30);
const at = (d, h, m = 0) => new Date(2026, 2, d, h, m).toISOString();

function state({ settings = {}, data = {}, calendar = null } = {}) {
  const snapshot = { status: {}, folder: '/d', locked: false };
  for (const [k, v] of Object.entries(data)) {
    snapshot[k] = v;
    snapshot.status[k] = v === null ? 'missing' : 'ok';
  }
  return {
    settings: { setupDone: true, panels: {}, ...settings },
    data: snapshot,
    panelDefs: [],
    calendar,
    clock: { time: '9:30', ampm: 'AM', dayline: 'MON 02 MAR 2026' },
  };
}

const todos = {
  items: [
    { id: '1', text: 'Plain job', status: 'open', venture: 'Ops' },
    { id: '2', text: 'Urgent\njob', status: 'open', urgent: true, owner: 'Sam' },
    { id: '3', text: 'Done job', status: 'done', urgent: true },
    { id: '4', text: 'Waiting job', status: 'Waiting' },
    { id: '5', text: 'Boxed', status: 'open', box: 'do-first' },
  ],
};

test('to-dos: open ones only, urgent first, on one line each; urgency follows the layout', () => {
  const list = composeBrief(state({ settings: { name: 'Sam' }, data: { todos } }), now);
  assert.match(list, /^# Daily brief · MON 02 MAR 2026\n\nFor Sam\. Written by the dashboard at 9:30 AM\.\n/);
  const section = list.split('\n\n')[2];
  assert.equal(section, '## To-do (4 open, 1 urgent)');
  assert.ok(list.includes([
    '- **Urgent:** Urgent job (Sam)',
    '- Plain job (Ops)',
    '- Waiting job (waiting)',
    '- Boxed',
  ].join('\n')), list);
  assert.ok(!list.includes('Done job'));

  const matrix = composeBrief(state({ settings: { panelOpts: { todos: { layout: 'matrix' } } }, data: { todos } }), now);
  assert.ok(matrix.includes('## To-do (4 open, 2 urgent)'), matrix);
  assert.ok(matrix.includes('- **Urgent:** Urgent job (Sam)\n- **Urgent:** Boxed\n'), 'in the matrix the box decides');
});

test("today's calendar: what has not ended today, from the host's calendar when granted", () => {
  const events = [
    { title: 'Stand-up', start: at(2, 10), end: at(2, 10, 15) },
    { title: 'Over', start: at(2, 7), end: at(2, 8) },
    { title: 'Running', start: at(2, 9), end: at(2, 11), location: 'Room\n2' },
    { title: 'Tomorrow', start: at(3, 9), end: at(3, 10) },
    { title: 'Declined', start: at(2, 14), end: at(2, 15), declined: true },
  ];
  const md = composeBrief(state({ data: { todos }, calendar: { status: 'granted', events } }), now);
  assert.ok(md.includes('## Today\n\n- 9:00 AM: Running (Room 2)\n- 10:00 AM: Stand-up\n'), md);
  assert.ok(!/Over|Tomorrow|Declined/.test(md));

  const fromFile = composeBrief(state({ data: { todos, calendar: { events } }, calendar: { status: 'denied' } }), now);
  assert.ok(fromFile.includes('- 10:00 AM: Stand-up'), 'without access the file is used');
  const none = composeBrief(state({ data: { todos }, calendar: { status: 'notAsked' } }), now);
  assert.ok(!none.includes('## Today'), 'no calendar to read: no section');
});

test('only panels the dashboard shows go in: inbox, figures, boards, checklist, suppliers', () => {
  const data = {
    todos,
    email: { items: [
      { kind: 'inbox', unread: true, subject: 'Quote', from: { name: 'Priya' }, hasDraft: true },
      { kind: 'inbox', unread: false, subject: 'Read already', from: 'x' },
      { kind: 'sent', unread: true, subject: 'Not inbox', from: 'y' },
    ] },
    shopify: { shopName: 'Shop', currency: 'GBP', metrics: { sales: { orders: 3 } },
      products: [{ title: 'Tavix Shop' }, { title: 'Mug', units: 2 }] },
    projects: { projects: [{ id: 'p', title: 'Site', categories: [{ id: 'c', tasks: [
      { id: 't1', status: 'done' }, { id: 't2', status: 'todo' }] }] }] },
    'kp-checklist': { title: 'Launch', groups: [{ items: [{ heading: 'a', status: 'done' }, { heading: 'b' }] }] },
    suppliers: { suppliers: [{ id: 's', name: 'Sample Works', nextAction: 'Chase quote' }, { id: 't', name: 'Quiet' }] },
  };
  const on = composeBrief(state({ settings: { panels: { checklist: true, suppliers: true } }, data }), now);
  assert.ok(on.includes('## Inbox (1 unread)\n\n- Priya: Quote (reply drafted)'), on);
  assert.ok(on.includes('## Figures\n\n### Shopify\n\n- Sales · Orders: 3'), on);
  assert.ok(on.includes('## Projects\n\n- Site: 1 of 2 tasks done'), on);
  assert.ok(on.includes('- Mug: 2') && !on.includes('Tavix Shop'), 'a figure without a value is left out');
  assert.ok(!/^- [^\n]*: *$/m.test(on), `no line ends at its colon: ${on}`);
  assert.ok(on.includes('## Checklist\n\n- Launch: 1 of 2 done'), on);
  assert.ok(on.includes('## Quote requests\n\n- Sample Works: Chase quote'), on);

  const off = composeBrief(state({ settings: { panels: { email: false, shopify: false, checklist: false, suppliers: false } },
    data }), now);
  for (const gone of ['## Inbox', '## Figures', '## Checklist', '## Quote requests']) {
    assert.ok(!off.includes(gone), gone);
  }
  assert.ok(off.endsWith('\n') && !off.endsWith('\n\n'));
});

test('with no data yet the brief still says so plainly', () => {
  const md = composeBrief({ settings: null, data: null, panelDefs: [], calendar: null, clock: null }, now);
  assert.ok(md.startsWith('# Daily brief · MON 02 MAR 2026\n\nWritten by the dashboard at 09:30.'), md);
  assert.ok(md.includes('## To-do (0 open)\n\nNothing open.'));
});
