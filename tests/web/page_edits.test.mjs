// What the page's controls send and change: to-do orderings, board edits,
// the panel layout, settings saves, the first-run folder plan and the small
// readers behind the suppliers, checklist and talk controls.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './load_page.mjs';

const todos = await pageModule('todos.js');
const board = await pageModule('board_edit.js');
const layout = await pageModule('layout.js');
const model = await pageModule('settings_model.js');
const setup = await pageModule('setup_model.js');
const { lastRemoved } = await pageModule('suppliers_view.js');
const { itemTitle } = await pageModule('checklist_view.js');
const { talkState, transcriptLines } = await pageModule('voice_view.js');

test('to-do moves: a drop, a keyboard step and a drop into another box', () => {
  const ids = ['a', 'b', 'c', 'd'];
  assert.deepEqual(todos.moveId(ids, 'd', 0), ['d', 'a', 'b', 'c']);
  assert.deepEqual(todos.moveId(ids, 'a', 99), ['b', 'c', 'd', 'a']);
  assert.deepEqual(todos.moveId(ids, 'b', -3), ['b', 'a', 'c', 'd']);
  assert.deepEqual(ids, ['a', 'b', 'c', 'd'], 'the list given is left alone');

  assert.equal(todos.neighbour(ids, 'b', -1), 'a');
  assert.equal(todos.neighbour(ids, 'b', 1), 'c');
  assert.equal(todos.neighbour(ids, 'a', -1), null);
  assert.equal(todos.neighbour(ids, 'd', 1), null);
  assert.equal(todos.neighbour(ids, 'zz', 1), null);

  // An item from another box lands at the place it was dropped.
  assert.deepEqual(todos.placeCommand(['x', 'y'], 'n', 'park', 1),
    { cmd: 'todoPlace', id: 'n', box: 'park', ids: ['x', 'n', 'y'] });
  assert.deepEqual(todos.placeCommand([], 'n', 'park', 0), { cmd: 'todoPlace', id: 'n', box: 'park', ids: ['n'] });

  const shown = [{ id: '1', box: 'park' }, { id: '2', box: 'do-first' }, { id: '3', box: 'park' }];
  assert.deepEqual(Object.fromEntries(Object.entries(todos.byBox(shown)).map(([k, v]) => [k, v.map((x) => x.id)])),
    { 'do-first': ['2'], schedule: [], delegate: [], park: ['1', '3'] });
});

test('board edits give each new project, group and task an id the board does not use', () => {
  const doc = { projects: [{ id: 'proj-site', title: 'Site', categories: [
    { id: 'cat-design', title: 'Design', tasks: [{ id: 'task-home', title: 'Home', status: 'done' }] },
  ] }, 'junk'] };
  const start = board.projectsOf(doc);
  assert.equal(start.length, 1, 'non-objects are left out');
  start[0].title = 'changed';
  assert.equal(doc.projects[0].title, 'Site', 'the editor works on a copy');

  let p = board.projectsOf(doc);
  p = board.addTask(p, 'proj-site', 'cat-design', '  Home  ');
  p = board.addTask(p, 'proj-site', 'cat-design', 'Home');
  assert.deepEqual(p[0].categories[0].tasks.map((t) => t.id), ['task-home', 'task-home-2', 'task-home-3']);
  assert.deepEqual(p[0].categories[0].tasks[1], { id: 'task-home-2', title: 'Home', status: 'todo' });
  p = board.addCategory(p, 'proj-site', 'Design');
  assert.equal(p[0].categories[1].id, 'cat-design-2');
  p = board.addProject(p, 'Zürich Büro — 42');
  assert.equal(p[1].id, 'proj-zurich-buro-42');
  assert.equal(board.addProject(p, '   '), p, 'a blank title adds nothing');

  p = board.removeTask(p, 'proj-site', 'cat-design', 'task-home');
  assert.deepEqual(p[0].categories[0].tasks.map((t) => t.id), ['task-home-2', 'task-home-3']);
  p = board.removeCategory(p, 'proj-site', 'cat-design-2');
  assert.equal(p[0].categories.length, 1);
  assert.deepEqual(board.removeProject(p, 'proj-site').map((x) => x.id), ['proj-zurich-buro-42']);
  assert.equal(board.slug('!!!'), 'item');
});

