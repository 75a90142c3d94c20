// The page's logic without a browser: host messages into state, patches into
// the snapshot, what each panel shows, urgency, figures, calendar, orb loop.
// Run: node --test tests/web/*.test.mjs

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pageModule, webRoot } from './load_page.mjs';

const { applyMessage, createState, mergePatch, showSettings, subscribeTo } = await pageModule('state.js');
const { saveSettings } = await pageModule('settings_model.js');
const { panelView, visiblePanels } = await pageModule('panel_model.js');
const todos = await pageModule('todos.js');
const { figuresOf } = await pageModule('figures.js');
const { byDay, calendarModel, hiddenCalendars, upcoming } = await pageModule('calendar.js');
const { describeWeather, weekOf } = await pageModule('weather.js');
const { percent } = await pageModule('stats.js');
const { bannersOf, reloadSentence } = await pageModule('banners.js');
const { createOrb, orbTuning } = await pageModule('orb.js');
const { placeCommand } = await pageModule('orb_place.js');

const LOCKED = 'locked: enter the HUD password in Settings';

function fullData() {
  return {
    todos: { items: [{ id: 'a', text: 'A' }] },
    projects: { projects: [] },
    email: null,
    status: { todos: 'ok', projects: 'ok', email: 'missing' },
    folder: '/data',
    locked: false,
  };
}

test('a patch replaces only its names and status entries in the last full snapshot', () => {
  const state = createState();
  const sent = fullData();
  assert.ok(applyMessage(state, { type: 'data', data: sent }).includes('panels'));
  applyMessage(state, {
    type: 'dataPatch',
    data: { todos: null, email: { items: [] }, status: { todos: 'missing', email: 'ok' } },
  });
  assert.equal(state.data.todos, null);
  assert.deepEqual(state.data.email, { items: [] });
  assert.deepEqual(state.data.projects, { projects: [] }, 'names outside the patch stay');
  assert.deepEqual(state.data.status, { todos: 'missing', projects: 'ok', email: 'ok' });
  assert.equal(state.data.folder, '/data');
  assert.equal(state.data.locked, false);
  assert.deepEqual(sent.status, fullData().status, 'the message it was built from is left as sent');

  // A full snapshot starts over: names it lacks are gone.
  applyMessage(state, { type: 'data', data: { todos: null, status: { todos: 'missing' }, folder: '/b', locked: true } });
  assert.equal('projects' in state.data, false);
  assert.deepEqual(state.data.status, { todos: 'missing' });
});

test('a patch before any full snapshot, or an ill-formed one, still gives a snapshot with a status map', () => {
  assert.deepEqual(mergePatch(null, { todos: { items: [] }, status: { todos: 'ok' } }),
    { todos: { items: [] }, status: { todos: 'ok' } });
  assert.deepEqual(mergePatch({ a: 1, status: 'bad' }, { status: ['x'] }), { a: 1, status: {} });
});

test('messages the page cannot use change nothing', () => {
  const cases = [
    null,
    'data',
    { data: {} },
    { type: 'data', data: [] },
    { type: 'dataPatch', data: 'x' },
    { type: 'panelDefs', data: {} },
    { type: 'clock', data: null },
    { type: 'toast', data: { text: '   ' } },
    { type: 'toast', data: 'Saved.' },
    { type: 'noSuchMessage', data: {} },
  ];
  for (const msg of cases) {
    const state = createState();
    assert.deepEqual(applyMessage(state, msg), [], JSON.stringify(msg));
    assert.deepEqual(state, createState(), JSON.stringify(msg));
  }
  assert.deepEqual(applyMessage(createState(), { type: 'toast', data: { text: 'Created Cash.' } }), ['toast']);
});

