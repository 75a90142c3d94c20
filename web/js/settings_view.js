// The settings sheet: every setting the page and the host read, the secrets
// (shown only as stored or not), the panels, the data folder, the deleted
// panel, the layout backup, and the host's own services. Each change is saved
// at once with "saveSettings".

import { button, clear, drawnValue, el, input, typingIn } from './dom.js';
import { icon } from './icons.js';
import { appList, choice, row, secretField, section, select, textField, toggle } from './controls.js';
import { BUILT_IN, titleForName, visiblePanels } from './panel_model.js';
import { SECTIONS, STYLES, TINTS, appList as appsOf, flag, panelOpt, panelOptChange, panelSwitchChange, styleOf, text,
  tintOf, usageText } from './settings_model.js';
import { isObject, subscribeTo } from './state.js';
import { matrixOn } from './todos.js';
import { hiddenCalendars } from './calendar.js';
import { salesSections } from './sales_settings.js';
import { businessSections } from './business_settings.js';
import { updateStatus } from './updates.js';
import { httpsAddressProblem } from './field_checks.js';

const TYPE_NAMES = { projects: 'Project board', stats: 'Figures', list: 'List', rings: 'Progress', table: 'Table',
  meters: 'Meters' };

const MAIL_CLIENTS = [['default', 'Default mail app'], ['mail', 'Desktop mail app'], ['outlook', 'Outlook on the web'],
  ['gmail', 'Gmail']];

function youSection(env) {
  const s = env.state.settings;
  const sec = section('You', 'How the dashboard and your assistant address you.');
  sec.appendChild(row('Your name', 'Used in the brief and by your assistant.',
    textField(text(s, 'name'), (v) => env.save({ name: v }), { label: 'Your name', placeholder: 'Sam' })));
  sec.appendChild(row("Your assistant's name", 'Shown under the orb.',
    textField(text(s, 'agent'), (v) => env.save({ agent: v }), { label: "Assistant's name" })));
  const banter = input('range', { type: 'range', label: 'Banter' });
  banter.min = '0';
  banter.max = '100';
  banter.step = '10';
  banter.value = String(Number.isFinite(s && s.banter) ? s.banter : 100);
  const shown = el('span', 'range-value', banter.value);
  banter.addEventListener('input', () => { shown.textContent = banter.value; });
  banter.addEventListener('change', () => env.save({ banter: Number(banter.value) }));
  sec.appendChild(row('Banter', 'How much wit your assistant uses: 0 is strictly business.', banter, shown));
  sec.appendChild(row('Look', null, choice(STYLES, styleOf(s), (v) => env.save({ style: v }), 'Look')));
  sec.appendChild(row('Tint', null, choice(TINTS, tintOf(s), (v) => env.save({ tint: v }), 'Tint')));
  return [sec];
}

function panelSwitches(env) {
  const { state } = env;
  const s = state.settings;
  const shownKeys = new Set(visiblePanels(state).map((p) => p.key));
  const sec = section('Panels', 'Which panels the dashboard shows. New add-on panels start switched off.');
  for (const p of BUILT_IN) {
    if (p.always) continue;
    sec.appendChild(row(p.title, null, toggle(shownKeys.has(p.id),
      (on) => env.save(panelSwitchChange(s, p.id, on)), p.title)));
  }
  // Other data names of the snapshot: sales, visits and analytics figures.
  const taken = new Set(BUILT_IN.map((p) => p.data));
  for (const d of state.panelDefs) taken.add(d.data);
  const snap = isObject(state.data) ? state.data : {};
  for (const name of Object.keys(snap)) {
    if (['status', 'folder', 'locked'].includes(name) || taken.has(name)) continue;
    if (snap[name] === null && !shownKeys.has(name)) continue;
    sec.appendChild(row(titleForName(name), 'Figures from the data folder', toggle(shownKeys.has(name),
      (on) => env.save(panelSwitchChange(s, name, on)), name)));
  }
  for (const d of state.panelDefs) {
    const title = typeof d.title === 'string' && d.title.trim() ? d.title : d.id;
    const hint = [TYPE_NAMES[d.type] || '', typeof d.description === 'string' ? d.description : '']
      .filter(Boolean).join(' · ');
    const del = d.type === 'projects'
      ? button(`Delete ${title}`, 'icon-btn', () => env.send({ cmd: 'deleteProjectsBoard', id: d.id, title }),
        { icon: icon('trash') }) : null;
    sec.appendChild(row(title, hint || 'Add-on panel', del, toggle(shownKeys.has(`addon:${d.id}`),
      (on) => env.save(panelSwitchChange(s, d.id, on)), title)));
  }
  return sec;
}