test('the layout: stored order and sizes, defaults, and what arranging changes', () => {
  const stored = layout.layoutOf({ layout: { order: ['calendar', 5, 'todos', 'calendar', ''],
    size: { todos: { w: 2, h: 9 }, calendar: 'big', email: { w: 0, h: 3 } } } });
  assert.deepEqual(stored, { v: 1, order: ['calendar', 'todos'], size: { todos: { w: 2 }, email: { h: 3 } } });
  assert.deepEqual(layout.layoutOf(null), { v: 1, order: [], size: {} });

  const panels = [{ key: 'todos', kind: 'todos' }, { key: 'email', kind: 'email' }, { key: 'calendar', kind: 'calendar' },
    { key: 'shopify', kind: 'figures' }];
  const laid = layout.arrange(panels, stored, { cols: 3 });
  assert.deepEqual(laid.map((p) => [p.key, p.w, p.h]),
    [['calendar', 1, 2], ['todos', 2, 2], ['email', 1, 3], ['shopify', 1, 1]]);
  assert.equal(layout.arrange(panels, stored, { cols: 1 })[1].w, 1, 'never wider than the grid');
  assert.equal(layout.arrange(panels, layout.layoutOf(null), { matrix: true })[0].w, 2, 'the matrix starts wide');

  const keys = laid.map((p) => p.key);
  const withHidden = { ...stored, order: ['gone', ...stored.order] };
  const moved = layout.movePanel(withHidden, keys, 'shopify', 0);
  assert.deepEqual(moved.order, ['shopify', 'calendar', 'todos', 'email', 'gone'], 'hidden panels keep their place');
  assert.equal(layout.movePanel(stored, keys, 'nope', 0), stored);

  let grown = layout.resizePanel(stored, panels[3], 1, 9);
  assert.deepEqual(grown.size.shopify, { w: 2, h: layout.MAX_H });
  grown = layout.resizePanel(grown, panels[3], -5, -9);
  assert.deepEqual(grown.size.shopify, { w: 1, h: 1 });
  assert.equal(layout.columnsFor(1220, 14.6), 3);
  assert.equal(layout.columnsFor(400, 16), 1);
  assert.equal(layout.columnsFor(9000, 16), layout.MAX_W);
});

test('a settings save sends the whole record without flags, and secrets only in the command', () => {
  const settings = { name: 'Sam', panels: { cash: true }, hasBotKey: false, hasPassword: false, driveAvailable: true,
    version: '1.0', company: 'x' };
  const { command, settings: shown } = model.saveSettings(settings, { tint: 'rose' }, {
    secrets: { password: '  pass word ', botKey: '  key-1 ', elevenLabsKey: '   ', metaRefreshKey: 5 },
    createFolder: true,
  });
  assert.deepEqual(command, {
    cmd: 'saveSettings',
    settings: { name: 'Sam', panels: { cash: true }, tint: 'rose', password: '  pass word ', botKey: 'key-1' },
    createFolder: true,
  });
  assert.equal(shown.hasPassword, true);
  assert.equal(shown.hasBotKey, true);
  assert.equal(shown.hasElevenLabsKey, undefined, 'a blank key is not a key');
  assert.equal(shown.password, undefined, 'secrets never enter the page settings');
  assert.equal(shown.tint, 'rose');
  assert.equal(settings.tint, undefined, 'the settings given are left alone');

  const opts = { panelOpts: { email: { client: 'gmail', gmailAccount: 'a@b' }, todos: { layout: 'list' } } };
  assert.deepEqual(model.panelOptChange(opts, 'email', 'client', 'mail').panelOpts,
    { email: { client: 'mail', gmailAccount: 'a@b' }, todos: { layout: 'list' } });
  assert.deepEqual(model.panelOptChange({ panelOpts: 'bad' }, 'todos', 'layout', 'matrix').panelOpts,
    { todos: { layout: 'matrix' } });
  assert.equal(model.panelOpt(opts, 'email', 'client', 'default'), 'gmail');
  assert.equal(model.panelOpt(opts, 'meta', 'refreshWebhook', ''), '');

  const fallback = [{ id: 'org.example.Meet', name: 'Meet' }];
  assert.deepEqual(model.appList({ micExclude: null }, 'micExclude', fallback), fallback);
  assert.deepEqual(model.appList({ micExclude: [] }, 'micExclude', fallback), [], 'an empty list is a choice');
  assert.deepEqual(model.appList({ micExclude: [{ id: 'a.b' }, { name: 'x' }] }, 'micExclude', fallback),
    [{ id: 'a.b', name: 'a.b' }]);
  assert.deepEqual([model.styleOf({ style: 'neon' }), model.tintOf({ tint: 'teal' })], ['glass', 'teal']);
});