test('a figure or record the host sends again unchanged draws nothing; a changed one draws its parts', () => {
  const figures = [
    ['clock', { time: '9:41', ampm: 'AM', dayline: 'WED 16 DEC 2026' }, { time: '9:42', ampm: 'AM', dayline: 'WED 16 DEC 2026' }, ['clock']],
    ['stats', { cpu: 0.12, mem: 0.4, disk: 0.7, bat: null }, { cpu: 0.13, mem: 0.4, disk: 0.7, bat: null }, ['stats']],
    ['weather', { temp: 12, code: 3 }, { offline: true, triedAt: '2026-12-16T09:41:00Z' }, ['weather']],
    ['calendar', { status: 'granted', calendars: [], events: [] }, { status: 'denied', calendars: [], events: [] },
      ['panels', 'settingsView']],
    ['folderState', { path: '/d', exists: true, setupDone: true }, { path: '/d', exists: false, setupDone: true },
      ['banners', 'screens', 'settingsView']],
    ['storage', { onlineOnly: [], folder: '/d' }, { onlineOnly: ['todos.json'], folder: '/d' }, ['banners']],
    ['settings', { name: 'Sam', hasBotKey: true }, { name: 'Sam', hasBotKey: false },
      ['panels', 'look', 'screens', 'settingsView', 'brand']],
    ['panelDefs', [{ id: 'cash', title: 'Cash' }], [{ id: 'cash', title: 'Money' }], ['panels', 'settingsView']],
    ['host', { version: '0.9.0', build: '42' }, { version: '0.9.1', build: '43' }, ['settingsView']],
    ['elevenLabsUsage', { used: 10, limit: 100 }, { used: 11, limit: 100 }, ['settingsView'], 'usage'],
    ['micDefaults', { exclude: [], allow: [] }, { exclude: [{ id: 'a' }], allow: [] }, ['settingsView']],
    ['micLast', { id: 'a', fired: true }, { id: 'a', fired: false }, ['settingsView']],
    ['updates', { state: 'idle' }, { state: 'checking' }, ['settingsView']],
    ['signature', { url: 'data:image/png;base64,AAAA', rev: 1 }, { url: 'data:image/png;base64,BBBB', rev: 2 },
      ['brand', 'settingsView']],
  ];
  for (const [type, first, second, parts, key = type] of figures) {
    const state = createState();
    assert.deepEqual(applyMessage(state, { type, data: first }), parts, `${type}: first`);
    assert.deepEqual(applyMessage(state, { type, data: structuredClone(first) }), [], `${type}: the same again`);
    assert.deepEqual(applyMessage(state, { type, data: second }), parts, `${type}: changed`);
    assert.deepEqual(state[key], second, type);
  }
});

test('the voice state is drawn every time: the same state again answers a try the page waits on', () => {
  const state = createState();
  const idle = { active: false, phase: 'idle', error: 'No key.' };
  assert.deepEqual(applyMessage(state, { type: 'voiceState', data: idle }), ['voice', 'settingsView']);
  assert.deepEqual(applyMessage(state, { type: 'voiceState', data: structuredClone(idle) }), ['voice', 'settingsView']);
});

test('settings messages merge, so a sender with fewer flags keeps the others', () => {
  const state = createState();
  applyMessage(state, { type: 'settings', data: { name: 'Sam', hasBotKey: true, hasPassword: true } });
  applyMessage(state, { type: 'settings', data: { name: 'Sam', hasBotKey: false } });
  assert.deepEqual(state.settings, { name: 'Sam', hasBotKey: false, hasPassword: true });
  // The record itself comes whole: a change the page showed but the host
  // could not keep goes, added keys as well as changed ones.
  state.settings = { ...state.settings, name: 'Samantha', weatherLocation: 'Oslo' };
  applyMessage(state, { type: 'settings', data: { name: 'Sam' } });
  assert.deepEqual(state.settings, { name: 'Sam', hasBotKey: false, hasPassword: true });
});

