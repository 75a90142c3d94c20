// When the page asks the host for each business's figures: key states and
// cached records once the settings are known (and again when a business or
// source is added), a fetch of every source with a key (and every feed)
// when its key state arrives, again every 15 minutes, and right after a
// successful test.

import { fetchableSources, pairOf, sourcesOf } from './business_model.js';
import { REFETCH_MS } from './sales_sync.js';

export function createBusinessSync({ send, state, setTimer = setInterval }) {
  const known = new Set(); // pairs asked about
  const fetched = new Set(); // pairs fetched since the page loaded
  let timer = false;
  const msg = (s, op) => ({ cmd: 'sales', op, kind: s.kind, biz: s.id, source: s.source, cfg: s.cfg });
  const fetch = (s) => {
    fetched.add(pairOf(s.kind, s.id, s.source));
    send(msg(s, 'fetch'));
  };

  return {
    seen(type, data) {
      if (type === 'settings' && state.settings) {
        const fresh = sourcesOf(state.settings).filter((s) => !known.has(pairOf(s.kind, s.id, s.source)));
        if (fresh.length) {
          fresh.forEach((s) => known.add(pairOf(s.kind, s.id, s.source)));
          send({ cmd: 'sales', op: 'srcStatus', pairs: fresh.map((s) => pairOf(s.kind, s.id, s.source)) });
          fresh.forEach((s) => send(msg(s, 'cached')));
        }
        if (!timer) {
          timer = true;
          setTimer(() => fetchableSources(state.settings, state.biz).forEach(fetch), REFETCH_MS);
        }
      } else if (type === 'srcKeys') {
        fetchableSources(state.settings, state.biz)
          .filter((s) => !fetched.has(pairOf(s.kind, s.id, s.source)))
          .forEach(fetch);
      } else if (type === 'srcResult' && data && data.op === 'test' && data.ok === true) {
        const s = sourcesOf(state.settings).find((x) => x.kind === data.kind && x.id === data.biz && x.source === data.source);
        if (s) fetch(s);
      }
    },
  };
}
