// Enters each sales source's key through the settings' own controls, tests
// it against the loopback services and waits for the E-commerce and ads
// panels to fill with the fetched figures.

import { $, $$, acceptAgreement, checkpoint, openSettings, panel, run, type, until } from './drive.js';

const sectionOf = (title) => $$('.set-section').find((s) => $('.set-title', s).textContent === title);

async function keyAndTest(title, name, key, answer) {
  const field = await until(() => $(`input[aria-label="${name} key"]`, sectionOf(title)), `${name}'s key field`);
  type(field, key);
  field.closest('form').requestSubmit();
  field.blur();
  await until(() => $('.secret-held', sectionOf(title)), `${name}'s key stored`);
  $(`button[aria-label="Test ${name}"]`, sectionOf(title)).click();
  const said = await until(() => {
    const a = $('.sales-answer', sectionOf(title));
    return a && a.textContent && a.textContent !== 'Testing…' ? a.textContent : null;
  }, `${name}'s test answer`, 60000);
  if (said !== answer) throw new Error(`${name} answered "${said}"`);
}

const has = (key, text) => panel(key) && panel(key).textContent.includes(text);

run('sales', async () => {
  await acceptAgreement();
  await openSettings('Sales & ads');
  await keyAndTest('Shopify', 'Shopify', 'shpat_good', 'Connected to Tea Co.');
  await keyAndTest('Website feed', 'Website feed', 'web-good', 'Connected to shop.example: 87 orders in total.');
  await keyAndTest('Meta ads', 'Meta ads', 'meta-good', 'Connected to Acme Ads.');
  await checkpoint('keys');
  $('#settings [aria-label="Close settings"]').click();
  await until(() => has('shopify', "Today's sales") && has('shopify', '#1002') && has('meta', 'Spend today')
    && has('meta', 'Spring sale'), 'the filled panels', 60000);
  await checkpoint('filled');
  $$('[data-panel="shopify"] .src-tab').find((b) => b.textContent === 'Website feed').click();
  await until(() => has('shopify', 'Avg order') || has('shopify', '87'), 'the website feed in the E-commerce panel');
  await checkpoint('website');
});
