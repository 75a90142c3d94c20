// When the page asks the host for sales figures: the key states and the
// cached records once the settings are known, a fetch of every source that
// is on and has a key when the key states arrive, again every 15 minutes,
// and right after a successful test.

import { SOURCES, fetchable, salesCfg } from './sales_model.js';

export const REFETCH_MS = 15 * 60 * 1000;

export function createSalesSync({ send, state, setTimer = setInterval }) {
  let asked = false;
  let fetchedOnce = false;
  const fetch = (source) => send({ cmd: 'sales', op: 'fetch', source, cfg: salesCfg(state.settings, source) });
  const fetchAll = () => fetchable(state.settings, state.sales).forEach(fetch);

  return {
    // Called with the type of every host message, after the state took it.
    seen(type, data) {
      if (type === 'settings' && !asked && state.settings) {
        asked = true;
        send({ cmd: 'sales', op: 'status' });
        for (const source of ['website', 'tavix-live']) send({ cmd: 'sales', op: 'cached', source });
        setTimer(fetchAll, REFETCH_MS);
      } else if (type === 'salesKeys' && !fetchedOnce) {
        fetchedOnce = true;
        fetchAll();
      } else if (type === 'salesResult' && data && data.op === 'test' && data.ok === true
        && SOURCES.includes(data.source)) {
        fetch(data.source);
      }
    },
  };
}
