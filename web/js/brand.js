// The user's signature or logo at the top of the dashboard, and the
// assistant's name under the orb.

import { setText } from './dom.js';

export function createBrand(logo, name) {
  let rev = null;
  return {
    render(signature, settings) {
      if (!signature) {
        logo.hidden = true;
        logo.removeAttribute('src');
        rev = null;
      } else if (signature.rev !== rev || !logo.getAttribute('src')) {
        rev = signature.rev;
        logo.src = signature.url;
        logo.hidden = false;
      }
      const agent = settings && typeof settings.agent === 'string' ? settings.agent.trim() : '';
      setText(name, agent);
      name.hidden = agent === '';
      const weight = settings && Number.isInteger(settings.orbNameWeight) ? settings.orbNameWeight : 500;
      name.style.setProperty('--name-weight', String(Math.max(100, Math.min(900, weight))));
    },
  };
}