function panelsSection(env) {
  const { state } = env;
  const s = state.settings;
  const out = [panelSwitches(env)];

  const todo = section('To-do');
  todo.appendChild(row('Layout', 'The matrix sorts jobs into Do first, Schedule, Delegate and Park.',
    choice([['list', 'List'], ['matrix', 'Matrix']], matrixOn(s) ? 'matrix' : 'list',
      (v) => env.save(panelOptChange(s, 'todos', 'layout', v)), 'To-do layout')));
  out.push(todo);

  const mail = section('Inbox');
  const client = panelOpt(s, 'email', 'client', 'default');
  mail.appendChild(row('Open mail in', null, select(MAIL_CLIENTS, typeof client === 'string' ? client : 'default',
    (v) => env.save(panelOptChange(s, 'email', 'client', v)), 'Mail app')));
  if (client === 'gmail') {
    const account = panelOpt(s, 'email', 'gmailAccount', '');
    mail.appendChild(row('Gmail account', 'The address to open Gmail as.',
      textField(typeof account === 'string' ? account : '', (v) => env.save(panelOptChange(s, 'email', 'gmailAccount', v)),
        { label: 'Gmail account', placeholder: 'you@example.com' })));
  }
  refreshWebhook(mail, env, 'email', 'emailRefreshKey', 'hasEmailRefreshKey');
  out.push(mail);

  const meta = section('Meta ads');
  refreshWebhook(meta, env, 'meta', 'metaRefreshKey', 'hasMetaRefreshKey');
  out.push(meta);

  const boards = section('Project panels', 'A new board has the same layout as Projects, in a file of its own.');
  const title = input('input', { placeholder: 'Title', label: 'Board title' });
  const desc = input('input wide', { placeholder: 'Description (optional)', label: 'Board description' });
  const create = button('Create', 'btn', () => {
    if (title.value.trim() === '') {
      title.focus();
      return;
    }
    const command = { cmd: 'createProjectsBoard', title: title.value.trim() };
    if (desc.value.trim()) command.description = desc.value.trim();
    env.send(command);
    title.value = '';
    desc.value = '';
  });
  boards.appendChild(row('Create a project panel', null, title, desc, create));
  const slot = state.deletedPanel;
  if (slot) {
    const when = typeof slot.deletedAt === 'string' ? new Date(slot.deletedAt) : null;
    const whenText = when && !Number.isNaN(when.getTime())
      ? ` · deleted ${when.toLocaleDateString(undefined, { day: 'numeric', month: 'short' })}` : '';
    boards.appendChild(row(`Last deleted: ${typeof slot.title === 'string' ? slot.title : slot.id}`,
      `Kept until you delete another panel${whenText}`,
      button('Restore', 'btn', () => env.send({ cmd: 'restoreDeletedPanel' }))));
  } else {
    boards.appendChild(row('Last deleted panel', 'None kept.'));
  }
  out.push(boards);

  const arrange = section('Arrangement');
  arrange.appendChild(row('Arrange panels', 'Drag and resize the panels on the dashboard.',
    button('Arrange…', 'btn', () => env.arrange())));
  const restore = button('Restore', 'btn', () => env.send({ cmd: 'restoreLayoutBackup' }));
  restore.disabled = !flag(s, 'hasLayoutBackup');
  arrange.appendChild(row('Previous layout', 'Swap the arrangement with the one before your last change.', restore));
  out.push(arrange);
  return out;
}

function refreshWebhook(sec, env, panel, secretKey, flagKey) {
  const s = env.state.settings;
  const hook = panelOpt(s, panel, 'refreshWebhook', '');
  sec.appendChild(row('Refresh webhook', 'The refresh button calls this address (https) so your assistant rebuilds the panel.',
    textField(typeof hook === 'string' ? hook : '', (v) => env.save(panelOptChange(s, panel, 'refreshWebhook', v)),
      { label: 'Refresh webhook', placeholder: 'https://', wide: true, check: httpsAddressProblem })));
  sec.appendChild(row('Webhook key', 'Sent as a bearer token.',
    secretField(flag(s, flagKey), { onSet: (v) => env.save({}, { secrets: { [secretKey]: v } }), label: 'Webhook key' })));
}