test('a voice test answer goes once the key or voice it tested has changed', () => {
  const failed = { ok: false, error: 'ElevenLabs API key not found in the keyring.' };
  const cases = [
    ['a key saved', { hasElevenLabsKey: true }, null],
    ['another voice', { elevenLabsVoiceId: 'v2' }, null],
    ['another setting', { name: 'Alex' }, failed],
    ['the same settings again', {}, failed],
  ];
  for (const [what, change, left] of cases) {
    const state = createState();
    const base = { name: 'Sam', hasElevenLabsKey: false, elevenLabsVoiceId: 'v1' };
    applyMessage(state, { type: 'settings', data: base });
    applyMessage(state, { type: 'elevenLabsTestResult', data: failed });
    applyMessage(state, { type: 'settings', data: { ...base, ...change } });
    assert.deepEqual(state.voiceTest, left, what);
  }
  // The page's own save shows the key as stored at once, with no message
  // from the host: the answer goes then.
  const state = createState();
  applyMessage(state, { type: 'settings', data: { hasElevenLabsKey: false } });
  applyMessage(state, { type: 'elevenLabsTestResult', data: failed });
  showSettings(state, saveSettings(state.settings, {}, { secrets: { elevenLabsKey: 'k' } }).settings);
  assert.equal(state.voiceTest, null, 'a key saved from the page');
});

test('board changes carry the new panel switches; the rest of the settings stays', () => {
  const state = createState();
  applyMessage(state, { type: 'settings', data: { name: 'Sam', panels: { cash: true }, hasBotKey: true } });
  for (const type of ['boardCreated', 'boardDeleted', 'boardRestored']) {
    applyMessage(state, { type, data: { id: 'x', settings: { panels: { [type]: true } } } });
    assert.deepEqual(state.settings, { name: 'Sam', panels: { [type]: true }, hasBotKey: true }, type);
  }
  // A board that needs the user's leave changes nothing and is handed on.
  const asked = { needsConfirm: true, id: 'x', message: 'Replace the existing “x” board file?' };
  assert.deepEqual(applyMessage(state, { type: 'boardCreated', data: asked }), ['boardConfirm']);
  assert.deepEqual(state.settings.panels, { boardRestored: true });
  // Before any settings there is nothing to merge into.
  const fresh = createState();
  assert.deepEqual(applyMessage(fresh, { type: 'boardDeleted', data: { id: 'x', settings: { panels: {} } } }), []);
  assert.equal(fresh.settings, null);
});

test('the deleted-panel slot, the restored layout and the signature', () => {
  const state = createState();
  applyMessage(state, { type: 'deletedPanel', data: { id: 'launch', title: 'Launch', hasData: true } });
  assert.equal(state.deletedPanel.title, 'Launch');
  applyMessage(state, { type: 'deletedPanel', data: {} });
  assert.equal(state.deletedPanel, null, 'an empty object means the slot is empty');

  applyMessage(state, { type: 'layoutRestored', data: { layout: { order: ['calendar'] } } });
  assert.equal(state.settings, null, 'no layout without settings');
  applyMessage(state, { type: 'settings', data: { layout: { order: ['todos'] }, name: 'Sam' } });
  applyMessage(state, { type: 'layoutRestored', data: { layout: { order: ['calendar'] } } });
  assert.deepEqual(state.settings, { layout: { order: ['calendar'] }, name: 'Sam' });

  applyMessage(state, { type: 'signature', data: { url: 'data:image/png;base64,AAAA', rev: 5 } });
  assert.equal(state.signature.rev, 5);
  for (const url of [null, 'https://example.com/x.png', 'javascript:alert(1)', 'data:text/html,x']) {
    applyMessage(state, { type: 'signature', data: { url } });
    assert.equal(state.signature, null, String(url));
  }
});

test('answers about folders are kept per kind; events are handed on only when usable', () => {
  const state = createState();
  applyMessage(state, { type: 'folderSuggested', data: { kind: 'local', path: '/home/sam/Documents/Tavix' } });
  applyMessage(state, { type: 'folderSuggested', data: { kind: 'drive', path: null } });
  assert.deepEqual(state.folders.suggested, { local: '/home/sam/Documents/Tavix', drive: null });
  const inspected = { target: { path: '/x', exists: false }, current: { path: '/d' }, purpose: 'setup', settingUp: true };
  assert.deepEqual(applyMessage(state, { type: 'folderInspected', data: inspected }), ['folders']);
  assert.equal(state.folders.inspected, inspected);

  assert.deepEqual(applyMessage(state, { type: 'makeBrief', data: {} }), ['makeBrief']);
  assert.deepEqual(applyMessage(state, { type: 'ui', data: { open: 'settings' } }), ['ui']);
  assert.deepEqual(applyMessage(state, { type: 'ui', data: {} }), []);
  assert.deepEqual(applyMessage(state, { type: 'pickedApp', data: { list: 'micAllow', id: '' } }), []);
  assert.deepEqual(applyMessage(state, { type: 'pickedApp', data: { list: 'micAllow', id: 'a.b', name: 'B' } }),
    ['pickedApp']);
  assert.deepEqual(applyMessage(state, { type: 'velkCallState', data: { state: 'incall' } }), ['voice']);
  assert.equal(state.call, 'incall');
});

