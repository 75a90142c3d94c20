// The bridge to the native host: commands go out through the "host" script
// message handler; messages come back through window.hud.fromHost.

function handler() {
  const w = typeof window !== 'undefined' ? window : undefined;
  return w && w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.host;
}

export function hasHost() {
  return Boolean(handler());
}

// Posts one command object ({cmd, ...keys}). Returns false when the page runs
// outside the host (a plain browser during development).
export function post(command) {
  const h = handler();
  if (!h || typeof h.postMessage !== 'function') return false;
  h.postMessage(command);
  return true;
}
