// What the settings page says while a check for updates runs and when it ends.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './load_page.mjs';

const { updateStatus } = await pageModule('updates.js');

test('update status lines follow the host steps and results', () => {
  const cases = [
    [null, { text: '', busy: false }],
    [{ step: 'preflight' }, { text: 'Checking for updates…', busy: true }],
    [{ step: 'feed read (3 item(s))' }, { text: 'Checking for updates…', busy: true }],
    [{ step: 'found 0.2 (0.2.0)' }, { text: 'Found version 0.2…', busy: true }],
    [{ step: 'downloading 0.2.0' }, { text: 'Downloading version 0.2.0…', busy: true }],
    [{ step: 'extracting' }, { text: 'Unpacking…', busy: true }],
    [{ step: 'relaunching' }, { text: 'Starting the new version…', busy: true }],
    [{ step: 'idle', result: 'upToDate' }, { text: 'Tavix is up to date.', busy: false }],
    [{ step: 'idle', result: 'failed', message: 'The download failed.' },
      { text: 'The download failed.', busy: false, failed: true }],
    [{ step: 'idle', result: 'failed' }, { text: 'The update didn\'t finish.', busy: false, failed: true }],
    [{ step: 'idle', result: 'cancelled' }, { text: '', busy: false }],
    [{ step: 42 }, { text: '', busy: false }],
  ];
  for (const [message, want] of cases) assert.deepEqual(updateStatus(message), want, JSON.stringify(message));
});
