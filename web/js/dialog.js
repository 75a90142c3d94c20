// The page's own question box: a modal dialog element with a message, an
// optional detail and two buttons. Resolves true when the user confirms.

import { button, el } from './dom.js';

export function confirmBox(message, { detail = '', ok = 'OK', cancel = 'Cancel', danger = false } = {}) {
  return new Promise((resolve) => {
    const box = el('dialog', 'dialog');
    box.appendChild(el('p', 'dialog-message', message));
    if (detail) box.appendChild(el('p', 'dialog-detail', detail));
    const row = el('div', 'dialog-buttons');
    let done = false;
    const finish = (value) => {
      if (done) return;
      done = true;
      if (box.open) box.close();
      box.remove();
      resolve(value);
    };
    const yes = button(ok, danger ? 'btn btn-danger' : 'btn btn-primary', () => finish(true));
    const no = button(cancel, 'btn', () => finish(false));
    row.append(no, yes);
    box.appendChild(row);
    // Escape, or any other way the dialog closes, is a no.
    box.addEventListener('cancel', (e) => {
      e.preventDefault();
      finish(false);
    });
    box.addEventListener('close', () => finish(false));
    document.body.appendChild(box);
    box.showModal();
    // A destructive answer is never the one Enter gives by chance.
    (danger ? no : yes).focus();
  });
}