test('a calendar link stays, busy, until the host added it; a refused one stays to be mended', () => {
  const link = 'webcal://example.com/team.ics';
  const answer = (data) => ({ type: 'calendarSubscribed', data });
  const cases = [
    // [what, host answer, parts drawn, subscription after]
    ['added', { url: link, error: null }, ['settingsView'], null],
    ['added, error left out', { url: link }, ['settingsView'], null],
    ['refused', { url: link, error: "There's no calendar at that link." }, ['settingsView'], { url: link, busy: false }],
    ['the answer to another link', { url: 'webcal://example.com/old.ics', error: null }, [], { url: link, busy: true }],
    ['no link named', { error: null }, [], { url: link, busy: true }],
    ['not an object', 'added', [], { url: link, busy: true }],
  ];
  for (const [what, data, parts, after] of cases) {
    const state = createState();
    assert.deepEqual(subscribeTo(state, link), { cmd: 'calendarSubscribe', url: link }, what);
    assert.deepEqual(state.subscription, { url: link, busy: true }, what);
    assert.deepEqual(applyMessage(state, answer(data)), parts, what);
    assert.deepEqual(state.subscription, after, what);
  }
  // An answer that comes when nothing is being subscribed changes nothing.
  const state = createState();
  assert.deepEqual(applyMessage(state, answer({ url: link, error: null })), []);
  subscribeTo(state, link);
  applyMessage(state, answer({ url: link, error: 'Couldn\'t reach example.com.' }));
  assert.deepEqual(applyMessage(state, answer({ url: link, error: null })), [], 'a second answer to a finished try');
  assert.deepEqual(state.subscription, { url: link, busy: false });
});

test('panel definitions without a text id are dropped', () => {
  const state = createState();
  applyMessage(state, { type: 'panelDefs', data: [{ id: 'cash', type: 'stats' }, { id: 5 }, { id: '' }, 'x', null] });
  assert.deepEqual(state.panelDefs, [{ id: 'cash', type: 'stats' }]);
});

test('what a panel shows follows its status sentence', () => {
  const snapshot = {
    todos: { items: [] },
    projects: { projects: [1] },
    email: null,
    meta: null,
    shopify: { old: true },
    calendar: null,
    status: {
      todos: 'ok',
      projects: 'could not read projects.json',
      email: 'missing',
      meta: LOCKED,
      shopify: 'Data folder not found',
      calendar: 'Data folder not found',
    },
  };
  const cases = [
    ['todos', { mode: 'content', value: { items: [] } }],
    ['projects', { mode: 'content', value: { projects: [1] }, note: 'could not read projects.json', tone: 'warn' }],
    ['email', { mode: 'empty', note: 'No file yet' }],
    ['meta', { mode: 'status', note: LOCKED, tone: 'locked' }],
    ['shopify', { mode: 'content', value: { old: true }, note: 'Data folder not found', tone: 'warn' }],
    ['calendar', { mode: 'status', note: 'Data folder not found', tone: 'warn' }],
    ['never-heard-of', { mode: 'waiting', note: 'Waiting for data' }],
  ];
  for (const [name, want] of cases) assert.deepEqual(panelView(snapshot, name), want, name);
  assert.deepEqual(panelView(null, 'todos'), { mode: 'waiting', note: 'Waiting for data' });
});

