// The agreement screen shown until the user has accepted the current
// version of the end-user agreement.

import { button, clear, el } from './dom.js';

const TERMS = [
  ['Using Tavix', 'Tavix is licensed to you for your own use on your own computers. You may not sell, rent or '
    + 'redistribute it, or remove its notices.'],
  ['Your data', 'Tavix reads and writes the data folder you choose and keeps its settings on this computer. '
    + 'Passwords and keys stay in your keyring. To show the weather it asks a public weather service about your '
    + 'area; the rest of your data goes only to services you connect.'],
  ['Services you connect', 'When you set up your assistant\'s webhook, a voice service or a sales source, Tavix '
    + 'sends that service the data it needs, under that service\'s own terms.'],
  ['No warranty', 'Tavix is provided as it is, without warranty of any kind. Check what matters against its '
    + 'source before you act on it. To the extent the law allows, the makers are not liable for any loss that '
    + 'comes from using it.'],
  ['Changes', 'A new version of this agreement is shown to you before it applies.'],
];

export function renderEula(root, status, send) {
  clear(root);
  const card = el('div', 'screen-card');
  card.appendChild(el('div', 'screen-kicker', 'Welcome to Tavix'));
  card.appendChild(el('h1', 'screen-title', 'Before you start'));
  card.appendChild(el('p', 'screen-lead', 'Please read and accept the agreement to use the dashboard.'));
  const terms = el('div', 'terms');
  terms.tabIndex = 0;
  terms.setAttribute('aria-label', 'Agreement');
  for (const [head, text] of TERMS) {
    terms.appendChild(el('h2', 'terms-head', head));
    terms.appendChild(el('p', 'terms-text', text));
  }
  card.appendChild(terms);
  const foot = el('div', 'screen-foot');
  const version = status && typeof status.version === 'string' ? status.version : '';
  foot.appendChild(el('span', 'screen-note', version ? `End-user agreement, version ${version}` : 'End-user agreement'));
  const agree = button('I agree', 'btn btn-primary btn-large', () => {
    agree.disabled = true;
    send({ cmd: 'eula', op: 'accept' });
  });
  foot.appendChild(agree);
  card.appendChild(foot);
  root.appendChild(card);
  queueMicrotask(() => agree.focus());
}