test('first run: agreement, then folder, then the dashboard; what taking a folder means', () => {
  const s = (eula, settings) => setup.stage({ eula, settings });
  assert.equal(s(null, { setupDone: true }), 'waiting');
  assert.equal(s({ accepted: false }, { setupDone: true }), 'eula');
  assert.equal(s({ accepted: true }, null), 'waiting');
  assert.equal(s({ accepted: true }, { setupDone: 'yes' }), 'setup');
  assert.equal(s({ accepted: true }, { setupDone: true }), 'dashboard');

  const current = { path: '/d', exists: true, hasData: true };
  const cases = [
    [{ path: '/new', exists: false }, current, 'create', true, true],
    [{ path: '/empty', exists: true, hasData: false }, current, 'fill', false, true],
    [{ path: '/old', exists: true, hasData: true }, current, 'use', false, false],
    [{ path: '/d', exists: true, hasData: false }, { ...current, path: '/d' }, 'fill', false, false],
    [{ path: '/new', exists: false }, { path: '/d', exists: false, hasData: false }, 'create', true, false],
  ];
  for (const [target, cur, kind, createFolder, canCopy] of cases) {
    const plan = setup.folderPlan(target, cur);
    assert.deepEqual([plan.kind, plan.createFolder, plan.canCopy], [kind, createFolder, canCopy], target.path);
  }
  assert.equal(setup.folderPlan({ path: '  ' }, current), null);

  const now = new Date(2026, 2, 10, 12);
  const yesterday = new Date(2026, 2, 9, 23).getTime() / 1000;
  assert.equal(setup.folderSummary({ exists: true, hasData: true, count: 1, modified: yesterday }, now),
    'Tavix data · 1 item · changed yesterday');
  assert.equal(setup.folderSummary({ exists: true, hasData: false, count: 0 }, now), 'Empty folder');
  assert.equal(setup.folderSummary({ exists: false }, now), "Doesn't exist yet");
  assert.equal(setup.typedPath('  ~/Tavix '), '~/Tavix');
  assert.equal(setup.typedPath(' \n'), null);
  const refused = 'Enter a full folder path, starting with / or ~.';
  for (const [typed, problem] of [['/srv/tavix', ''], [' ~/Tavix', ''], ['~', ''], ['', ''],
    ['mydata', refused], ['./mydata', refused], ['~other/data', refused], ['Documents/Tavix', refused]]) {
    assert.equal(setup.typedPathProblem(typed), problem, typed);
  }
});

test('small readers: the supplier to undo, a checklist title, the talk button', () => {
  const doc = {
    suppliers: [{ id: 'b', name: 'Back again' }],
    deleted: [{ supplier: { id: 'a', name: 'Older' } }, { supplier: { id: 'b' } }, { supplier: 'junk' }],
  };
  assert.deepEqual(lastRemoved(doc), { id: 'a', name: 'Older' }, 'one already back in the list is skipped');
  assert.equal(lastRemoved({ suppliers: [] }), null);

  assert.equal(itemTitle({ heading: '', text: 'T' }), '', 'a text heading wins, even empty');
  assert.equal(itemTitle({ heading: 5, text: 'T' }), 'T');
  assert.equal(itemTitle({}), '');

  assert.deepEqual(talkState(null, 'idle'),
    { label: 'Talk', live: false, detail: '', repeat: '', retry: false, error: '' });
  assert.equal(talkState({ active: true, phase: 'listening' }, 'incall').label, 'End call', 'a live call wins');
  assert.deepEqual(talkState({ active: true, phase: 'speaking', reply: 'Hi' }, 'idle'),
    { label: 'Speaking', live: true, detail: 'Hi', repeat: 'Hi', retry: false, error: '' });
  // What fails during a session (a typed turn, a reply's sound) shows under the conversation.
  assert.equal(talkState({ active: true, phase: 'listening', reply: 'Hi', error: 'Vendrel webhook returned HTTP 500.' },
    'idle').error, 'Vendrel webhook returned HTTP 500.');
  assert.equal(talkState({ active: true, phase: 'listening', transcript: 'Hello' }, 'idle').repeat, '',
    'only the assistant\'s reply is said again');
  assert.deepEqual(talkState({ phase: 'error', error: 'Add your key' }, 'idle'),
    { label: 'Talk', live: false, detail: 'Add your key', repeat: '', retry: true, error: '' });
  assert.deepEqual(talkState({ phase: 'error', error: 'The voice connection was lost. Try again.' }, 'idle').detail,
    'The voice connection was lost. Try again.');
  // A typed turn without a session: thinking, then speaking its reply; a failed one says why.
  assert.equal(talkState({ active: false, phase: 'thinking', transcript: 'Hi' }, 'idle').label, 'Thinking');
  assert.deepEqual(talkState({ active: false, phase: 'speaking', reply: 'Hello' }, 'idle'),
    { label: 'Speaking', live: false, detail: 'Hello', repeat: 'Hello', retry: false, error: '' });
  assert.equal(talkState({ active: false, phase: 'idle', error: 'Timed out waiting for Vendrel voice reply.' }, 'idle')
    .detail, 'Timed out waiting for Vendrel voice reply.');
  // An answer that could not be spoken shows, and why it was not heard.
  assert.deepEqual(talkState({ active: false, phase: 'idle', transcript: 'Sales?', reply: 'Up 4%.',
    error: 'ElevenLabs API key not found in Keychain.' }, 'idle'),
  { label: 'Talk', live: false, detail: 'Up 4%.', repeat: '', retry: false,
    error: 'ElevenLabs API key not found in Keychain.' });
});

