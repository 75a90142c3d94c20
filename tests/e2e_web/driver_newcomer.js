// What a new user trips over, worked with the display's own pointer and
// keyboard: a key typed and saved right after another field of its section
// was changed, a Test clicked straight from an edited field, a file refused
// as the data folder, the feedback box emptied once the report is kept to
// send later, and Talk's sentences that open the settings they name while
// the dashboard below keeps its place.

import { $, $$, acceptAgreement, act, byText, calibrate, checkpoint, onScreen, realClick, realKey, realType, run,
  sleep, until } from './drive.js';

const field = (label) => $(`#settings input[aria-label="${label}"], #settings textarea[aria-label="${label}"]`);
const sectionOf = (title) => $$('#settings .set-section').find((s) => $('.set-title', s).textContent === title);
const gridTop = () => Math.round($('#panels').getBoundingClientRect().top);
const toasts = [];
new MutationObserver((changes) => {
  for (const c of changes) for (const n of c.addedNodes) if (n.textContent) toasts.push(n.textContent);
}).observe($('#toasts'), { childList: true });

// A control of the settings sheet, scrolled into view, clicked with the pointer.
async function press(node) {
  node.scrollIntoView({ block: 'center' });
  await sleep(80);
  await realClick(node);
}

async function section(name) {
  await press(await until(() => byText('#settings .nav-btn', name), `the ${name} section`));
  await until(() => $('#settings .nav-btn.on') && $('#settings .nav-btn.on').textContent === name, `${name} shown`);
}

// Types on the keyboard into the focused field, and waits, as the user
// does, until the field shows what was typed.
async function typeIn(find, text) {
  await realType(text);
  await until(() => find() && find().value.endsWith(text), `"${text}" in the field`, 60000);
}

// The Save button of a secret field.
const saveOf = (label) => field(label) && byText('button', 'Save', field(label).closest('form'));

