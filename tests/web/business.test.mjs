// Each business's sources on the page: which businesses and sources the
// settings hold, what the host's answers do to the state, and when the page
// asks for figures.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './load_page.mjs';

const { applyMessage, createState } = await pageModule('state.js');
const biz = await pageModule('business_model.js');
const { createBusinessSync } = await pageModule('business_sync.js');
const { visiblePanels } = await pageModule('panel_model.js');

const settings = {
  panelOpts: {
    shopify: {
      businesses: [
        { source: 'tavix-live', url: '' },
        { id: 'Acme', name: 'Acme Tea', sales: { source: 'stripe' }, visits: { source: 'plausible', cfg: { site: 'acme.example' } } },
        { id: 'acme', name: 'Twice' },
        { id: '-bad', name: 'Bad' },
        { id: 'feedco', visits: { source: 'stripe' }, sales: { source: 'json', cfg: { url: 'feed.example/f' } } },
        'junk',
      ],
    },
  },
};

test('businesses with a usable id, their sources and their panels', () => {
  assert.deepEqual(biz.businesses(settings).map((b) => [b.id, b.name, b.sales && b.sales.source, b.visits && b.visits.source]),
    [['acme', 'Acme Tea', 'stripe', 'plausible'], ['feedco', 'feedco', 'json', null]]);
  assert.deepEqual(biz.sourcesOf(settings).map((s) => biz.pairOf(s.kind, s.id, s.source)),
    ['sales:acme:stripe', 'visits:acme:plausible', 'sales:feedco:json']);
  const panels = visiblePanels({ settings: { ...settings, panels: { 'biz:feedco': false } }, data: {}, panelDefs: [] });
  assert.deepEqual(panels.filter((p) => p.kind === 'business').map((p) => [p.key, p.title]), [['biz:acme', 'Acme Tea']]);
  assert.equal(biz.newId('Acme Tea & Co.', ['acme-tea-co']), 'acme-tea-co-2');
  assert.equal(biz.newId('???', []), 'business');
  for (const [id, safe] of [['Acme', 'acme'], ['a'.repeat(65), null], ['-a', null], ['a b', null], [7, null]]) {
    assert.equal(biz.safeId(id), safe);
  }
});

test('"Fetch again" fetches each source of the business, and says so when it has none', () => {
  const [acme, feedco] = biz.businesses(settings);
  assert.deepEqual(biz.refreshOf(acme), { commands: [
    { cmd: 'sales', op: 'fetch', kind: 'sales', biz: 'acme', source: 'stripe', cfg: {} },
    { cmd: 'sales', op: 'fetch', kind: 'visits', biz: 'acme', source: 'plausible', cfg: { site: 'acme.example' } }] });
  assert.equal(biz.refreshOf(feedco).commands.length, 1);
  const [bare] = biz.businesses({ panelOpts: { shopify: { businesses: [{ id: 'new', name: 'New Shop' }] } } });
  assert.deepEqual(biz.refreshOf(bare),
    { sentence: 'New Shop has no sources to fetch from yet. Choose them in Settings › Businesses.' });
});

test('key states and results change the state; cached records never replace fetched ones', () => {
  const state = createState();
  assert.deepEqual(applyMessage(state, { type: 'srcKeys', data: { 'sales:acme:stripe': true, 'visits:acme:plausible': -25308 } }),
    ['panels', 'settingsView']);
  assert.equal(biz.keyState(state.biz, 'visits', 'acme', 'plausible'), -25308);
  for (const bad of [null, { kind: 'orders', biz: 'acme', op: 'fetch' }, { kind: 'sales', op: 'fetch' }]) {
    assert.deepEqual(applyMessage(state, { type: 'srcResult', data: bad }), []);
  }
  const result = (op, ok, extra) => ({ type: 'srcResult', data: { kind: 'sales', biz: 'acme', source: 'stripe', op, ok, ...extra } });
  applyMessage(state, result('fetch', true, { state: 'ok', message: 'Updated.', data: { summary: { orders: 3 } } }));
  applyMessage(state, result('cached', true, { state: 'ok', data: { summary: { orders: 1 } } }));
  assert.deepEqual(state.biz.records['sales:acme:stripe'], { summary: { orders: 3 }, _state: 'ok' });
  applyMessage(state, result('setKey', false, { state: 'key_too_powerful', message: 'This is a full-access key.' }));
  assert.deepEqual(state.biz.answers['sales:acme:stripe'].key,
    { ok: false, state: 'key_too_powerful', message: 'This is a full-access key.' });
  state.settings = settings;
  assert.deepEqual(biz.recordOf(settings, state.biz, 'acme', 'sales'), { summary: { orders: 3 }, _state: 'ok' });
});

test('the page asks for key states and caches once, fetches what has a key and refetches after a test', () => {
  const sent = [];
  const state = createState();
  const sync = createBusinessSync({ send: (m) => sent.push(m), state, setTimer: () => {} });
  state.settings = settings;
  sync.seen('settings');
  sync.seen('settings');
  assert.deepEqual(sent.map((m) => [m.op, m.pairs || `${m.kind}:${m.biz}:${m.source}`]), [
    ['srcStatus', ['sales:acme:stripe', 'visits:acme:plausible', 'sales:feedco:json']],
    ['cached', 'sales:acme:stripe'], ['cached', 'visits:acme:plausible'], ['cached', 'sales:feedco:json'],
  ]);
  sent.length = 0;
  applyMessage(state, { type: 'srcKeys', data: { 'sales:acme:stripe': true, 'visits:acme:plausible': false } });
  sync.seen('srcKeys');
  assert.deepEqual(sent.map((m) => `${m.op} ${m.kind}:${m.biz}:${m.source}`), ['fetch sales:acme:stripe', 'fetch sales:feedco:json']);
  assert.deepEqual(sent[1].cfg, { url: 'feed.example/f' });
  sent.length = 0;
  sync.seen('srcKeys');
  assert.deepEqual(sent, [], 'fetched once per page load by key states');
  sync.seen('srcResult', { kind: 'visits', biz: 'acme', source: 'plausible', op: 'test', ok: true });
  assert.deepEqual(sent.map((m) => [m.op, m.cfg]), [['fetch', { site: 'acme.example' }]]);
});
