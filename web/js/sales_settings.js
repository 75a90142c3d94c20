// The settings of the sales and ads sources: for each, its address, its key
// (stored in the keyring by the host, never shown), whether the panel shows
// it, a test with the host's answer, and a way to forget the key.

import { button, el } from './dom.js';
import { row, secretField, section, select, textField, toggle } from './controls.js';
import { SOURCE_NAMES, hasKey, liveEntry, salesCfg } from './sales_model.js';
import { panelOpt, panelOptChange } from './settings_model.js';
import { isObject } from './state.js';
import { httpsAddressProblem, metaAccountProblem } from './field_checks.js';

const str = (v) => (typeof v === 'string' ? v : '');

// The key row and the test row of one source.
function keyAndTest(sec, env, source, keyHint, testHint) {
  const { state } = env;
  const sales = state.sales;
  const unreadable = Object.prototype.hasOwnProperty.call(sales.errors, source);
  const send = (msg) => env.send({ cmd: 'sales', source, ...msg });
  sec.appendChild(row('Key', unreadable ? 'The stored key can\'t be read here. Paste it again.' : keyHint,
    secretField(hasKey(sales, source), {
      onSet: (v) => send({ op: 'setKey', key: v }),
      onForget: () => send({ op: 'clearKey' }),
      label: `${SOURCE_NAMES[source]} key`,
    })));
  const answer = sales.answers[source] && sales.answers[source].test;
  const result = el('span', `sales-answer ${answer ? (answer.ok ? 'ok' : 'bad') : ''}`, answer ? answer.message : '');
  result.setAttribute('role', 'status');
  const test = button('Test', 'btn', () => {
    result.textContent = 'Testing…';
    result.className = 'sales-answer';
    send({ op: 'test', cfg: salesCfg(state.settings, source) });
  });
  test.setAttribute('aria-label', `Test ${SOURCE_NAMES[source]}`);
  sec.appendChild(row('Connection', testHint, test, result));
}

function shopOpt(env, key, fallback) {
  return panelOpt(env.state.settings, 'shopify', key, fallback);
}
function saveShop(env, key, value) {
  env.save(panelOptChange(env.state.settings, 'shopify', key, value));
}

// The live-stats entry of the E-commerce business list, changed or removed.
function saveLive(env, entry) {
  const list = shopOpt(env, 'businesses', []);
  const others = (Array.isArray(list) ? list : []).filter((b) => !(isObject(b) && b.source === 'tavix-live'));
  saveShop(env, 'businesses', entry ? [...others, entry] : others);
}

export function salesSections(env) {
  const s = env.state.settings;
  const out = [];

  const shop = section('Shopify', 'Today\'s sales, the latest orders and what is left to fulfil, read from your store.');
  shop.appendChild(row('Show in E-commerce', null, toggle(shopOpt(env, 'src_shopify_on', true) !== false,
    (v) => saveShop(env, 'src_shopify_on', v), 'Show Shopify')));
  shop.appendChild(row('Store address', 'Your store\'s admin address, like yourstore.myshopify.com.',
    textField(str(shopOpt(env, 'src_shopify_domain', '')), (v) => saveShop(env, 'src_shopify_domain', v.trim()),
      { label: 'Store address', placeholder: 'yourstore.myshopify.com', wide: true })));
  keyAndTest(shop, env, 'shopify', 'An Admin API access token with read access to orders.',
    'Checks the store address and key with one request.');
  out.push(shop);

  const web = section('Website feed', 'Sales from your own shop website\'s feed, read with its API key.');
  web.appendChild(row('Show in E-commerce', null, toggle(shopOpt(env, 'src_website_on', false) === true,
    (v) => saveShop(env, 'src_website_on', v), 'Show website feed')));
  web.appendChild(row('Feed address', 'Your site, or the full address of its sales feed.',
    textField(str(shopOpt(env, 'src_website_url', '')), (v) => saveShop(env, 'src_website_url', v.trim()),
      { label: 'Feed address', placeholder: 'https://yourshop.example', wide: true })));
  web.appendChild(row('Period', null, select([['30', 'Last 30 days'], ['all', 'All time']],
    str(shopOpt(env, 'src_website_days', '30')) === 'all' ? 'all' : '30', (v) => saveShop(env, 'src_website_days', v),
    'Feed period')));
  keyAndTest(web, env, 'website', 'Sent in the X-API-Key header.', 'Checks the feed address and key with one request.');
  out.push(web);

  const live = section('Live stats', 'Tavix live sales and visitor figures, fetched every 15 minutes while on.');
  const entry = liveEntry(s);
  live.appendChild(row('Use live stats', null, toggle(entry !== null,
    (v) => saveLive(env, v ? { source: 'tavix-live', url: entry ? str(entry.url) : '' } : null), 'Use live stats')));
  // A build may carry the standard address; without one the user gives it.
  const standard = isObject(env.state.host) ? str(env.state.host.liveStatsStandard) : '';
  if (entry) {
    live.appendChild(row('Address', standard ? `Leave empty for the standard address, ${standard}.`
      : 'The https address of your live-stats feed. This build has no standard one.',
    textField(str(entry.url), (v) => saveLive(env, { ...entry, url: v.trim() }),
      { label: 'Live stats address', placeholder: standard || 'https://', wide: true, check: httpsAddressProblem })));
  }
  keyAndTest(live, env, 'tavix-live', 'Sent as a bearer token.',
    entry ? 'Checks the address and key with one request.' : 'Checks the key with one request.');
  out.push(live);

  const meta = section('Meta ads', 'Spend, purchases and campaigns of one ad account.');
  meta.appendChild(row('Ad account id', 'The number after act_ in Ads Manager.',
    textField(str(panelOpt(s, 'meta', 'adAccount', '')), (v) => env.save(panelOptChange(s, 'meta', 'adAccount', v.trim())),
      { label: 'Ad account id', placeholder: '1234567890', check: metaAccountProblem })));
  keyAndTest(meta, env, 'meta', 'A Marketing API access token with ads_read.',
    'Checks the ad account id and key with one request.');
  out.push(meta);
  return out;
}