function assistantSection(env) {
  const s = env.state.settings;
  const sec = section('Assistant', 'Your AI assistant keeps the data folder up to date and hears from the dashboard.');
  sec.appendChild(row('Webhook', 'Where the dashboard posts your settings and briefs (https).',
    textField(text(s, 'botWebhook'), (v) => env.save({ botWebhook: v }),
      { label: 'Assistant webhook', placeholder: 'https://', wide: true, check: httpsAddressProblem })));
  sec.appendChild(row('Webhook key', 'Sent as a bearer token.', secretField(flag(s, 'hasBotKey'), {
    onSet: (v) => env.save({}, { secrets: { botKey: v } }),
    onForget: () => env.send({ cmd: 'forgetBotKey' }),
    label: 'Assistant key',
  })));
  const briefOn = !(isObject(s) && s.briefOn === false);
  sec.appendChild(row('Daily brief', 'After the first wake of the morning the page writes a brief for your assistant.',
    toggle(briefOn, (on) => env.save({ briefOn: on }), 'Daily brief')));
  return [sec];
}

function signatureDrop(env) {
  const zone = el('div', 'drop-zone', 'Drop an image here');
  zone.tabIndex = -1;
  zone.addEventListener('dragover', (e) => {
    if (![...e.dataTransfer.types].includes('Files')) return;
    e.preventDefault();
    zone.classList.add('drop-here');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('drop-here'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('drop-here');
    const file = [...e.dataTransfer.files].find((f) => f.type.startsWith('image/'));
    if (!file) {
      env.toast('Drop an image file.');
      return;
    }
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === 'string') env.send({ cmd: 'saveSignaturePng', dataURL: reader.result, name: file.name });
    };
    reader.readAsDataURL(file);
  });
  return zone;
}

function dataSection(env) {
  const { state } = env;
  const s = state.settings;
  const sec = section('Data folder');
  const fs = state.folderState;
  const path = isObject(fs) && typeof fs.path === 'string' ? fs.path : text(s, 'dataFolder');
  const where = el('div', 'path-box');
  where.appendChild(el('span', 'folder-path', path || 'Not chosen yet'));
  if (isObject(fs) && fs.exists === false) where.appendChild(el('span', 'tag tag-hot', 'Missing'));
  sec.appendChild(row('Folder', null, where));
  sec.appendChild(row('Move or switch', 'Use another folder, with a copy of your data if you like.',
    button('Change…', 'btn', () => env.openFolderFlow())));
  sec.appendChild(row('Read again', 'Reads every data file now.', button('Reload data', 'btn',
    () => env.reloadData())));

  const lock = section('Password', 'Unlocks data files that end in .enc. Only this computer\'s keyring keeps it.');
  lock.appendChild(row('Data password', null, secretField(flag(s, 'hasPassword'), {
    onSet: (v) => env.save({}, { secrets: { password: v } }),
    onForget: () => env.send({ cmd: 'forgetPassword' }),
    placeholder: 'Password',
    label: 'Data password',
  })));

  const sig = section('Signature', 'Your signature or company logo, shown at the top of the dashboard.');
  const preview = el('div', `signature-preview${state.signature ? '' : ' empty'}`);
  if (state.signature) {
    const img = el('img', 'signature-img');
    img.alt = 'Signature';
    img.src = state.signature.url;
    preview.appendChild(img);
  } else {
    preview.appendChild(el('span', 'set-hint', 'No image'));
  }
  const remove = flag(s, 'hasSignature')
    ? button('Remove', 'btn btn-quiet', () => env.send({ cmd: 'deleteSignature' })) : null;
  sig.appendChild(row('Image', null, preview, signatureDrop(env),
    button('Choose…', 'btn', () => env.send({ cmd: 'chooseSignature' })), remove));
  return [sec, lock, sig];
}