test('which panels are shown: switches, optional figures and add-on panels', () => {
  const keys = (state) => visiblePanels(state).map((p) => p.key);
  const data = {
    todos: { items: [] }, shopify: null, meta: { today: { spend: 1 } }, 'sales/tavix': { summary: { orders: 3 } },
    'analytics/tavix': null, cash: { stats: [] },
    status: { todos: 'ok', shopify: 'missing', meta: 'ok', 'sales/tavix': 'ok', 'analytics/tavix': 'missing', cash: 'ok' },
  };
  const defs = [{ id: 'cash', type: 'stats', data: 'cash', title: 'Cash' }, { id: 'launch', type: 'projects', data: 'launch' }];

  // The built-in switches: checklist, suppliers and shopify start off.
  const defaults = { checklist: false, suppliers: false, shopify: false };
  assert.deepEqual(keys({ settings: { panels: defaults }, data, panelDefs: defs }),
    ['todos', 'calendar', 'projects', 'email', 'meta', 'sales/tavix']);

  // Switched on: shown even without a file; an add-on panel only when switched on;
  // the to-do panel cannot be switched off.
  const on = { todos: false, checklist: true, shopify: true, cash: true, meta: false };
  const shown = visiblePanels({ settings: { panels: on }, data, panelDefs: defs });
  assert.deepEqual(shown.map((p) => p.key),
    ['todos', 'calendar', 'projects', 'email', 'checklist', 'suppliers', 'shopify', 'sales/tavix', 'addon:cash']);
  const cash = shown.find((p) => p.key === 'addon:cash');
  assert.equal(cash.data, 'cash');
  assert.equal(cash.title, 'Cash');
  assert.equal(shown.find((p) => p.key === 'sales/tavix').title, 'Sales · tavix');
});

test('urgency reads the same as the host: list and matrix layouts', () => {
  const cases = [
    // item, urgent in list layout, urgent in matrix layout
    [{ urgent: true }, true, true],
    [{ urgent: true, status: 'DONE' }, false, false],
    [{ urgent: true, status: 'Waiting' }, true, false],
    [{ urgent: true, box: 'schedule' }, true, false],
    [{ box: 'do-first' }, false, true],
    [{ box: 'Do-First', urgent: false }, false, false],
    [{ urgent: 'yes' }, false, false],
  ];
  for (const [item, list, matrix] of cases) {
    assert.equal(todos.isUrgent(item, false), list, `list ${JSON.stringify(item)}`);
    assert.equal(todos.isUrgent(item, true), matrix, `matrix ${JSON.stringify(item)}`);
  }
  assert.equal(todos.matrixOn({ panelOpts: { todos: { layout: 'matrix' } } }), true);
  assert.equal(todos.matrixOn({ panelOpts: { todos: { layout: 'Matrix' } } }), false);
  assert.equal(todos.matrixOn({ panelOpts: 'matrix' }), false);

  // The to-do to bring into view: one someone else added since the last
  // look, or the page's own while it waits for one.
  const known = new Set(['a', 'b']);
  const cases2 = [
    [[{ id: 'a' }, { id: 'b' }, { id: 'c' }], known, false, 'c'],
    [[{ id: 'a' }, { id: 'p', source: 'dideruvod' }, { id: 'c', source: 'assistant' }], known, false, 'c'],
    [[{ id: 'a' }, { id: 'p', source: 'dideruvod' }], known, false, ''],
    [[{ id: 'a' }, { id: 'p', source: 'dideruvod' }], known, true, 'p'],
    [[{ id: 'a' }, { id: 'c' }], undefined, true, ''],
    [[{ id: 'a' }, { text: 'no id' }], known, true, ''],
  ];
  for (const [items, seen, own, want] of cases2) {
    assert.equal(todos.firstAdded(items, seen, own), want, JSON.stringify(items));
  }
  assert.deepEqual(todos.itemsOf({ items: [{ id: 'a' }, 'b', null, [1]] }), [{ id: 'a' }]);
});