test('the live transcript shows both sides while someone is talking', () => {
  assert.deepEqual(transcriptLines({ active: true, phase: 'speaking', transcript: 'Sales?', reply: 'Up 4%.' }),
    [{ who: 'You', text: 'Sales?' }, { who: 'Assistant', text: 'Up 4%.' }]);
  assert.deepEqual(transcriptLines({ active: false, phase: 'thinking', transcript: 'Sales?' }),
    [{ who: 'You', text: 'Sales?' }]);
  assert.deepEqual(transcriptLines({ active: false, phase: 'idle', transcript: 'Sales?', reply: 'Up' }), []);
  assert.deepEqual(transcriptLines({ active: false, phase: 'idle', transcript: 'Sales?', reply: 'Up', error: 'No key.' }),
    [{ who: 'You', text: 'Sales?' }, { who: 'Assistant', text: 'Up' }]);
  assert.deepEqual(transcriptLines(null), []);
});

test('a sentence that names a settings section links the words that name it', async () => {
  const { settingsLink } = await pageModule('settings_model.js');
  const cases = [
    ['Add your ElevenLabs API key in Settings › Voice.',
      { before: 'Add your ElevenLabs API key in ', link: 'Settings › Voice', section: 'voice', after: '.' }],
    ['Set your Vendrel webhook URL in Settings › Assistant › Webhook first.',
      { before: 'Set your Vendrel webhook URL in ', link: 'Settings › Assistant › Webhook', section: 'assistant',
        after: ' first.' }],
    ['Add it in Settings › Assistant.', { before: 'Add it in ', link: 'Settings › Assistant', section: 'assistant', after: '.' }],
    ['Open Settings › Weather & calendar to pick one.',
      { before: 'Open ', link: 'Settings › Weather & calendar', section: 'places', after: ' to pick one.' }],
    ['Restore it in Settings › Panels.', { before: 'Restore it in ', link: 'Settings › Panels', section: 'panels', after: '.' }],
  ];
  for (const [sentence, expected] of cases) assert.deepEqual(settingsLink(sentence), expected, sentence);
  // Names of sections the sheet doesn't have, a section's name inside a longer word, and no section at all.
  for (const sentence of ['Add your key in Settings › AI connection first.', 'See Settings › Voiceover.',
    'Re-enter your key in Settings.', '', null]) {
    assert.equal(settingsLink(sentence), null, String(sentence));
  }
});

test('settings fields refuse what they cannot take, with the reason', async () => {
  const checks = await pageModule('field_checks.js');
  const table = [
    ['httpsAddressProblem', '', ''],
    ['httpsAddressProblem', ' https://hooks.example.com/tavix ', ''],
    ['httpsAddressProblem', 'http://example.com/hook', 'Use an https:// address, such as https://example.com/hook.'],
    ['httpsAddressProblem', 'example.com/hook', 'Use an https:// address, such as https://example.com/hook.'],
    ['httpsAddressProblem', 'https://', 'Use an https:// address, such as https://example.com/hook.'],
    ['cloudflareAccountProblem', '0123456789abcdefABCDEF0123456789', ''],
    ['cloudflareAccountProblem', 'abc123', 'An account ID has 32 letters and digits; this one has 6.'],
    ['cloudflareAccountProblem', 'zz23456789abcdef0123456789abcdef',
      'An account ID holds only the digits 0 to 9 and the letters a to f.'],
    ['metaAccountProblem', 'act_1234567890', ''],
    ['metaAccountProblem', '1234567890', ''],
    ['metaAccountProblem', 'act_12x', 'Enter the digits of the ad account id, such as 1234567890.'],
  ];
  for (const [check, value, said] of table) assert.equal(checks[check](value), said, `${check}(${value})`);
});
