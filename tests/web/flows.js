// Scripted flows through the page's own controls, run in the harness against
// the stub host (tests/web/browser.sh flows). Each flow returns the list of
// its failures; an exception fails it too.

import { $, $$, byText, click, drag, openSettings, panel, press, sleep, todoRow, type, until }
  from '../e2e_web/page_helpers.js';
import { createKeyOrder } from '../../web/js/key_order.js';

const last = (stub, cmd) => stub.posted.filter((c) => c.cmd === cmd).at(-1);
const item = (stub, id) => stub.docs.todos.items.find((it) => it.id === id);

function checker() {
  const failures = [];
  const check = (ok, message) => {
    if (!ok) failures.push(message);
  };
  return { failures, check };
}

// True when the node shows whole inside every scrolling box around it.
function inView(node) {
  const r = node.getBoundingClientRect();
  for (let box = node.parentElement; box && box !== document.body; box = box.parentElement) {
    const o = getComputedStyle(box).overflowY;
    if (o !== 'auto' && o !== 'scroll' && o !== 'hidden') continue;
    const b = box.getBoundingClientRect();
    if (r.top < b.top - 1 || r.bottom > b.bottom + 1) return false;
  }
  return r.bottom <= innerHeight + 1;
}

export const flows = {
  // What the user asks to see in the to-do panel comes into view: a new
  // urgent to-do, the buttons of the job they opened, the done jobs.
  todoInView: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      const todos = await until(() => panel('todos'), 'the to-do panel');
      const list = $('.panel-body', todos);
      list.scrollTop = 0;
      await click('button', 'Add a to-do', todos);
      const form = await until(() => $('.todo-form', todos), 'the add form');
      type($('input[aria-label="To-do"]', form), 'Ring the bank today');
      $('input[type="checkbox"]', form).click();
      $('button[type="submit"]', form).click();
      const added = await until(() => todoRow('Ring the bank today'), 'the new row');
      await until(() => inView(added), 'the new urgent to-do whole in view', 8000);

      list.scrollTop = 0;
      const lastOpen = $$('li.todo:not(.done)', todos).at(-2);
      $('.todo-text', lastOpen).click();
      const tools = await until(() => $('.todo-tools', todoRow($('.todo-text', lastOpen).textContent)), 'the buttons');
      await until(() => inView(tools), 'the opened job\'s buttons in view', 8000);

      $('.tick', todoRow('File the VAT return')).click();
      await until(() => !todoRow('File the VAT return'), 'the done row put away');
      list.scrollTop = 0;
      (await until(() => $$('.link-btn', todos).find((b) => /^Show \d+ done$/.test(b.textContent)), 'Show done')).click();
      const done = await until(() => todoRow('File the VAT return'), 'the done row shown');
      check(!$$('li.todo:not(.done)', todos).some((li) => li.compareDocumentPosition(done) & Node.DOCUMENT_POSITION_PRECEDING),
        'done jobs follow the open ones');
      await until(() => inView(done), 'the done jobs in view', 8000);
      return failures;
    },
  },

  // A control's tooltip shows above it, and never over a sheet; the arrange
  // bar covers no panel's arrange controls.
  overlaps: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      // The pointer comes to rest on the control again whenever a redraw
      // replaced it or a scroll put its tooltip away before it showed.
      let refresh = null;
      let restedAt = 0;
      const tip = await until(() => {
        const shown = $('.tip:not([hidden])');
        if (shown) return shown;
        const control = byText('button', 'Refresh the inbox', panel('email'));
        if (control && (control !== refresh || Date.now() - restedAt > 1500)) {
          refresh = control;
          restedAt = Date.now();
          control.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
        }
        return null;
      }, 'the tooltip', 15000);
      check(tip.textContent === 'Refresh the inbox', `tooltip ${tip.textContent}`);
      check(tip.getBoundingClientRect().bottom <= refresh.getBoundingClientRect().top, 'the tooltip sits above its control');
      refresh.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      check($('.tip').hidden, 'a press puts the tooltip away');

      // The pointer rests on the control while the settings open from the menu.
      refresh.dispatchEvent(new PointerEvent('pointerout', { bubbles: true, relatedTarget: document.body }));
      refresh.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
      stub.send('ui', { open: 'settings' });
      await until(() => !$('#settings').hidden, 'the settings');
      await sleep(900);
      check($('.tip').hidden, 'no tooltip of a panel over the settings sheet');
      $('#settings [aria-label="Close settings"]').click();

      $('#toolbar [aria-label="Arrange panels"]').click();
      const bar = (await until(() => $('.arrange-bar'), 'the arrange bar')).getBoundingClientRect();
      const grid = $('#panels');
      for (const top of [0, grid.scrollHeight]) {
        grid.scrollTop = top;
        await sleep(50);
        const shown = grid.getBoundingClientRect();
        for (const tools of $$('.arrange-tools')) {
          const t = tools.getBoundingClientRect();
          if (t.top < shown.top || t.bottom > shown.bottom) continue; // scrolled out of the grid's view
          const covered = t.bottom > bar.top && t.top < bar.bottom && t.right > bar.left && t.left < bar.right;
          check(!covered, `the arrange bar covers the controls of ${tools.closest('.panel').dataset.panel}`);
        }
      }
      await click('.arrange-bar button', 'Cancel');
      return failures;
    },
  },

  firstRun: {
    scene: 'firstRun',
    async run(stub) {
      const { failures, check } = checker();
      await click('.screen button', 'I agree');
      await until(() => stub.eula.accepted === true, 'the agreement');
      await until(() => byText('.screen h1', 'Where should Tavix keep your data?'), 'the folder screen');
      const legacy = await until(() => byText('.folder-name', 'Tavix-HUD/Data'), 'the older data folder');
      check($('.tag-wait', legacy.closest('.folder-option')), 'an older data folder is marked as such');
      const local = await until(() => byText('.folder-name', 'On this computer'), 'the local suggestion');
      $('button', local.closest('.folder-option')).click();
      await click('.screen .btn-primary', 'Set up Tavix here');
      await until(() => stub.settings.setupDone === true, 'setup done');
      const saved = last(stub, 'saveSettings');
      check(saved.settings.dataFolder === '/home/sam/Documents/Tavix', `data folder ${saved.settings.dataFolder}`);
      check(saved.createFolder === false && saved.explicit === true, 'an existing folder is not created; the assistant is told');
      check(!('hasPassword' in saved.settings) && !('driveAvailable' in saved.settings), 'no presence flags are stored');
      check(saved.settings.eulaAccepted === undefined || typeof saved.settings.eulaAccepted === 'object', 'record kept');
      await until(() => $('#screen').hidden, 'the dashboard');
      await until(() => todoRow('Say hello to your new dashboard'), 'the welcome to-dos');
      return failures;
    },
  },

  firstRunNewFolder: {
    scene: 'firstRun',
    async run(stub) {
      const { failures, check } = checker();
      await click('.screen button', 'I agree');
      const typed = await until(() => $('.screen input[aria-label="Folder path"]'), 'the path field');
      type(typed, '  ~/Tavix Data ');
      press(typed, 'Enter');
      await click('.screen .btn-primary', 'Create folder and use it');
      await until(() => stub.settings.setupDone === true, 'setup done');
      const saved = last(stub, 'saveSettings');
      check(saved.settings.dataFolder === '/home/sam/Tavix Data', `the host's expanded path is stored: ${saved.settings.dataFolder}`);
      check(saved.createFolder === true, 'a missing folder is created once the user confirms');
      await until(() => todoRow('Arrange your panels'), 'the seeded to-dos');
      return failures;
    },
  },

  todo: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      const todos = await until(() => panel('todos'), 'the to-do panel');
      await click('button', 'Add a to-do', todos);
      const form = await until(() => $('.todo-form', todos), 'the add form');
      type($('input[aria-label="To-do"]', form), '  Order more boxes ');
      type($('input[placeholder="Category"]', form), 'Ops');
      $('input[type="checkbox"]', form).click();
      $('button[type="submit"]', form).click();
      const added = await until(() => stub.docs.todos.items.find((it) => it.text === 'Order more boxes'), 'the new to-do');
      check(added.urgent === true && added.venture === 'Ops' && added.urgentAt === added.createdAt, 'added as typed');
      await until(() => todoRow('Order more boxes'), 'the new row');

      $('.tick', todoRow('File the VAT return')).click();
      await until(() => item(stub, 'vat').status === 'done', 'ticked done');
      await until(() => !todoRow('File the VAT return'), 'done items are put away');

      $('.todo-text', todoRow('Write the spring landing page copy')).click();
      await click('button', 'Edit', todoRow('Write the spring landing page copy'));
      const edit = await until(() => $('li.editing form', todos), 'the edit form');
      type($('input[aria-label="To-do"]', edit), 'Write the summer landing page copy');
      type($('input[placeholder="Who"]', edit), '');
      $('button[type="submit"]', edit).click();
      await until(() => item(stub, 'site').text === 'Write the summer landing page copy', 'the edit');
      check(item(stub, 'site').owner === undefined, 'an emptied owner is removed');
      check(item(stub, 'site').venture === 'Marketing', 'the category is kept');

      const before = stub.docs.todos.items.map((it) => it.id);
      press($('.todo-text', todoRow('Approve the new packaging proofs')), 'ArrowDown', { altKey: true });
      await until(() => last(stub, 'todoSwap'), 'the swap');
      check(JSON.stringify(last(stub, 'todoSwap')) === JSON.stringify({ cmd: 'todoSwap', a: 'pack', b: 'site' }),
        `swap with the shown neighbour: ${JSON.stringify(last(stub, 'todoSwap'))}`);
      await until(() => stub.docs.todos.items.map((it) => it.id).indexOf('pack') > before.indexOf('pack'), 'moved down');

      await until(() => todoRow('Book the pallet collection for Thursday'), 'the rows after the swap');
      drag(todoRow('Book the pallet collection for Thursday'), todoRow('Send the March invoices'), 'top');
      await until(() => last(stub, 'todoReorder'), 'the reorder');
      const ids = last(stub, 'todoReorder').ids;
      check(ids[0] === 'ship' && ids.includes('inv-03') && !ids.includes('vat'), `reorder of the shown items: ${ids}`);
      await until(() => stub.docs.todos.items.findIndex((it) => it.id === 'ship')
        < stub.docs.todos.items.findIndex((it) => it.id === 'inv-03'), 'the new order in the file');

      await until(() => todoRow('Book the pallet collection for Thursday'), 'the row');
      $('.todo-text', todoRow('Book the pallet collection for Thursday')).click();
      await click('button', 'Urgent', todoRow('Book the pallet collection for Thursday'));
      await until(() => item(stub, 'ship').urgent === true, 'marked urgent');
      return failures;
    },
  },

  matrix: {
    scene: 'matrix',
    async run(stub) {
      const { failures, check } = checker();
      const todos = await until(() => $('[data-panel="todos"] .matrix'), 'the matrix');
      check($$('.quadrant-do-first li.todo', todos).length === 2, 'urgent jobs sit in Do first');
      $('.todo-text', todoRow('Book the pallet collection for Thursday')).click();
      await click('button', '→ Delegate', todoRow('Book the pallet collection for Thursday'));
      await until(() => item(stub, 'ship').box === 'delegate', 'moved to Delegate');
      await until(() => byText('.quadrant-delegate .todo-text', 'Book the pallet collection for Thursday'), 'drawn in Delegate');

      drag(todoRow('Write the spring landing page copy'), $('.quadrant-park .todo-list'), 'bottom');
      await until(() => last(stub, 'todoPlace'), 'the drop');
      check(JSON.stringify(last(stub, 'todoPlace')) === JSON.stringify({ cmd: 'todoPlace', id: 'site', box: 'park', ids: ['site'] }),
        `drop into an empty box: ${JSON.stringify(last(stub, 'todoPlace'))}`);
      await until(() => item(stub, 'site').box === 'park', 'placed in Park');

      await click('button', 'Add to Do first');
      const form = await until(() => $('.quadrant-do-first .todo-form'), 'the add form');
      check($('select', form).value === 'do-first', 'the box of the quadrant is chosen');
      type($('input[aria-label="To-do"]', form), 'Call the bank');
      $('button[type="submit"]', form).click();
      await until(() => last(stub, 'todoAdd'), 'the add');
      const add = last(stub, 'todoAdd');
      check(add.box === 'do-first' && add.urgent === true, `added to Do first: ${JSON.stringify(add)}`);
      return failures;
    },
  },

  boards: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      await openSettings('Panels');
      type(await until(() => $('input[aria-label="Board title"]'), 'the title field'), 'Launch plan');
      await click('button', 'Create');
      await until(() => stub.docs['launch-plan'], 'the board file');
      $('#settings [aria-label="Close settings"]').click();
      const board = await until(() => panel('addon:launch-plan'), 'the new board on the dashboard');

      await click('button', 'Edit board', board);
      let adder = await until(() => $('input[placeholder="Add a group"]', board), 'the group field');
      type(adder, 'Prep');
      press(adder, 'Enter');
      adder = await until(() => $('input[placeholder="Add a task"]', panel('addon:launch-plan')), 'the task field');
      type(adder, 'Book venue');
      press(adder, 'Enter');
      await click('button', 'Save board', panel('addon:launch-plan'));
      // The user saves the board they opened: its file is replaced without a question.
      await until(() => last(stub, 'saveProjectsBoard'), 'the save');
      check(last(stub, 'saveProjectsBoard').force === true, 'the opened board is saved with force');
      check(!$('dialog.dialog'), 'no replace question');
      const saved = () => stub.docs['launch-plan'].projects[0].categories[0];
      await until(saved, 'the board written');
      const { tasks } = saved();
      check(tasks.length === 1 && tasks[0].title === 'Book venue' && tasks[0].status === 'todo', 'the task is saved');

      const row = await until(() => byText('[data-panel="addon:launch-plan"] .check-text', 'Book venue'), 'the task');
      $('.tick', row.parentNode).click();
      await until(() => stub.docs['launch-plan'].projects[0].categories[0].tasks[0].status === 'done', 'ticked');
      const tick = last(stub, 'projectTick');
      check(tick.source === 'launch-plan' && tick.done === true && tick.tid === tasks[0].id, 'the tick names the task');

      await click('button', 'Edit board', panel('addon:launch-plan'));
      await click('button', 'Delete panel', panel('addon:launch-plan'));
      await until(() => !panel('addon:launch-plan'), 'the board gone');
      check(stub.settings.panels['launch-plan'] === undefined, 'switched off');

      await openSettings('Panels');
      await until(() => byText('.set-label', 'Last deleted: Launch plan'), 'the deleted panel in the settings');
      await click('#settings button', 'Restore');
      await until(() => panel('addon:launch-plan'), 'the board back');
      await until(() => byText('.set-label', 'Last deleted panel'), 'the slot empty');
      return failures;
    },
  },

  ticks: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      const row = await until(() => byText('[data-panel="checklist"] .check-text', 'Connect your AI to the data folder'), 'the item');
      $('.tick', row.closest('li')).click();
      await until(() => stub.docs['kp-checklist'].groups[0].items[2].status === 'done', 'ticked');
      const tick = last(stub, 'projectTick');
      check(tick.source === 'kp-checklist' && tick.gi === 0 && tick.ii === 2
        && tick.title === 'Connect your AI to the data folder', `the tick names the item: ${JSON.stringify(tick)}`);

      const task = await until(() => byText('[data-panel="projects"] .check-text', 'Checkout flow'), 'the task');
      $('.tick', task.closest('li')).click();
      await until(() => last(stub, 'projectTick').source === 'projects', 'the board tick');
      check(last(stub, 'projectTick').pid === 'proj-website' && last(stub, 'projectTick').cid === 'design', 'board ids');

      await click('[data-panel="suppliers"] button', 'Remove Sample Works');
      await until(() => !stub.docs.suppliers.suppliers.some((s) => s.id === 'example-2'), 'removed');
      check(last(stub, 'supplierDelete').name === 'Sample Works', 'the name goes with the removal');
      await click('[data-panel="suppliers"] button', 'Undo');
      await until(() => stub.docs.suppliers.suppliers[1] && stub.docs.suppliers.suppliers[1].id === 'example-2', 'restored in place');
      await until(() => !$('[data-panel="suppliers"] .undo-bar'), 'nothing left to undo');
      return failures;
    },
  },

  settings: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      await openSettings('You');
      type(await until(() => $('#settings input[aria-label="Your name"]'), 'the name'), 'Samira');
      await until(() => stub.settings.name === 'Samira', 'the name saved');
      await click('#settings .choice-btn', 'Rose');
      await until(() => document.documentElement.dataset.tint === 'rose', 'the tint');
      await until(() => stub.settings.tint === 'rose', 'the tint saved');
      check(!Object.keys(last(stub, 'saveSettings').settings).some((k) => k.startsWith('has')), 'no flags stored');

      await click('.nav-btn', 'Assistant');
      const key = await until(() => $('#settings input[aria-label="Assistant key"]'), 'the key field');
      type(key, '  key-123 ');
      key.form.requestSubmit();
      await until(() => last(stub, 'saveSettings').settings.botKey === 'key-123', 'the trimmed key sent');
      check(stub.settings.botKey === undefined, 'the key is not in the record');
      await click('#settings .btn', 'Forget');
      await until(() => last(stub, 'forgetBotKey'), 'forgotten');
      await until(() => $('#settings input[aria-label="Assistant key"]'), 'the field again');

      await click('.nav-btn', 'Data');
      const pw = await until(() => $('#settings input[aria-label="Data password"]'), 'the password field');
      type(pw, ' pass word ');
      pw.form.requestSubmit();
      await until(() => last(stub, 'saveSettings').settings.password === ' pass word ', 'the password sent as typed');

      await click('.nav-btn', 'Screen & sound');
      await click('#settings button', 'Add an app…');
      await until(() => Array.isArray(stub.settings.micExclude), 'the app added');
      check(stub.settings.micExclude.map((a) => a.id).join() === 'org.example.Meet,org.example.Chat,org.example.Notes',
        `the built-in list plus the app: ${stub.settings.micExclude.map((a) => a.id)}`);

      await click('.nav-btn', 'Panels');
      await click('#settings .switch', 'Inbox');
      await until(() => !panel('email'), 'the inbox switched off');
      await until(() => stub.settings.panels.email === false, 'the switch stored');
      await click('#settings .choice-btn', 'Matrix');
      await until(() => $('[data-panel="todos"] .matrix'), 'the matrix');
      await until(() => stub.settings.panelOpts && stub.settings.panelOpts.todos.layout === 'matrix', 'the layout stored');
      return failures;
    },
  },

  // On a laptop's screen (the frame is 1280x800) the sentence that goes with
  // Talk sits clear of the header's figures, and a board's editor keeps the
  // field being typed in whole above its buttons.
  laptopFit: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      const apart = (a, b) => {
        const r = a.getBoundingClientRect();
        const s = b.getBoundingClientRect();
        return r.right <= s.left || s.right <= r.left || r.bottom <= s.top || s.bottom <= r.top;
      };
      stub.send('voiceState', { enabled: true, active: false, phase: 'error',
        error: 'Add your ElevenLabs API key in Settings › Voice.' });
      const note = await until(() => $('#voice .voice-note'), 'the sentence that goes with Talk');
      for (const [what, sel] of [['figures', '#stats'], ['clock', '#clock'], ['weather', '#weather'], ['orb', '#orb'],
        ['Talk button', '.talk'], ['typing field', '.voice-turn']]) {
        check(apart(note, $(sel)), `the sentence covers the ${what}`);
      }
      const r = note.getBoundingClientRect();
      check(r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight, 'the sentence is cut');

      await click('button', 'Edit board', panel('projects'));
      for (const title of ['Summer fair', 'Autumn fair', 'Winter fair', 'Spring fair']) {
        const adder = await until(() => $('input[aria-label="Add a project"]', panel('projects')), 'the project field');
        type(adder, title);
        press(adder, 'Enter');
        await until(() => byText('.project-title', title, panel('projects')), `the project ${title}`);
        const again = await until(() => {
          const a = $('input[aria-label="Add a project"]', panel('projects'));
          return a && document.activeElement === a && a;
        }, 'the project field focused again');
        await sleep(30);
        check(inView(again), `after adding ${title} the project field is cut by the editor's buttons`);
      }
      return failures;
    },
  },

  // A business added from its name leaves the box empty: a second press adds
  // nothing more.
  addBusiness: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      await openSettings('Businesses');
      const saves = () => stub.posted.filter((c) => c.cmd === 'saveSettings').length;
      type(await until(() => $('input[aria-label="New business name"]'), 'the name field'), 'Loaded Widgets Co');
      const before = saves();
      // A real press takes the focus to the button before its click.
      const add = await until(() => byText('#settings button', 'Add business'), 'Add business');
      add.focus();
      add.click();
      await until(() => $('.set-section[data-biz="loaded-widgets-co"]'), 'the new business');
      check(saves() === before + 1, `${saves() - before} saves for one business`);
      const name = $('input[aria-label="New business name"]');
      check(name.value === '', `the name stays in its box: "${name.value}"`);
      await click('#settings button', 'Add business');
      check(saves() === before + 1, 'a second press added another business');
      return failures;
    },
  },

  // A voice test's answer speaks of the key it tried: a key saved from the
  // sheet (the host answers a save with no message) clears it.
  voiceKeyStatus: {
    scene: 'full',
    async run() {
      const { failures, check } = checker();
      await openSettings('Voice');
      const testLine = () => {
        const label = byText('#settings .set-label', 'Test');
        return label && label.closest('.set-row').querySelector('.set-hint');
      };
      await click('#settings button', 'Test voice');
      await until(() => testLine() && testLine().textContent.includes('Add your ElevenLabs API key first.'),
        'the test\'s answer');
      type(await until(() => $('input[aria-label="ElevenLabs API key"]'), 'the key field'), 'key-1');
      await click('#settings button', 'Save');
      await until(() => byText('#settings .secret-held', 'Stored in the keyring'), 'the key stored');
      check(!testLine().textContent.includes('API key first'),
        `the answer about no key stays after the key is saved: "${testLine().textContent}"`);
      return failures;
    },
  },

  // The host answers a save while the user goes on: a redraw then never
  // replaces a control under a press, nor drops text typed and not saved.
  redrawUnderTheUser: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      const field = (label) => $(`#settings input[aria-label="${label}"]`);
      const pushVoice = () => stub.send('voiceState', { enabled: false, active: false, phase: 'idle' });
      await openSettings('Assistant');
      const hook = await until(() => field('Assistant webhook'), 'the webhook field');
      hook.focus();
      hook.value = 'https://hooks.example.com/a';
      hook.dispatchEvent(new Event('change', { bubbles: true }));
      field('Assistant key').focus();
      await until(() => stub.settings.botWebhook === 'https://hooks.example.com/a', 'the webhook saved');
      await sleep(30);
      const key = field('Assistant key');
      key.value = 'key-1';
      key.dispatchEvent(new Event('input', { bubbles: true }));
      pushVoice(); // the host's answer arrives while the key is typed
      // A press on Save takes the focus from the key field; the click comes
      // with the release.
      const save = byText('button', 'Save', key.form);
      save.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      save.focus();
      await sleep(40);
      check(save.isConnected, 'the Save button was replaced under the press');
      window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
      save.click();
      await until(() => last(stub, 'saveSettings').settings.botKey === 'key-1', 'the key sent');

      // A Test clicked straight from an edited field is delivered too.
      await click('.nav-btn', 'Sales & ads');
      const store = await until(() => field('Store address'), 'the store address');
      store.focus();
      store.value = 'shop-one.myshopify.com';
      const test = $('#settings button[aria-label="Test Shopify"]');
      test.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      store.dispatchEvent(new Event('change', { bubbles: true }));
      test.focus();
      await sleep(40);
      window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
      check(test.isConnected, 'the Test button was replaced under the press');
      test.click();
      await until(() => stub.posted.some((c) => c.cmd === 'sales' && c.op === 'test' && c.source === 'shopify'),
        'the test sent');

      // Text typed and not saved survives a redraw from the host.
      await click('.nav-btn', 'About');
      const note = () => $('#settings textarea[aria-label="Feedback"]');
      (await until(note, 'the feedback box')).focus();
      note().value = 'half-typed';
      note().dispatchEvent(new Event('input', { bubbles: true }));
      note().blur();
      pushVoice();
      await sleep(30);
      check(note() && note().value === 'half-typed', `the typed feedback after a redraw: "${note() && note().value}"`);
      await click('.nav-btn', 'Assistant');
      await until(() => field('Assistant webhook'), 'the webhook field');
      // A refused address keeps its text and its reason across a redraw.
      const hook2 = field('Assistant webhook');
      hook2.focus();
      hook2.value = 'http://hooks.example.com/b';
      hook2.dispatchEvent(new Event('change', { bubbles: true }));
      hook2.blur();
      pushVoice();
      await sleep(30);
      check(stub.settings.botWebhook === 'https://hooks.example.com/a', `an http webhook was saved: ${stub.settings.botWebhook}`);
      check(field('Assistant webhook').value === 'http://hooks.example.com/b', 'the refused address was lost');
      check($('#settings .field-problem') && $('#settings .field-problem').textContent
        === 'Use an https:// address, such as https://example.com/hook.', 'the reason was lost');
      return failures;
    },
  },

  // Pushes from the host while the user types: one that changes nothing
  // rebuilds nothing, a burst is drawn once, and the dashboard behind the
  // keys waits until the typing pauses, so every key lands in its field.
  typingUnderPushes: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      const todos = () => $('[data-panel="todos"] li.todo');
      const setStats = async (cpu) => {
        stub.send('stats', { cpu, mem: 0.61, disk: 0.47, bat: 0.82 });
        await until(() => $('#stats .meter-value').textContent === `${Math.round(cpu * 100)}%`, `CPU ${cpu}`);
      };
      const taken = [];
      const deliver = stub.deliver;
      stub.deliver = (msg) => {
        taken.push(msg.type);
        deliver(msg);
      };
      await openSettings('Sales & ads');
      await until(() => taken.includes('deletedPanel'), 'the answer to opening the settings');
      const store = await until(() => $('#settings input[aria-label="Store address"]'), 'the store address');
      const navButton = $('#settings .nav-btn.on');
      const firstRow = todos();

      // The same settings, host state, panel definitions and data again; the
      // changed figure after them shows when they have all been taken.
      stub.send('settings', stub.pageSettings());
      stub.send('host', { version: '0.9.0', build: '42', audio: 'no voice app chosen' });
      stub.send('panelDefs', stub.defs);
      stub.sendData();
      stub.sendData();
      await setStats(0.42);
      check(store.isConnected && navButton.isConnected, 'the settings sheet was rebuilt for a push that changed nothing');
      const panelNow = todos();
      check(panelNow && panelNow.isConnected, 'no to-do row after the same data again');

      // Three snapshots in a row: the panel is filled once, with the last.
      const lists = [];
      const watch = new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.matches && n.matches('ul.todo-list')) lists.push(n);
      });
      watch.observe($('[data-panel="todos"] .panel-body'), { childList: true });
      for (const n of [1, 2, 3]) {
        stub.docs.todos.items[0].text = `Burst ${n}`;
        stub.sendData();
      }
      await until(() => todoRow('Burst 3'), 'the last of the burst');
      await setStats(0.43);
      watch.disconnect();
      check(lists.length === 1, `the to-do list was filled ${lists.length} times for one burst`);

      // Typing: a changed snapshot, a host change and a new window size
      // arrive between the keys. The key after them comes 150 ms later, long
      // enough for the page to handle the size, short of a pause.
      const text = 'newcomer-test.myshopify.com';
      store.focus();
      const rowBefore = todos();
      for (const [i, ch] of [...text].entries()) {
        press(store, ch);
        store.value += ch;
        store.dispatchEvent(new Event('input', { bubbles: true }));
        if (i === 8) {
          stub.docs.todos.items[0].text = 'Changed while typing';
          stub.sendData();
          stub.send('host', { version: '0.9.1', build: '43', audio: 'no voice app chosen' });
          window.dispatchEvent(new Event('resize'));
        }
        await new Promise((r) => { setTimeout(r, i === 8 ? 150 : 0); }); // the page takes its turn between keys
      }
      check(rowBefore.isConnected, 'the to-do panel was drawn again between two keys');
      check(document.activeElement === store && store.isConnected, 'the store address lost the focus');
      check(store.value === text, `the store address holds "${store.value}"`);
      await until(() => todoRow('Changed while typing'), 'the panel drawn once the typing paused');
      check(document.activeElement === store && store.value === text, `after the panel was drawn: "${store.value}"`);
      store.dispatchEvent(new Event('change', { bubbles: true }));
      await until(() => stub.settings.panelOpts && stub.settings.panelOpts.shopify
        && stub.settings.panelOpts.shopify.src_shopify_domain === text, 'the whole address saved');
      return failures;
    },
  },

  // A press that overtakes keys still on their way to the page waits for
  // them, then acts on what it was aimed at, focus included; with no key on
  // its way it goes through at once, and keys that never come hold it only
  // up to its bound. A small form stands in for the user's: the test plays
  // the browser, delivering each key to what has the focus when it arrives
  // and its character to what has the focus after its keydown.
  keyOrder: {
    scene: 'full',
    async run() {
      const { failures, check } = checker();
      const box = document.createElement('div');
      const field = document.createElement('input');
      const other = document.createElement('input');
      const next = document.createElement('button');
      next.textContent = 'Data';
      const tick = document.createElement('input');
      tick.type = 'checkbox';
      const plain = document.createElement('p');
      plain.textContent = 'Nothing to focus';
      box.append(field, next, tick, plain, other);
      document.body.append(box);
      const logged = [];
      let focused = true;
      // The window answers a question behind the keys on their way to the
      // page: at once when none is, else as the next one comes.
      let onTheirWay = 0;
      let asked = false;
      const order = createKeyOrder(box, { quietMs: 300, ceilingMs: 5000, isUserInput: () => true, hasFocus: () => focused,
        log: (t) => logged.push(t),
        ask: () => {
          if (onTheirWay) asked = true;
          else setTimeout(() => order.answered(), 0);
        } });
      let handed = 0;
      const pressKey = () => order.handed(++handed); // the host counts the key as it is pressed
      const arrive = (ch) => {
        const at = document.activeElement;
        if (!at.dispatchEvent(new KeyboardEvent('keydown', { key: ch, bubbles: true, cancelable: true }))) return;
        const into = document.activeElement;
        if (into === field || into === other) {
          into.value += ch;
          into.dispatchEvent(new Event('input', { bubbles: true }));
        }
      };
      const userClick = (node) => {
        const r = node.getBoundingClientRect();
        const at = { bubbles: true, cancelable: true, composed: true, view: window, button: 0,
          clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
        const pointer = { ...at, pointerId: 1, pointerType: 'mouse', isPrimary: true };
        node.dispatchEvent(new PointerEvent('pointerdown', { ...pointer, buttons: 1 }));
        if (node.dispatchEvent(new MouseEvent('mousedown', { ...at, buttons: 1 }))) {
          if (node.matches('input, button')) node.focus();
          else document.activeElement.blur();
        }
        node.dispatchEvent(new PointerEvent('pointerup', pointer));
        node.dispatchEvent(new MouseEvent('mouseup', at));
        node.dispatchEvent(new MouseEvent('click', { ...at, detail: 1 }));
      };
      const clicks = [];
      next.addEventListener('click', () => clicks.push({ value: field.value, other: other.value,
        focus: document.activeElement }));
      let leftWith = null;
      field.addEventListener('blur', () => { leftWith = field.value; });

      // Two of five keys still on their way when the click comes.
      field.focus();
      const name = 'Robin';
      for (const ch of name) pressKey();
      for (const ch of name.slice(0, 3)) arrive(ch);
      userClick(next);
      check(clicks.length === 0 && document.activeElement === field, 'the click went ahead of the keys');
      for (const ch of name.slice(3)) arrive(ch);
      await until(() => clicks.length === 1, 'the held click');
      check(field.value === name, `the field holds "${field.value}"`);
      check(leftWith === name, `the field gave up the focus holding "${leftWith}"`);
      check(clicks[0].value === name && clicks[0].focus === next, 'the click came before the keys or without the focus');

      // Nothing on its way: a click goes through there and then.
      field.focus();
      pressKey();
      arrive('s');
      userClick(next);
      check(clicks.length === 2, 'a click with no key on its way was held');

      // A box ticked by a held click is ticked once.
      field.focus();
      pressKey();
      userClick(tick);
      arrive('!');
      await until(() => document.activeElement === tick, 'the focus on the box');
      await sleep(20);
      check(tick.checked && field.value === 'Robins!', `held tick: ${tick.checked}, field "${field.value}"`);

      // A press on text that takes no focus takes it from the field.
      field.focus();
      pressKey();
      userClick(plain);
      arrive('?');
      await until(() => document.activeElement !== field, 'the focus to leave the field');
      check(field.value === 'Robins!?', `the field holds "${field.value}"`);

      // Keys that never come hold nothing: one an input method took (its
      // text came as a composition), one pressed while the page had no
      // focus, one pressed before the page lost the focus and got it back.
      const missing = [
        ['a composition', () => field.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: 'é' }))],
        ['a key without the focus', () => { focused = false; pressKey(); focused = true; }, false],
        ['the focus back', () => window.dispatchEvent(new FocusEvent('focus'))],
      ];
      for (const [what, happen, pressed = true] of missing) {
        field.focus();
        if (pressed) pressKey();
        happen();
        const before = clicks.length;
        userClick(next);
        check(clicks.length === before + 1, `a click after ${what} was held`);
      }

      // A key counted that never comes at all: the click waits out its bound,
      // and the next one does not wait again.
      field.focus();
      pressKey();
      const since = performance.now();
      userClick(next);
      check(clicks.length === 5, 'the click did not wait for the missing key');
      await until(() => clicks.length === 6, 'the click after its bound', 3000);
      check(performance.now() - since >= 290, 'the click waited less than its bound');
      check(logged.length === 1 && /^keys: a press waited \d+ ms for 1 key\(s\) that did not come$/.test(logged[0]),
        `logged: ${logged.join(' | ')}`);
      userClick(next);
      check(clicks.length === 7, 'a click waited again after the bound');

      // A held press waits while its keys keep coming, each starting the
      // quiet time (300 ms here) again, and while the window says one is on
      // its way, up to the ceiling (5000 ms here) from the press. A name is
      // typed, then a click into the other field, its own value typed after
      // the click and a click on the button after that value (it waits for
      // the value's keys in turn); the keys come in order from the first
      // click, one every `every` ms (the one at `slow` takes a second), each
      // to what has the focus then.
      let landed = null;
      other.addEventListener('click', () => { landed = { value: field.value, at: performance.now() }; });
      const rows = [
        // what, name, other's value, of the name's keys those that come, every, slow, the name at the
        // click, the click's wait (ms), keys logged as missed
        ['keys coming in past the quiet time from the press', 'Robin Hood', 'Sherwood', 10, 120, -1, 'Robin Hood',
          [1200, 1300], 0],
        ['a key on its way past the quiet time', 'Robin Hood', 'Sherwood', 10, 200, 5, 'Robin Hood', [2800, 2900], 0],
        ['the name\'s last keys never coming', 'Robin Hood', '', 4, 200, -1, 'Robi', [1100, 1250], 6],
        ['keys still coming at the ceiling', 'abcdefghijklmnopqrst', '', 20, 350, -1, 'abcdefghijklmn', [5000, 5100],
          6],
      ];
      for (const [what, name, value, comes, every, slow, kept, [least, most], missed] of rows) {
        logged.length = 0;
        landed = null;
        field.value = '';
        other.value = '';
        field.focus();
        for (const ch of name) pressKey();
        const since = performance.now();
        userClick(other);
        for (const ch of value) pressKey();
        const before = clicks.length;
        if (value) userClick(next);
        check(landed === null && clicks.length === before && document.activeElement === field,
          `${what}: a click went ahead of the keys`);
        const keys = [...name.slice(0, comes), ...value];
        onTheirWay = keys.length;
        for (const [i, ch] of keys.entries()) {
          await sleep(i === slow ? 1000 : every);
          arrive(ch);
          onTheirWay -= 1;
          if (asked) order.answered();
          asked = false;
        }
        await until(() => landed, `${what}: the held click`, 5000);
        check(landed.value === kept, `${what}: the name at the click "${landed.value}"`);
        const waited = landed.at - since;
        check(waited >= least - 2 && waited < most, `${what}: the click waited ${Math.round(waited)} ms`);
        check(field.value === kept, `${what}: the name field holds "${field.value}"`);
        if (value) {
          check(other.value === value, `${what}: the other field holds "${other.value}"`);
          await until(() => clicks.length === before + 1, `${what}: the click after the value`, 5000);
          check(clicks.at(-1).other === value && clicks.at(-1).focus === next,
            `${what}: the click after the value came with "${clicks.at(-1).other}"`);
        }
        check(missed ? logged.length === 1 && logged[0].endsWith(`for ${missed} key(s) that did not come`)
          : logged.length === 0, `${what}: logged: ${logged.join(' | ')}`);
      }

      // What the page will never see lets a held press go at once, as
      // without the keys: a composition, the focus coming back.
      const endings = [
        ['a composition', () => field.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: 'é' }))],
        ['the focus back', () => window.dispatchEvent(new FocusEvent('focus'))],
      ];
      for (const [what, happen] of endings) {
        landed = null;
        field.focus();
        pressKey();
        const since = performance.now();
        userClick(other);
        check(landed === null, `the click before ${what} was not held`);
        await sleep(50);
        happen();
        await until(() => landed, `the click after ${what}`, 3000);
        check(landed.at - since < 150, `the click waited ${Math.round(landed.at - since)} ms after ${what}`);
      }
      box.remove();
      return failures;
    },
  },

  brief: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      await until(() => panel('todos'), 'the dashboard');
      stub.send('makeBrief', {});
      const md = await until(() => stub.briefs.at(-1), 'the brief');
      check(md.includes('- **Urgent:** Send the March invoices (Accounts · Sam)'), 'urgent to-dos come first');
      check(md.includes('## Inbox (2 unread)'), 'unread mail');
      check(md.includes('Stand-up'), "today's calendar");
      return failures;
    },
  },

  outsideWrite: {
    scene: 'full',
    async run(stub) {
      await until(() => panel('todos'), 'the dashboard');
      const doc = structuredClone(stub.docs.todos);
      doc.items.push({ id: 'ai-1', text: 'Written by the assistant', status: 'open' });
      stub.outsideWrite('todos', doc);
      await until(() => todoRow('Written by the assistant'), 'the outside write', 1000);
      return [];
    },
  },

  arrange: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      await until(() => panel('calendar'), 'the dashboard');
      $('#toolbar [aria-label="Arrange panels"]').click();
      await click('[data-panel="calendar"] button', 'Move earlier');
      await click('[data-panel="calendar"] button', 'Wider');
      await click('.arrange-bar button', 'Done');
      await until(() => stub.settings.layout, 'the layout saved');
      check(stub.settings.layout.order[0] === 'calendar', `calendar first: ${stub.settings.layout.order}`);
      check(stub.settings.layout.size.calendar.w === 2, 'calendar wider');
      check($('#panels').firstElementChild.dataset.panel === 'calendar', 'drawn first');
      check($('[data-panel="calendar"]').classList.contains('w-2'), 'drawn wider');
      return failures;
    },
  },

  calendarPanel: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      const cal = await until(() => panel('calendar'), 'the dashboard');
      check($('.event-day', cal).textContent === 'Today', 'grouped under Today');
      const row = (title) => $$('li.event', cal).find((li) => $('.event-title', li).textContent === title);
      check(row('Declined meeting').classList.contains('declined'), 'declined shown as such');
      check(row('Stand-up').querySelector('.event-dot').style.getPropertyValue('--cal') === '#3584e4', 'calendar colour');
      await click('button', 'Join', row('Stand-up'));
      check(last(stub, 'openURL').url === 'https://meet.google.com/abc-defg-hij', 'join opens the meeting');
      $('.event-open', row('Stand-up')).click();
      const open = await until(() => last(stub, 'openEvent'), 'the event opened');
      check(open.eid === 'Work:e1' && open.repeats === false && !('link' in open), `openEvent: ${JSON.stringify(open)}`);

      await openSettings('Weather & calendar');
      await click('#settings .switch', 'Show Work');
      await until(() => stub.settings.panelOpts && Array.isArray(stub.settings.panelOpts.calendar.hidden), 'stored');
      check(stub.settings.panelOpts.calendar.hidden.join() === 'Work', 'Work hidden');
      await until(() => !row('Stand-up'), 'the hidden calendar leaves the panel');
      return failures;
    },
  },

  // A calendar link stays in its field while the calendar service works on
  // it, the button saying so; it goes once the calendar was added, and stays
  // to be mended when it wasn't. A redraw meanwhile keeps all of it.
  calendarSubscribe: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      stub.holdSubscriptions = true;
      await openSettings('Weather & calendar');
      const field = () => $('#settings input[aria-label="Calendar link"]');
      const go = () => field().closest('.set-control').querySelector('button');
      const wrong = 'https://example.com/missing/team.ics';
      const right = 'https://example.com/team.ics';

      type(await until(field, 'the link field'), wrong);
      go().focus(); // as a press on the button does
      go().click();
      check(last(stub, 'calendarSubscribe').url === wrong, 'the link sent');
      for (const when of ['at once', 'after a redraw']) {
        check(field().value === wrong && field().readOnly, `${when}: the link kept, unchangeable, while subscribing`);
        check(go().textContent === 'Subscribing…' && go().disabled, `${when}: the button says it is subscribing`);
        stub.send('weather', { city: 'Bath', temp: 9, code: 2, isDay: 1, days: [], hourly: [] });
        stub.send('calendar', { status: 'granted', calendars: [], events: [] });
        await sleep(30);
      }
      await until(() => stub.heldSubscription, 'the subscription under way');
      stub.releaseSubscription();
      await until(() => go().textContent === 'Subscribe', 'the refusal');
      check(field().value === wrong && !field().readOnly && !go().disabled, 'a refused link stays, to be mended');
      check(byText('#toasts *', "There's no calendar at that link. Check the address."), 'the refusal said');

      // Mended: the corrected link is what is sent, and it goes once added,
      // also with the focus left in the field (a click that takes no focus).
      type(field(), right);
      go().click();
      check(last(stub, 'calendarSubscribe').url === right && field().value === right, 'the mended link sent and kept');
      await until(() => stub.heldSubscription, 'the subscription under way');
      stub.releaseSubscription();
      await until(() => go().textContent === 'Subscribe', 'the calendar added');
      check(field().value === '' && !field().readOnly, `the field empties once added: "${field().value}"`);
      return failures;
    },
  },

  moveFolder: {
    scene: 'full',
    async run(stub) {
      const { failures, check } = checker();
      await openSettings('Data');
      await click('#settings button', 'Change…');
      await click('#folder-sheet button', 'Choose a folder…');
      const copy = await until(() => $('#folder-sheet input[type="checkbox"]'), 'the copy choice');
      check(copy.checked, 'copying is offered when moving data');
      await click('#folder-sheet .btn-primary', 'Create folder and use it');
      await until(() => last(stub, 'copyData'), 'the copy');
      check(last(stub, 'copyData').to === '/home/sam/Work/Dashboard', 'copied into the chosen folder');
      await until(() => stub.settings.dataFolder === '/home/sam/Work/Dashboard', 'switched');
      check(last(stub, 'saveSettings').createFolder === true, 'created on the user\'s word');
      await until(() => $('#folder-sheet').hidden, 'the sheet closed');
      return failures;
    },
  },
};
