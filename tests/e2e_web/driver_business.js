// Adds a business through the settings' own controls, gives it Stripe sales
// and Plausible visits with their keys, tests both against the loopback
// services and waits for the business's panel to fill with figures and charts.

import { $, $$, acceptAgreement, checkpoint, click, openSettings, panel, run, type, until } from './drive.js';

const business = () => $('.set-section[data-biz="acme-tea"]');
const block = (kind) => business() && $(`.biz-source[data-kind="${kind}"]`, business());

async function choose(kind, source) {
  const pick = await until(() => block(kind) && $('select', block(kind)), `the ${kind} source choice`);
  pick.value = source;
  pick.dispatchEvent(new Event('change', { bubbles: true }));
}

async function keyAndTest(kind, name, key, answer) {
  const field = await until(() => block(kind) && $(`input[aria-label="${name} key"]`, block(kind)), `${name}'s key field`);
  type(field, key);
  field.closest('form').requestSubmit();
  field.blur();
  await until(() => block(kind) && $('.secret-held', block(kind)), `${name}'s key stored`);
  $(`button[aria-label="Test ${name}"]`, block(kind)).click();
  const said = await until(() => {
    const a = block(kind) && $('.sales-answer', block(kind));
    return a && a.textContent && a.textContent !== 'Testing…' ? a.textContent : null;
  }, `${name}'s test answer`, 60000);
  if (said !== answer) throw new Error(`${name} answered "${said}"`);
}

const has = (text) => panel('biz:acme-tea') && panel('biz:acme-tea').textContent.includes(text);

run('business', async () => {
  await acceptAgreement();
  await openSettings('Businesses');
  const name = $('input[aria-label="New business name"]');
  type(name, 'Acme Tea');
  name.blur();
  await click('button', 'Add business');
  await until(business, 'the new business');
  await choose('sales', 'stripe');
  await keyAndTest('sales', 'Stripe', 'rk_live_good', 'Connected to Stripe. Charges and balance readable.');
  await choose('visits', 'plausible');
  const site = await until(() => block('visits') && $('input[aria-label="Plausible site"]', block('visits')), 'the site field');
  type(site, 'acme.example');
  site.blur();
  await until(() => block('visits') && $('input[aria-label="Plausible site"]', block('visits')).value === 'acme.example'
    && $('input[aria-label="Plausible key"]', block('visits')), 'the site saved');
  await keyAndTest('visits', 'Plausible', 'pl_good', 'Connected to Plausible: acme.example, 512 visitors in the last 30 days.');
  await checkpoint('keys');
  $('#settings [aria-label="Close settings"]').click();
  await until(() => has('Sales, 30 days') && has('Visitors, 30 days') && $('.sales-bars', panel('biz:acme-tea'))
    && $('svg.biz-line', panel('biz:acme-tea')), 'the filled business panel', 60000);
  await checkpoint('filled');
});