test('figures documents become labelled figures and one compact list', () => {
  const shopify = {
    connected: true, source: 'shopify', shopName: 'Tavix Store', currency: 'GBP',
    metrics: { sales: { total: 12.5, orders: 3 }, latest: [{ name: '#1', total: 5, customer: 'Jo' }, 'junk'],
      fulfil: { count: 2 } },
    fetchedAt: '2026-03-01T09:30:00Z', updatedBy: 'Tavix (Shopify API)',
  };
  const f = figuresOf(shopify);
  assert.equal(f.subtitle, 'Tavix Store');
  assert.deepEqual(f.figures.map((x) => x.label), ['Sales · Total', 'Sales · Orders', 'Fulfil · Count']);
  assert.match(f.figures[0].value, /12\.50/);
  assert.deepEqual(f.rows.map((r) => r.label), ['#1']);

  // Time series come after named lists; long texts and times are not figures.
  const meta = { today: { spend: 1 }, daily: [{ date: 'd1', spend: 1 }], campaigns: [{ campaign_name: 'Spring', spend: 2 }],
    note: 'x'.repeat(80), at: '2026-03-01T09:30:00Z' };
  const m = figuresOf(meta);
  assert.deepEqual(m.figures.map((x) => x.label), ['Today · Spend']);
  assert.deepEqual(m.rows.map((r) => r.label), ['Spring']);
  assert.deepEqual(figuresOf(null), { subtitle: '', figures: [], rows: [] });
});

test('the calendar lists what has not ended, from the host when granted, else from the file', () => {
  const now = new Date(2026, 2, 2, 12, 0);
  const at = (h, m = 0) => new Date(2026, 2, 2, h, m).toISOString();
  const events = [
    { title: 'later', start: at(15), end: at(16) },
    { title: 'over', start: at(9), end: at(10) },
    { title: 'running', start: at(11), end: at(13) },
    { title: 'declined', start: at(14), end: at(15), declined: true },
    { title: 'all day', start: new Date(2026, 2, 2).toISOString(), end: new Date(2026, 2, 2).toISOString(), allDay: true },
    { title: 'no date', start: 'soon' },
  ];
  assert.deepEqual(upcoming(events, now, 10).map((e) => e.title), ['all day', 'running', 'later']);
  assert.deepEqual(upcoming(events, now, 2).map((e) => e.title), ['all day', 'running']);

  // The panel shows declined events as such; the brief leaves them out.
  const granted = calendarModel({ status: 'granted', events }, null, now);
  assert.equal(granted.note, '');
  assert.deepEqual(granted.events.map((e) => [e.title, e.declined]),
    [['all day', false], ['running', false], ['declined', true], ['later', false]]);
  const fromFile = calendarModel({ status: 'denied', events: [] }, { events }, now);
  assert.equal(fromFile.events.length, 4);
  assert.equal(calendarModel({ status: 'notAsked' }, null, now).note, 'Calendar not connected');
  assert.equal(calendarModel({ status: 'denied' }, { other: 1 }, now).note, 'No calendar service found');
});

test('calendar events take their calendar colour, hidden calendars drop out, days group', () => {
  const now = new Date(2026, 2, 2, 12, 0);
  const at = (d, h) => new Date(2026, 2, d, h).toISOString();
  const msg = {
    status: 'granted',
    calendars: [{ id: 'work', color: '#e01b24' }, { id: 'home', color: '#33d17a' }],
    events: [
      { title: 'standup', start: at(3, 9), end: at(3, 10), calendar: 'work', join: 'https://meet.google.com/x' },
      { title: 'trip', start: at(1, 0), end: at(4, 0), allDay: true, calendar: 'home' },
      { title: 'gym', start: at(2, 18), end: at(2, 19), calendar: 'home' },
      { title: 'orphan', start: at(2, 15), end: at(2, 16), calendar: 'gone' },
    ],
  };
  const all = calendarModel(msg, null, now, 12);
  assert.deepEqual(all.events.map((e) => [e.title, e.color]),
    [['trip', '#33d17a'], ['orphan', ''], ['gym', '#33d17a'], ['standup', '#e01b24']]);
  assert.equal(all.events[3].join, 'https://meet.google.com/x');
  assert.deepEqual(byDay(all.events, now).map((g) => [g.day.getDate(), g.events.length]), [[2, 3], [3, 1]]);
  const workOnly = calendarModel(msg, null, now, 12, hiddenCalendars({ panelOpts: { calendar: { hidden: ['home', 7] } } }));
  assert.deepEqual(workOnly.events.map((e) => e.title), ['orphan', 'standup']);
  assert.deepEqual(hiddenCalendars({ panelOpts: { calendar: { hidden: 'home' } } }), []);
});

