// The settings record as the page reads and changes it. Pure.

import { isObject } from './state.js';

// Presence flags the host adds to every "settings" message. They say only
// that a secret or a file exists and are never stored.
export const FLAGS = ['hasPassword', 'hasBotKey', 'hasEmailRefreshKey', 'hasMetaRefreshKey', 'hasElevenLabsKey',
  'hasLayoutBackup', 'driveAvailable', 'hasSignature'];
const NOT_STORED = new Set([...FLAGS, 'version', 'company']);

// Secrets typed into the settings travel once, in the save that stores them.
export const SECRETS = ['password', 'botKey', 'emailRefreshKey', 'metaRefreshKey', 'elevenLabsKey'];
const SECRET_FLAG = {
  password: 'hasPassword',
  botKey: 'hasBotKey',
  emailRefreshKey: 'hasEmailRefreshKey',
  metaRefreshKey: 'hasMetaRefreshKey',
  elevenLabsKey: 'hasElevenLabsKey',
};

// The sections of the settings sheet: [id, title].
export const SECTIONS = [
  ['you', 'You'],
  ['panels', 'Panels'],
  ['sales', 'Sales & ads'],
  ['business', 'Businesses'],
  ['assistant', 'Assistant'],
  ['data', 'Data'],
  ['screen', 'Screen & sound'],
  ['voice', 'Voice'],
  ['places', 'Weather & calendar'],
  ['about', 'About'],
];

// The first place a sentence sends the user to ("… in Settings › Voice."):
// {before, link, section, after}, the link being the words that name it and
// section its id; null when the sentence names no section of the sheet.
export function settingsLink(sentence) {
  const textOf = typeof sentence === 'string' ? sentence : '';
  const lead = 'Settings › ';
  const at = textOf.indexOf(lead);
  if (at < 0) return null;
  const rest = textOf.slice(at + lead.length);
  const found = SECTIONS.filter(([, title]) => rest.startsWith(title)
    && !/[\w&]/.test(rest.charAt(title.length))).sort((a, b) => b[1].length - a[1].length)[0];
  if (!found) return null;
  let end = at + lead.length + found[1].length;
  // A row of the section may follow: "Settings › Assistant › Webhook".
  const row = /^ › [A-Z][\w-]*(?: [A-Z][\w-]*)*/.exec(textOf.slice(end));
  if (row) end += row[0].length;
  return { before: textOf.slice(0, at), link: textOf.slice(at, end), section: found[0], after: textOf.slice(end) };
}

export const STYLES = [['glass', 'Glass'], ['solid', 'Solid'], ['minimal', 'Minimal']];
export const TINTS = [['blue', 'Blue'], ['teal', 'Teal'], ['green', 'Green'], ['amber', 'Amber'], ['rose', 'Rose'],
  ['violet', 'Violet'], ['mono', 'Mono']];

function pick(list, value, fallback) {
  return list.some(([v]) => v === value) ? value : fallback;
}

export function styleOf(settings) {
  return pick(STYLES, settings && settings.style, 'glass');
}

export function tintOf(settings) {
  return pick(TINTS, settings && settings.tint, 'blue');
}

// The record to store: the settings without the flags.
export function recordOf(settings) {
  const out = {};
  if (!isObject(settings)) return out;
  for (const [key, value] of Object.entries(settings)) if (!NOT_STORED.has(key)) out[key] = value;
  return out;
}

// The "saveSettings" command for a change of some keys, with secrets to store
// beside it. Returns {command, settings}: the command to post and the settings
// the page shows from now on (the host sends none back after a save). Secrets
// never enter the page's settings; their presence flags turn on instead.
export function saveSettings(settings, changes = {}, { secrets = {}, createFolder, explicit } = {}) {
  const record = { ...recordOf(settings), ...changes };
  const sent = { ...record };
  const shown = { ...(isObject(settings) ? settings : {}), ...changes };
  for (const key of SECRETS) {
    const value = secrets[key];
    if (typeof value !== 'string') continue;
    // The data password is stored exactly as typed; the other keys trimmed.
    const kept = key === 'password' ? value : value.trim();
    if (kept === '') continue;
    sent[key] = kept;
    shown[SECRET_FLAG[key]] = true;
  }
  const command = { cmd: 'saveSettings', settings: sent };
  if (createFolder !== undefined) command.createFolder = createFolder === true;
  if (explicit !== undefined) command.explicit = explicit === true;
  return { command, settings: shown };
}

// panelOpts.<panel>.<key>, or the fallback.
export function panelOpt(settings, panel, key, fallback) {
  const opts = isObject(settings) && isObject(settings.panelOpts) ? settings.panelOpts : {};
  const mine = isObject(opts[panel]) ? opts[panel] : {};
  return mine[key] === undefined ? fallback : mine[key];
}

// The change that sets panelOpts.<panel>.<key>, keeping every other option.
export function panelOptChange(settings, panel, key, value) {
  const opts = isObject(settings) && isObject(settings.panelOpts) ? settings.panelOpts : {};
  const mine = isObject(opts[panel]) ? opts[panel] : {};
  return { panelOpts: { ...opts, [panel]: { ...mine, [key]: value } } };
}

// The change that switches one panel on or off.
export function panelSwitchChange(settings, id, on) {
  const panels = isObject(settings) && isObject(settings.panels) ? settings.panels : {};
  return { panels: { ...panels, [id]: on } };
}

// An app list setting ("micAllow", "micExclude", "orbVoiceApps"): the stored
// list when it is a list of objects, else the built-in default.
export function appList(settings, key, fallback) {
  const v = isObject(settings) ? settings[key] : undefined;
  const list = Array.isArray(v) && v.every(isObject) ? v : (Array.isArray(fallback) ? fallback : []);
  return list.filter((a) => isObject(a) && typeof a.id === 'string')
    .map((a) => ({ id: a.id, name: typeof a.name === 'string' && a.name !== '' ? a.name : a.id }));
}

export function flag(settings, key, fallback = false) {
  const v = isObject(settings) ? settings[key] : undefined;
  return typeof v === 'boolean' ? v : fallback;
}

export function text(settings, key, fallback = '') {
  const v = isObject(settings) ? settings[key] : undefined;
  return typeof v === 'string' ? v : fallback;
}

// One line on the voice service's usage for the settings sheet.
export function usageText(u) {
  if (!u || typeof u !== 'object') return 'Not loaded';
  if (u.hasKey === false) return 'No key stored';
  if (typeof u.error === 'string') return u.error;
  if (typeof u.percentUsed !== 'number') return 'Not loaded';
  const parts = [`${u.percentUsed}% used`];
  if (typeof u.remaining === 'number') {
    const minutes = typeof u.estimatedMinutesRemaining === 'number' ? ` (about ${u.estimatedMinutesRemaining} min)` : '';
    parts.push(`${u.remaining.toLocaleString('en-GB')} characters left${minutes}`);
  }
  if (typeof u.tier === 'string' && u.tier) parts.push(u.tier);
  if (typeof u.nextResetDate === 'string' && u.nextResetDate) parts.push(`resets ${u.nextResetDate}`);
  return parts.join(' · ');
}