function screenSection(env) {
  const { state } = env;
  const s = state.settings;
  const defaults = isObject(state.micDefaults) ? state.micDefaults : {};
  const screen = section('Screen');
  screen.appendChild(row('Open in full screen', 'When the dashboard comes forward.',
    toggle(flag(s, 'openFullScreen', true), (on) => env.save({ openFullScreen: on }), 'Open in full screen'),
    button('Full screen now', 'btn btn-quiet', () => env.send({ cmd: 'fullScreen' }))));

  const mic = section('Microphone', 'The dashboard can come forward when you start talking to an assistant app.');
  const front = !(isObject(s) && s.frontOnMic === false);
  mic.appendChild(row('Come forward', null, toggle(front, (on) => env.save({ frontOnMic: on }), 'Come forward')));
  if (front) {
    const only = text(s, 'micMode') === 'only';
    mic.appendChild(row('For', null, choice([['except', 'Every app except…'], ['only', 'Only these apps']],
      only ? 'only' : 'except', (v) => env.save({ micMode: v }), 'Which apps')));
    const key = only ? 'micAllow' : 'micExclude';
    const items = appsOf(s, key, only ? defaults.allow : defaults.exclude);
    mic.appendChild(appList(items, {
      onRemove: (id) => env.save({ [key]: items.filter((a) => a.id !== id) }),
      onAdd: () => env.send({ cmd: 'pickApp', list: key }),
      onReset: () => env.save({ [key]: null }),
      empty: only ? 'No app brings the dashboard forward' : 'Every app brings the dashboard forward',
    }));
    const last = state.micLast;
    if (isObject(last) && typeof last.id === 'string') {
      const at = typeof last.at === 'string' ? new Date(last.at) : null;
      const time = at && !Number.isNaN(at.getTime()) ? at.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' }) : '';
      mic.appendChild(el('p', 'set-hint', `Last: ${typeof last.name === 'string' ? last.name : last.id}`
        + ` · ${last.fired === true ? 'came forward' : 'ignored'}${time ? ` · ${time}` : ''}`));
    }
  }

  const orb = section('Orb', 'The orb moves with the sound of your voice apps, or of everything.');
  const source = text(s, 'orbSource', 'vector') === 'all' ? 'all' : 'vector';
  orb.appendChild(row('Listen to', null, choice([['vector', 'Voice apps'], ['all', 'All sound']], source,
    (v) => env.save({ orbSource: v }), 'Orb listens to')));
  if (source === 'vector') {
    const items = appsOf(s, 'orbVoiceApps', defaults.voice);
    orb.appendChild(appList(items, {
      onRemove: (id) => env.save({ orbVoiceApps: items.filter((a) => a.id !== id) }),
      onAdd: () => env.send({ cmd: 'pickApp', list: 'orbVoiceApps' }),
      onReset: () => env.save({ orbVoiceApps: null }),
    }));
  }
  return [screen, mic, orb];
}

function voiceSection(env) {
  const { state } = env;
  const s = state.settings;
  const sec = section('Voice', 'Talk to the dashboard through an ElevenLabs voice agent.');
  sec.appendChild(row('Voice integration', null,
    toggle(flag(s, 'elevenLabsEnabled'), (on) => env.save({ elevenLabsEnabled: on }), 'Voice integration')));
  sec.appendChild(row('ElevenLabs API key', null, secretField(flag(s, 'hasElevenLabsKey'), {
    onSet: (v) => env.save({}, { secrets: { elevenLabsKey: v } }),
    onForget: () => env.send({ cmd: 'forgetElevenLabsKey' }),
    label: 'ElevenLabs API key',
  })));
  const v = isObject(state.voice) ? state.voice : {};
  sec.appendChild(row('Voice ID', 'The ElevenLabs voice that speaks replies.',
    textField(text(s, 'elevenLabsVoiceId'), (id) => env.save({ elevenLabsVoiceId: id }),
      { label: 'ElevenLabs voice ID', placeholder: typeof v.voiceId === 'string' ? v.voiceId : '' })));
  sec.appendChild(row('Barge-in', 'Talking over the assistant stops it.',
    toggle(flag(s, 'elevenLabsBargeIn', true), (on) => env.save({ elevenLabsBargeIn: on }), 'Barge-in')));
  const phase = typeof v.phase === 'string' && v.phase ? v.phase : 'idle';
  const reply = typeof v.reply === 'string' && v.reply ? v.reply : 'Nothing said yet.';
  sec.appendChild(row('Last reply', `${v.active === true ? 'In a session' : 'No session'} · ${phase}`,
    el('span', 'voice-last-reply', reply)));
  const test = state.voiceTest;
  sec.appendChild(row('Test', test ? (test.ok ? 'The voice works.' : test.error || 'The test failed.') : 'Speaks one sentence.',
    button('Test voice', 'btn', () => env.send({ cmd: 'testElevenLabsVoice' }))));
  const usage = usageText(state.usage);
  sec.appendChild(row('Usage', usage, button('Refresh', 'btn btn-quiet',
    () => env.send({ cmd: 'refreshElevenLabsUsage' }))));
  return [sec];
}