test('the weather week starts today and names each day; missing values stay empty', () => {
  const rec = { temp: 12, days: [
    { date: '2026-03-02', code: 61, high: 13.4, low: 6.2, rain: 80 },
    { date: '2026-03-03', code: 3, high: null, low: 5, rain: 10 },
    { date: 'someday', code: 0 },
  ] };
  const week = weekOf(rec);
  assert.deepEqual(week.map((d) => [d.text, d.high, d.low, d.rain]),
    [['Light rain', '13°', '6°', '80%'], ['Overcast', '', '5°', '']]);
  assert.equal(week[0].name, 'Today');
  assert.deepEqual(describeWeather({ offline: true, triedAt: 'x' }).week, []);
});

test('system figures are whole percentages; no battery means no battery meter', () => {
  assert.equal(percent(0.234), 23);
  assert.equal(percent(0), 0);
  assert.equal(percent(1.2), 100);
  assert.equal(percent(null), null);
  assert.equal(percent('0.5'), null);
});

test('folder banners: a missing folder and files kept only online', () => {
  assert.deepEqual(bannersOf({ path: '/d', exists: true }, { onlineOnly: [] }), []);
  const [folder, storage] = bannersOf({ path: '/d', exists: false }, { onlineOnly: ['a.json', 'b.json', 'c.json', 'd.json'] });
  assert.equal(folder.title, 'Data folder not found');
  assert.equal(folder.detail, '/d');
  assert.equal(storage.title, '4 data files are only online');
  assert.match(storage.detail, /a\.json, b\.json, c\.json and 1 more$/);
});

test('"Reload data" says when the folder it read is missing', () => {
  const missing = 'Data folder not found';
  assert.equal(reloadSentence({ status: { todos: missing, projects: missing }, folder: '/gone/Tavix' }),
    'Nothing was read: the data folder /gone/Tavix is missing.');
  assert.equal(reloadSentence(fullData()), 'Read every data file again.');
  assert.equal(reloadSentence({ status: { todos: missing, projects: 'ok' }, folder: '/d' }), 'Read every data file again.');
});

function fakeCanvas() {
  const calls = [];
  const gradient = { addColorStop() {} };
  const ctx = new Proxy({}, {
    get: (_, name) => (name.startsWith('create') ? () => gradient : (...args) => calls.push([name, ...args])),
    set: () => true,
  });
  return {
    calls,
    getContext: () => ctx,
    getBoundingClientRect: () => ({ width: 100, height: 100 }),
  };
}

test('the orb animates only while there is sound, then draws one idle frame and stops', () => {
  const canvas = fakeCanvas();
  const frames = [];
  const orb = createOrb(canvas, { requestFrame: (fn) => frames.push(fn), devicePixelRatio: 1 });
  const run = (n) => {
    for (let i = 0; i < n && frames.length; i++) frames.shift()(i * 16);
  };
  orb.resize();

  orb.bands(0, 0, 0);
  assert.equal(frames.length, 0, 'silence asks for no frames');

  orb.bands(0.8, 0.5, 0.3);
  orb.bands(0.9, 0.4, 0.2);
  assert.equal(frames.length, 1, 'one animation loop however often levels arrive');
  run(10);
  assert.equal(orb.running, true);

  orb.bands(0, 0, 0);
  run(1000);
  assert.equal(frames.length, 0, 'the loop ends once the levels have faded');
  assert.equal(orb.running, false);

  const drawsBefore = canvas.calls.length;
  orb.bands(0, 0, 0);
  assert.equal(frames.length, 0);
  assert.equal(canvas.calls.length, drawsBefore, 'repeated silence costs nothing');

  orb.bands(Number.NaN, 2, -1);
  assert.equal(frames.length, 1, 'out-of-range levels are clamped, not ignored');
});

