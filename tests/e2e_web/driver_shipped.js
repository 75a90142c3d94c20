// The program as shipped, in a world of loopback services on their real host
// names: a voice call with a tool call, a subscribed web calendar, the shop's
// sales, the weather and a feedback report, all through the page's controls.

import { $, $$, acceptAgreement, byText, click, openSettings, panel, run, type, until } from './drive.js';

const sectionOf = (title) => $$('.set-section').find((s) => $('.set-title', s).textContent === title);
const closeSettings = () => $('#settings [aria-label="Close settings"]').click();
const has = (key, text) => panel(key) && panel(key).textContent.includes(text);
const toast = (text) => byText('#toasts *', text);

async function storeKey(section, label) {
  const field = await until(() => $(`input[aria-label="${label}"]`, sectionOf(section)), `the field "${label}"`);
  return field;
}

run('shipped', async () => {
  await acceptAgreement();

  // The weather of the place the IP service names.
  await until(() => $('[data-weather="place"]') && $('[data-weather="place"]').textContent === 'Loopback City',
    'the weather', 30000);

  // The shop's sales, with the key entered and tested in Settings.
  await openSettings('Sales & ads');
  const shop = await storeKey('Shopify', 'Shopify key');
  type(shop, 'shpat_good');
  shop.closest('form').requestSubmit();
  shop.blur();
  await until(() => $('.secret-held', sectionOf('Shopify')), 'the Shopify key stored');
  $('button[aria-label="Test Shopify"]', sectionOf('Shopify')).click();
  await until(() => $('.sales-answer', sectionOf('Shopify'))
    && $('.sales-answer', sectionOf('Shopify')).textContent === 'Connected to Tea Co.', 'the Shopify test', 60000);
  closeSettings();
  await until(() => has('shopify', '#1002'), 'the sales panel', 60000);

  // A web calendar subscribed in Settings shows its event in the panel; its
  // link stays in the field, the button busy, until the calendar is added.
  await openSettings('Weather & calendar');
  const link = () => $('#settings input[aria-label="Calendar link"]');
  type(await until(link, 'the calendar link field'), 'https://calendar.example.com/team/standups.ics');
  await click('#settings button', 'Subscribe');
  if (link().value !== 'https://calendar.example.com/team/standups.ics' || !byText('#settings button', 'Subscribing…')) {
    throw new Error(`while subscribing the field holds "${link().value}" and no button says so`);
  }
  await until(() => toast('Calendar added. Its events appear in your list in a moment.'), 'the subscription', 60000);
  await until(() => link().value === '' && byText('#settings button', 'Subscribe'), 'the link field emptied once added');
  closeSettings();
  await until(() => has('calendar', 'Loopback standup'), "the web calendar's event in the panel", 60000);

  // A feedback report reaches the service.
  await openSettings('About');
  type(await until(() => $('#settings textarea[aria-label="Feedback"]'), 'the feedback field'), 'Works as shipped.');
  await click('#settings button', 'Send');
  await until(() => toast('Thank you — your feedback was sent.'), 'the sent report', 60000);

  // A call: the key entered in Settings, TALK, the agent's words, its tool
  // call adding a to-do, and the session ended from the page.
  await openSettings('Voice');
  const voiceKey = await storeKey('Voice', 'ElevenLabs API key');
  type(voiceKey, 'sk-shipped-voice');
  voiceKey.closest('form').requestSubmit();
  voiceKey.blur();
  await until(() => $('.secret-held', sectionOf('Voice')), 'the voice key stored');
  closeSettings();
  const talk = await until(() => $('#voice button.talk'), 'the TALK control');
  talk.click();
  await until(() => $$('#voice .voice-line').some((n) => n.textContent === 'Assistant: Loopback agent here.'),
    "the agent's words", 30000);
  await until(() => $$('[data-panel="todos"] li.todo .todo-text').some((n) => n.textContent === 'Ring the printer'),
    "the agent's to-do", 60000);
  await click('#voice button', 'End the session');
  await until(() => $('#voice button.talk') && $('#voice button.talk').textContent.trim() === 'Talk',
    'the call ended', 60000);
});