function placesSection(env) {
  const { state } = env;
  const s = state.settings;
  const weather = section('Weather');
  weather.appendChild(row('Place', 'Leave empty to use where your internet connection says you are.',
    textField(text(s, 'weatherLocation'), (v) => env.save({ weatherLocation: v }),
      { label: 'Weather place', placeholder: 'Bristol' }),
    button('Refresh', 'btn btn-quiet', () => env.send({ cmd: 'refreshWeather' }))));

  const cal = section('Calendar');
  const status = isObject(state.calendar) && typeof state.calendar.status === 'string' ? state.calendar.status : '';
  const said = { granted: 'Connected to the desktop calendar', notAsked: 'Not connected yet',
    denied: 'No calendar service found (Evolution Data Server)' }[status] || 'Unknown';
  cal.appendChild(row('Calendar service', said, status === 'granted' ? null
    : button('Look again', 'btn', () => env.send({ cmd: 'calendarConnect' })),
  button('Open calendar app', 'btn btn-quiet', () => env.send({ cmd: 'openCalendar' }))));
  const hidden = hiddenCalendars(s);
  const calendars = status === 'granted' && Array.isArray(state.calendar.calendars)
    ? state.calendar.calendars.filter(isObject) : [];
  for (const c of calendars) {
    const id = text(c, 'id');
    const name = el('span', 'cal-choice');
    const dot = el('span', 'event-dot');
    if (/^#[0-9a-f]{6}$/i.test(text(c, 'color'))) dot.style.setProperty('--cal', text(c, 'color'));
    name.append(dot, el('span', null, text(c, 'title') || 'Calendar'));
    const kind = { birthday: 'Birthdays', subscribed: 'Subscribed' }[text(c, 'kind')];
    const problem = text(c, 'problem') ? `Can't be read: ${text(c, 'problem')}` : '';
    cal.appendChild(row(name, [text(c, 'account'), kind, problem].filter(Boolean).join(' · '),
      toggle(!hidden.includes(id), (on) => {
        const next = on ? hidden.filter((h) => h !== id) : [...hidden.filter((h) => h !== id), id];
        env.save(panelOptChange(s, 'calendar', 'hidden', next));
      }, `Show ${text(c, 'title')}`)));
  }
  cal.appendChild(row('Online accounts', 'Add a Google, Microsoft or other account to the desktop calendar.',
    button('Open accounts', 'btn btn-quiet', () => env.send({ cmd: 'openInternetAccounts' }))));
  const sub = isObject(state.subscription) ? state.subscription : null;
  const busy = Boolean(sub && sub.busy);
  const url = input('input wide', { value: sub ? sub.url : '', placeholder: 'https:// or webcal:// link',
    label: 'Calendar link' });
  url.readOnly = busy;
  url.setAttribute('aria-busy', String(busy));
  const go = button(busy ? 'Subscribing…' : 'Subscribe', 'btn', () => {
    env.send(subscribeTo(state, url.value.trim()));
    env.redraw();
  });
  go.disabled = busy;
  cal.appendChild(row('Subscribe to a calendar', null, url, go));
  return [weather, cal];
}

function aboutSection(env) {
  const { state } = env;
  const h = isObject(state.host) ? state.host : {};
  const sec = section('About');
  const version = [typeof h.version === 'string' ? h.version : '', typeof h.build === 'string' && h.build ? `(${h.build})` : '']
    .filter(Boolean).join(' ');
  const update = updateStatus(state.updates);
  const check = button('Check for updates', 'btn btn-quiet', () => env.send({ cmd: 'checkForUpdates' }));
  check.disabled = update.busy;
  sec.appendChild(row('Version', version || 'Unknown', check));
  if (update.text) {
    const line = el('p', `set-hint update-status${update.failed ? ' update-failed' : ''}`, update.text);
    line.setAttribute('role', 'status');
    sec.appendChild(line);
  }
  if (typeof h.audio === 'string' && h.audio) sec.appendChild(row('Orb sound', h.audio));
  const eula = state.eula;
  const at = isObject(eula) && isObject(eula.record) && typeof eula.record.at === 'string' ? eula.record.at : '';
  sec.appendChild(row('Agreement', eula && eula.accepted === true
    ? `Version ${eula.version} accepted${at ? ` on ${new Date(at).toLocaleDateString()}` : ''}` : 'Not accepted'));

  const fb = section('Feedback', 'Tell the makers about a bug or an idea.');
  let kind = 'bug';
  const kinds = choice([['bug', 'Bug'], ['suggestion', 'Suggestion']], kind, (v) => {
    kind = v;
    for (const b of kinds.children) b.setAttribute('aria-checked', String(b.classList.contains(`choice-${v}`)));
  }, 'Feedback kind');
  const textArea = el('textarea', 'input textarea wide');
  textArea.rows = 4;
  textArea.placeholder = 'What happened, or what would help?';
  textArea.setAttribute('aria-label', 'Feedback');
  textArea.dataset.keep = 'feedback';
  let withScreenshot = false;
  const shot = toggle(false, (on) => {
    withScreenshot = on;
    shot.setAttribute('aria-checked', String(on));
  }, 'Include a screenshot of the dashboard');
  const buttons = el('div', 'form-buttons');
  buttons.appendChild(button('Send', 'btn', () => {
    const message = { cmd: 'feedback', kind, text: textArea.value.trim(), withScreenshot };
    if (withScreenshot && message.text) env.hideWhile(() => env.send(message));
    else env.send(message);
  }));
  fb.append(kinds, textArea, row('Screenshot', 'Include a picture of the dashboard as it is now.', shot), buttons);
  return [sec, fb];
}

const BUILD = {
  you: youSection,
  panels: panelsSection,
  sales: salesSections,
  business: businessSections,
  assistant: assistantSection,
  data: dataSection,
  screen: screenSection,
  voice: voiceSection,
  places: placesSection,
  about: aboutSection,
};

// What the user typed into the section's fields and has not saved: the
// fields whose text differs from what they were drawn with, by their label.
// A field saves by committing (its drawn text then becomes what it holds) or,
// for a secret, by emptying itself, so a saved field is never carried over.
function typedValues(node) {
  const out = new Map();
  for (const f of node.querySelectorAll('input[aria-label], textarea[aria-label]')) {
    if (['checkbox', 'radio', 'button', 'range'].includes(f.type)) continue;
    if (f.value !== drawnValue(f)) {
      out.set(f.getAttribute('aria-label'), { value: f.value, refused: f.getAttribute('aria-invalid') === 'true' });
    }
  }
  return out;
}

function restoreTyped(node, typed) {
  if (!typed.size) return;
  for (const f of node.querySelectorAll('input[aria-label], textarea[aria-label]')) {
    const label = f.getAttribute('aria-label');
    if (!typed.has(label) || f.value !== drawnValue(f)) continue;
    f.value = typed.get(label).value;
    // A value the field refused is refused again, with its sentence.
    if (typed.get(label).refused) f.dispatchEvent(new Event('change'));
  }
}

export function createSettings(root, env) {
  let open = false;
  let current = 'you';
  let stale = false;
  const sheet = el('div', 'sheet');
  const nav = el('nav', 'sheet-nav');
  const content = el('div', 'sheet-content');
  const head = el('header', 'sheet-head');
  head.append(el('h1', 'sheet-title', 'Settings'),
    button('Close settings', 'icon-btn', () => api.close(), { icon: icon('close') }));
  sheet.append(nav, el('div', 'sheet-main'));
  sheet.lastChild.append(head, content);
  root.appendChild(sheet);
  root.hidden = true;
  // Sections act through env; redraw() draws the section again after a change
  // of the page's own state; hideWhile(fn) runs fn with the sheet out of the
  // way (a screenshot of the dashboard), then shows the sheet again.
  const sectionEnv = Object.assign(Object.create(env), {
    redraw() {
      draw(true);
    },
    hideWhile(fn) {
      root.hidden = true;
      requestAnimationFrame(() => requestAnimationFrame(() => {
        fn();
        setTimeout(() => { if (open) root.hidden = false; }, 800);
      }));
    },
  });

  // Host messages redraw the open section, but never under the user's hand:
  // not while they type (the redraw waits until the field is left) and not
  // while a pointer button is down in the sheet (a click is a press and a
  // release on the same control; a control replaced in between takes no
  // click). The user's own moves (another section) redraw at once. Whatever
  // the user typed and has not yet saved is carried into the redrawn fields.
  let pressed = false;
  function draw(force = false) {
    if (!open) return;
    if (pressed || (!force && typingIn(content))) {
      stale = true;
      return;
    }
    stale = false;
    const scroll = content.scrollTop;
    const typed = typedValues(content);
    // The field that had the focus gets it back in the redrawn section.
    const active = document.activeElement && content.contains(document.activeElement) ? document.activeElement : null;
    const had = active ? active.getAttribute('aria-label') : null;
    const caret = active && typeof active.selectionStart === 'number'
      ? [active.selectionStart, active.selectionEnd] : null;
    clear(nav);
    for (const [id, label] of SECTIONS) {
      const b = button(label, `nav-btn${id === current ? ' on' : ''}`, () => {
        current = id;
        if (id === 'panels') env.send({ cmd: 'getDeletedPanel' });
        content.scrollTop = 0;
        pressed = false;
        draw(true);
      });
      if (id === current) b.setAttribute('aria-current', 'page');
      nav.appendChild(b);
    }
    clear(content);
    if (!env.state.settings) {
      content.appendChild(el('p', 'set-intro', 'Waiting for the dashboard…'));
      return;
    }
    try {
      for (const part of BUILD[current](sectionEnv)) content.appendChild(part);
    } catch (err) {
      content.appendChild(el('p', 'set-intro', 'This section could not be shown.'));
      env.log(`settings: drawing ${current} failed: ${err && err.message}`);
    }
    restoreTyped(content, typed);
    content.scrollTop = scroll;
    if (had) {
      const again = [...content.querySelectorAll('[aria-label]')].find((n) => n.getAttribute('aria-label') === had);
      if (again) {
        again.focus();
        if (caret && typeof again.setSelectionRange === 'function') {
          try {
            again.setSelectionRange(caret[0], caret[1]);
          } catch (e) {
            // Fields without a caret (numbers) keep theirs.
          }
        }
      }
    }
  }

  content.addEventListener('focusout', () => setTimeout(() => { if (stale) draw(); }, 0));
  // A press anywhere in the sheet holds redraws until its click has been
  // delivered: the release's own task delivers the click, so a redraw queued
  // from the release runs after it.
  let presses = 0;
  root.addEventListener('pointerdown', () => {
    pressed = true;
    presses += 1;
  }, true);
  const release = () => {
    if (!pressed) return;
    const press = presses;
    setTimeout(() => {
      if (press !== presses) return; // a new press began meanwhile
      pressed = false;
      if (stale) draw();
    }, 0);
  };
  for (const type of ['pointerup', 'pointercancel', 'mouseup', 'dragend']) window.addEventListener(type, release, true);
  window.addEventListener('blur', release);
  root.addEventListener('click', (e) => {
    if (e.target === root) api.close();
  });

  const api = {
    get isOpen() {
      return open;
    },
    open(sectionId) {
      if (sectionId && BUILD[sectionId]) current = sectionId;
      open = true;
      pressed = false;
      root.hidden = false;
      document.body.classList.add('sheet-open');
      env.send({ cmd: 'getDeletedPanel' });
      draw(true);
      const first = nav.querySelector('.nav-btn.on');
      if (first) first.focus();
    },
    close() {
      open = false;
      root.hidden = true;
      document.body.classList.remove('sheet-open');
    },
    draw,
    // After a save the sheet shows the change, but never under the user's
    // typing: a text field saves when it is left, while the focus moves to
    // the next field, so the redraw waits until the focus has landed; a field
    // that holds text then keeps it until the user leaves it. An empty one
    // (just entered, or a secret field cleared by its save) is redrawn and
    // keeps the focus.
    saved() {
      setTimeout(() => {
        const a = document.activeElement;
        const typing = a && content.contains(a) && a.value !== '' && (a.tagName === 'TEXTAREA'
          || (a.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'range'].includes(a.type)));
        draw(!typing);
      }, 0);
    },
    feedbackSent() {
      const t = content.querySelector('textarea[data-keep="feedback"]');
      if (t) t.value = '';
    },
  };
  return api;
}
