// Runs the scripted flows one after another, each in a fresh harness page
// of its own (an iframe), and writes one line per flow into #runner-log:
// "ok   NAME" or "FAIL NAME" followed by what went wrong.
//   /tests/web/flows.html[?only=NAME,NAME]

import { flows } from './flows.js';

const only = new URLSearchParams(location.search).get('only');
const names = only ? only.split(',') : Object.keys(flows);
const lines = [];
const log = document.createElement('pre');
log.id = 'runner-log';
document.body.appendChild(log);

const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });

for (const name of names) {
  const frame = document.createElement('iframe');
  frame.width = '1280';
  frame.height = '800';
  frame.src = `harness.html?flow=${encodeURIComponent(name)}`;
  document.body.appendChild(frame);
  let result = '';
  for (let waited = 0; waited < 20000 && !result; waited += 20) {
    await sleep(20);
    const node = frame.contentDocument && frame.contentDocument.getElementById('harness-log');
    if (node && node.textContent.startsWith(`FLOW ${name} `)) result = node.textContent;
  }
  if (result.startsWith(`FLOW ${name} PASS`)) lines.push(`ok   ${name}`);
  else lines.push(`FAIL ${name}`, ...(result || 'no result').split('\n').slice(1).map((l) => `     ${l}`));
  frame.remove();
  log.textContent = lines.join('\n');
}
lines.push('FLOWS DONE');
log.textContent = lines.join('\n');
