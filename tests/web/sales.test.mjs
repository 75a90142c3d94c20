// The sales sources on the page: what the host's answers do to the state,
// which record each panel shows, what each source's requests carry and when
// the page asks for figures.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './load_page.mjs';

const { applyMessage, createState } = await pageModule('state.js');
const sales = await pageModule('sales_model.js');
const { createSalesSync } = await pageModule('sales_sync.js');

const settings = {
  panels: { shopify: true, meta: true },
  panelOpts: {
    shopify: { src_shopify_domain: 'teaco', src_website_on: true, src_website_url: 'shop.example', active: 'website',
      businesses: [{ source: 'stripe' }, { source: 'tavix-live', url: 'https://stats.example/feed' }] },
    meta: { adAccount: 'act_77' },
  },
};

test('key states and results change the state; malformed answers change nothing', () => {
  const state = createState();
  assert.deepEqual(applyMessage(state, { type: 'salesKeys', data: { shopify: true, meta: false, _errors: { meta: -25308 } } }),
    ['sales', 'panels', 'settingsView']);
  assert.deepEqual(state.sales.keys, { shopify: true, website: false, 'tavix-live': false, meta: false });
  assert.deepEqual(state.sales.errors, { meta: -25308 });
  for (const bad of [null, { source: 'stripe', op: 'fetch' }, { source: 'meta' }]) {
    assert.deepEqual(applyMessage(state, { type: 'salesResult', data: bad }), []);
  }
  const fresh = { connected: true, source: 'website', summary: { orders: 2 } };
  applyMessage(state, { type: 'salesResult', data: { source: 'website', op: 'fetch', ok: true, message: 'Updated.', data: fresh } });
  applyMessage(state, { type: 'salesResult', data: { source: 'website', op: 'cached', ok: true, message: '', data: { old: 1 } } });
  assert.deepEqual(state.sales.records.website, fresh, 'a cached record never replaces a fetched one');
  applyMessage(state, { type: 'salesResult', data: { source: 'website', op: 'test', ok: false, message: 'The server answered 500.' } });
  assert.deepEqual(state.sales.answers.website, { fetch: { ok: true, message: 'Updated.' },
    test: { ok: false, message: 'The server answered 500.' } });
  assert.deepEqual(state.sales.records.website, fresh, 'a failure keeps the last record');
});

test('each source carries its own settings', () => {
  assert.deepEqual(sales.salesCfg(settings, 'shopify'), { domain: 'teaco' });
  assert.deepEqual(sales.salesCfg(settings, 'website'), { url: 'shop.example', days: '30' });
  assert.deepEqual(sales.salesCfg(settings, 'tavix-live'), { url: 'https://stats.example/feed' });
  assert.deepEqual(sales.salesCfg(settings, 'meta'), { adAccount: 'act_77' });
  assert.deepEqual(sales.salesCfg({}, 'website'), { url: '', days: '30' });
});

test('the E-commerce panel shows the chosen source, else the first with a record', () => {
  const s = sales.createSales();
  assert.equal(sales.panelRecord(settings, s, 'shopify'), null);
  s.records.shopify = { source: 'shopify' };
  assert.deepEqual(sales.panelRecord(settings, s, 'shopify'), { source: 'shopify' });
  s.records.website = { source: 'website' };
  assert.deepEqual(sales.panelRecord(settings, s, 'shopify'), { source: 'website' });
  const off = { panelOpts: { ...settings.panelOpts, shopify: { ...settings.panelOpts.shopify, src_website_on: false } } };
  assert.deepEqual(sales.panelRecord(off, s, 'shopify'), { source: 'shopify' });
  assert.equal(sales.panelRecord(settings, s, 'meta'), null);
  s.records.meta = { account: 'A' };
  assert.deepEqual(sales.panelRecord(settings, s, 'meta'), { account: 'A' });
  assert.equal(sales.panelRecord(settings, s, 'todos'), null);
});

test('the page asks for keys and caches once, fetches what has a key, and fetches after a good test', () => {
  const state = createState();
  const sent = [];
  let timer = null;
  const sync = createSalesSync({ send: (c) => sent.push(c), state, setTimer: (fn, ms) => { timer = { fn, ms }; } });
  state.settings = settings;
  sync.seen('settings');
  sync.seen('settings');
  assert.deepEqual(sent, [{ cmd: 'sales', op: 'status' }, { cmd: 'sales', op: 'cached', source: 'website' },
    { cmd: 'sales', op: 'cached', source: 'tavix-live' }]);
  assert.equal(timer.ms, 15 * 60 * 1000);
  sent.length = 0;
  applyMessage(state, { type: 'salesKeys', data: { shopify: true, website: true, 'tavix-live': false, meta: true } });
  sync.seen('salesKeys');
  sync.seen('salesKeys');
  assert.deepEqual(sent.map((c) => c.source), ['shopify', 'website', 'meta']);
  assert.ok(sent.every((c) => c.cmd === 'sales' && c.op === 'fetch'));
  sent.length = 0;
  sync.seen('salesResult', { source: 'tavix-live', op: 'test', ok: true });
  sync.seen('salesResult', { source: 'meta', op: 'test', ok: false });
  assert.deepEqual(sent, [{ cmd: 'sales', op: 'fetch', source: 'tavix-live', cfg: { url: 'https://stats.example/feed' } }]);
});
