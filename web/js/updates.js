// What the settings page says about a check for updates, from the host's
// "updates" messages ({step} while a check runs, {step: "idle", result, message?}
// at its end). Pure.

import { isObject } from './state.js';

const STEPS = [
  ['preflight', 'Checking for updates…'],
  ['checking', 'Checking for updates…'],
  ['feed read', 'Checking for updates…'],
  ['up to date', 'Checking for updates…'],
  ['found ', (s) => `Found version ${s.slice(6).replace(/ \(.*\)$/, '')}…`],
  ['downloading ', (s) => `Downloading version ${s.slice(12)}…`],
  ['downloaded ', () => 'Checking the download…'],
  ['extract', () => 'Unpacking…'],
  ['installing ', () => 'Installing…'],
  ['relaunching', () => 'Starting the new version…'],
  ['move to Applications', () => 'Moving Tavix to Applications…'],
];

// {text, busy}: the line to show under the version, and whether a check runs.
export function updateStatus(updates) {
  if (!isObject(updates) || typeof updates.step !== 'string') return { text: '', busy: false };
  const { step } = updates;
  if (step === 'idle' || step === 'cancelled by user at preflight') {
    if (updates.result === 'upToDate') return { text: 'Tavix is up to date.', busy: false };
    if (updates.result === 'failed') {
      const why = typeof updates.message === 'string' && updates.message ? updates.message : 'The update didn\'t finish.';
      return { text: why, busy: false, failed: true };
    }
    return { text: '', busy: false };
  }
  for (const [start, say] of STEPS) {
    if (step.startsWith(start)) return { text: typeof say === 'function' ? say(step) : say, busy: true };
  }
  return { text: 'Checking for updates…', busy: true };
}