run('newcomer', async () => {
  await acceptAgreement();
  await calibrate();

  // A question typed before the webhook is set: the sentence names the
  // section and opens it, and the question stays in the box.
  const turn = $('#voice input.voice-turn');
  await realClick(turn);
  await typeIn(() => turn, 'What is on today?');
  await realKey('Return');
  const hookLink = await until(() => {
    const l = $('#voice .voice-note .voice-link');
    return l && l.textContent === 'Settings › Assistant › Webhook' ? l : null;
  }, 'the webhook sentence');
  if (hookLink.parentNode.textContent !== 'Set your Vendrel webhook URL in Settings › Assistant › Webhook first.') {
    throw new Error(`said "${hookLink.parentNode.textContent}"`);
  }
  await until(() => turn.value === 'What is on today?', 'the question kept in the box');
  await act({ do: 'point' });
  await checkpoint('no-webhook');
  await realClick(hookLink);
  await until(() => !$('#settings').hidden && $('#settings .nav-btn.on').textContent === 'Assistant', 'Settings › Assistant');

  // The assistant's webhook, then its key, saved with a click.
  await press(await until(() => field('Assistant webhook'), 'the webhook field'));
  await typeIn(() => field('Assistant webhook'), 'https://hooks.example.com/tavix');
  await press(field('Assistant key'));
  await typeIn(() => field('Assistant key'), 'key-after-webhook');
  await press(saveOf('Assistant key'));
  await until(() => $('.secret-held', sectionOf('Assistant')), 'the assistant key stored');
  await until(() => !$('#voice .voice-note'), 'the webhook sentence gone once the webhook is set');

  // Shopify: the store address, then the key.
  await section('Sales & ads');
  await press(await until(() => field('Store address'), 'the store address'));
  await typeIn(() => field('Store address'), 'newcomer-test.myshopify.com');
  await press(field('Shopify key'));
  await typeIn(() => field('Shopify key'), 'shpat_newcomer');
  await press(saveOf('Shopify key'));
  await until(() => $('.secret-held', sectionOf('Shopify')), 'the Shopify key stored');

  // Meta: the ad account edited, then Test clicked straight away.
  await press(field('Ad account id'));
  await typeIn(() => field('Ad account id'), '1234567890');
  await press($('#settings button[aria-label="Test Meta ads"]'));
  await until(() => {
    const said = $('.sales-answer', sectionOf('Meta ads'));
    return said && said.textContent === 'No key saved yet.';
  }, 'the Meta test answer');
  await checkpoint('keys');

  // A file is refused at Check, with the typed path kept.
  await section('Data');
  const folder = $('#settings .folder-path').textContent;
  await press(await until(() => byText('#settings button', 'Change…'), 'Change…'));
  const sheet = $('#folder-sheet');
  await until(() => !sheet.hidden, 'the folder sheet');
  const pathField = await until(() => $('input[aria-label="Folder path"]', sheet), 'the path field');
  await realClick(pathField);
  await until(() => document.activeElement === pathField, 'the path field focused');
  await typeIn(() => $('input[aria-label="Folder path"]', sheet), `${folder}/notes.txt`);
  await realClick(byText('button', 'Check', sheet));
  const refusal = await until(() => $('.screen-error', sheet), 'the refusal');
  const expected = "This is a file, not a folder. Choose a folder, or type a new folder's path.";
  if (refusal.textContent !== expected) throw new Error(`refused with "${refusal.textContent}"`);
  if ($('.folder-confirm', sheet)) throw new Error('the file went on to the confirm step');
  if ($('input[aria-label="Folder path"]', sheet).value !== `${folder}/notes.txt`) throw new Error('the typed path was lost');
  await checkpoint('file-refused');
  await realKey('Escape');
  await until(() => sheet.hidden, 'the folder sheet closed');

  // Feedback the service couldn't take is kept to send later, and leaves the box.
  await section('About');
  await press(await until(() => field('Feedback'), 'the feedback box'));
  await typeIn(() => $('#settings textarea[aria-label="Feedback"]'), 'The orb is lovely.');
  await press(byText('#settings .form-buttons button', 'Send'));
  await until(() => toasts.includes("Couldn't reach the feedback service. Saved to send later."), 'the queued toast', 60000);
  await until(() => field('Feedback') && field('Feedback').value === '', 'the feedback box emptied');
  await checkpoint('feedback-kept');
  await realKey('Escape');
  await until(() => $('#settings').hidden, 'the settings closed');

  // Talk without a voice key: the sentence names the Voice section and opens
  // it; the panels below stay where they were.
  const top = gridTop();
  const talk = () => $('#voice button.talk');
  await realClick(talk());
  const link = await until(() => $('#voice .voice-note .voice-link'), 'the sentence with its link');
  if (link.parentNode.textContent !== 'Add your ElevenLabs API key in Settings › Voice.') {
    throw new Error(`said "${link.parentNode.textContent}"`);
  }
  if (gridTop() !== top) throw new Error(`the panels moved from ${top} to ${gridTop()} px`);
  await act({ do: 'point' });
  await checkpoint('no-voice-key');
  await realClick(link);
  await until(() => !$('#settings').hidden && $('#settings .nav-btn.on').textContent === 'Voice', 'Settings › Voice');
  // Voice turned off takes the sentence away.
  await press(await until(() => $('#settings button[aria-label="Voice integration"]'), 'the voice switch'));
  await until(() => !$('#voice .voice-note'), 'the sentence gone with voice off');
  await realKey('Escape');
  await until(() => $('#settings').hidden, 'the settings closed');

  // Shift-click with no companion app installed: at once the sentence that
  // says so and why Talk called it, Talk again, and the panels still.
  const pressedAt = performance.now();
  await act({ do: 'shiftClick', ...onScreen(talk()) });
  await until(() => toasts.some((t) => t.startsWith("Vendrel isn't installed, so Talk couldn't call it.")),
    'the companion sentence');
  await until(() => talk().textContent.trim() === 'Talk', 'Talk again');
  const took = performance.now() - pressedAt;
  if (took > 3000) throw new Error(`the sentence came ${Math.round(took)} ms after the press`);
  if (gridTop() !== top) throw new Error(`the panels moved from ${top} to ${gridTop()} px`);
  await checkpoint('not-installed');
});