test('the orb place the window draws at is shown only when on top and laid out', () => {
  const look = { colour: [1, 2, 3], tuning: orbTuning(null) };
  const box = { left: 1122.46, top: 12.04, width: 136, height: 136 };
  assert.deepEqual(placeCommand(box, true, look), {
    cmd: 'orbPlace', shown: true, x: 1122.5, y: 12, width: 136, height: 136, colour: [1, 2, 3], tuning: look.tuning,
  });
  assert.equal(placeCommand(box, false, look).shown, false, 'a sheet over the orb hides it');
  assert.equal(placeCommand({ left: 0, top: 0, width: 0, height: 0 }, true, look).shown, false, 'not laid out');
});

test('the page writes outside text as text only and keeps a strict content policy', () => {
  const sources = [join(webRoot, 'app.js'), ...readdirSync(join(webRoot, 'js')).map((f) => join(webRoot, 'js', f))];
  for (const file of sources) {
    const text = readFileSync(file, 'utf8');
    assert.doesNotMatch(text, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function/, file);
  }
  const html = readFileSync(join(webRoot, 'index.html'), 'utf8');
  const csp = html.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/);
  assert.ok(csp, 'index.html has a Content-Security-Policy');
  for (const directive of ["default-src 'self'", "script-src 'self'", "style-src 'self'", "object-src 'none'",
    "base-uri 'none'", "form-action 'none'"]) {
    assert.ok(csp[1].includes(directive), directive);
  }
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'no inline script');
  assert.doesNotMatch(html, /\sstyle=|<style/, 'no inline style');
  assert.doesNotMatch(html, /https?:\/\//, 'no outside resources');
});

test('an accepted agreement stays in the settings the page saves back', () => {
  const state = createState();
  applyMessage(state, { type: 'settings', data: { name: 'Ada', setupDone: false } });
  const record = { version: '1.0', at: '2026-12-16T09:00:00Z' };
  applyMessage(state, { type: 'eula', data: { version: '1.0', accepted: true, record } });
  assert.deepEqual(state.settings.eulaAccepted, record);
  applyMessage(state, { type: 'eula', data: { version: '1.0', accepted: false } });
  assert.deepEqual(state.settings.eulaAccepted, record, 'a refusal to store changes nothing already stored');
});

test('long lists draw their first rows and count the rest', async () => {
  const { firstRows, moreText, MAX_ROWS } = await pageModule('bounded.js');
  const many = Array.from({ length: 90000 }, (_, i) => i);
  assert.equal(firstRows(many).length, MAX_ROWS);
  assert.deepEqual(firstRows(many).slice(0, 2), [0, 1]);
  assert.equal(moreText(many.length), `and ${90000 - MAX_ROWS} more`);
  const few = many.slice(0, MAX_ROWS);
  assert.equal(firstRows(few), few);
  assert.equal(moreText(few.length), '');
});

test('the voice usage line says what the service answered', async () => {
  const { usageText } = await pageModule('settings_model.js');
  const cases = [
    [undefined, 'Not loaded'],
    [{ hasKey: false }, 'No key stored'],
    [{ hasKey: true, error: 'Unable to load usage (HTTP 401)' }, 'Unable to load usage (HTTP 401)'],
    [{ hasKey: true, percentUsed: 12.3, remaining: 87655, estimatedMinutesRemaining: 88, tier: 'Creator Pro',
      nextResetDate: '5 Mar 2025' }, '12.3% used · 87,655 characters left (about 88 min) · Creator Pro · resets 5 Mar 2025'],
    [{ hasKey: true, percentUsed: 0, remaining: 0, tier: 'Standard', nextResetDate: '' },
      '0% used · 0 characters left · Standard'],
  ];
  for (const [usage, line] of cases) assert.equal(usageText(usage), line);
});
