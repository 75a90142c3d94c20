// Every function key, Insert and Menu, plain and with Shift, Ctrl and Alt
// (Alt+F4 aside: the window manager's close), and the toolkit's emoji keys,
// pressed on the display's keyboard: first on the agreement screen, no field
// focused, then in Settings › You › "Your name". After each press an x is
// typed, and must reach the page (the field, when one has the focus): the
// program runs on and the keyboard is still the page's. So too after Tab
// out of the page past its last control, or back past its first. A real
// click closes.

import { $, acceptAgreement, act, byText, calibrate, checkpoint, onScreen, openSettings, run, until } from './drive.js';

const KEYS = ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12', 'Insert', 'Menu'];
const PRESSES = [
  ...KEYS.flatMap((key) => ['', 'shift+', 'ctrl+', 'alt+'].map((modifier) => modifier + key)),
  'ctrl+period', 'ctrl+semicolon',
].filter((press) => press !== 'alt+F4');

let typed = [];
window.addEventListener('keydown', (e) => { if (e.isTrusted) typed.push(e.key); }, true);

const size = () => `${window.innerWidth}x${window.innerHeight}`;

async function pressEach(where, field) {
  for (const press of PRESSES) {
    typed = [];
    if (field) field.value = '';
    const before = size();
    await act({ do: 'key', keys: [press, 'x'] });
    await until(() => typed.includes('x'), `an x typed after ${press} ${where}`);
    if (field) {
      await until(() => document.activeElement === field && field.value.endsWith('x'),
        `the x typed after ${press} in the field`);
    }
    if (press === 'F11') {
      // The program's own shortcut for full screen, undone as a user would.
      await until(() => size() !== before, 'full screen after F11');
      await act({ do: 'key', keys: ['F11'] });
      await until(() => size() === before, 'the window back from full screen');
    }
  }
}

// Tab from the page's last control, and Shift+Tab from its first, take the
// focus out of the page: an x typed then still reaches it, and the same key
// once more brings the focus round to the control at the other end.
async function tabOutAndRound(first, last) {
  for (const [from, press, to] of [[last, 'Tab', first], [first, 'shift+Tab', last]]) {
    typed = [];
    from.focus();
    await act({ do: 'key', keys: [press, 'x'] });
    await until(() => typed.includes('x') && document.activeElement === document.body,
      `an x typed after ${press} out of the page`);
    await act({ do: 'key', keys: [press] });
    await until(() => document.activeElement === to, `the focus round again after ${press}`);
  }
}

run('kept-keys', async () => {
  await until(() => !$('#screen').hidden && byText('.screen button', 'I agree'), 'the agreement screen');
  await pressEach('on the agreement screen', null);
  await tabOutAndRound($('.screen .terms'), byText('.screen button', 'I agree'));
  await checkpoint('agreement-pressed');
  await acceptAgreement();
  await openSettings('You');
  const name = await until(() => $('#settings input[aria-label="Your name"]'), 'the name field');
  name.focus();
  await pressEach('in a field', name);
  await checkpoint('field-pressed');
  // A click after them all goes through at once: no key the window kept
  // was counted as handed to the page. (Full screen and back may have
  // moved the window: the page is found on the display again.)
  await calibrate();
  const data = () => byText('#settings .nav-btn', 'Data');
  await act({ do: 'click', ...onScreen(data()) });
  await until(() => data() && data().classList.contains('on'), 'the Data section after the click');
});
