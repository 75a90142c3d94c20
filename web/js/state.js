// What the page knows, built only from host messages. Pure: no DOM here, so
// the rules can be tested without a browser.

export function createState() {
  return {
    settings: null,
    data: null, // the last full snapshot with every patch merged in
    panelDefs: [],
    calendar: null,
    clock: null,
    stats: null,
    weather: null,
    folderState: null,
    storage: null,
  };
}

export function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A partial snapshot carries only the changed data names and their status
// entries; everything else (other names, "folder", "locked") stays as the last
// full snapshot left it. A patch that arrives before any full snapshot starts
// from an empty one.
export function mergePatch(snapshot, patch) {
  const base = isObject(snapshot) ? snapshot : {};
  const out = { ...base, status: isObject(base.status) ? { ...base.status } : {} };
  if (!isObject(patch)) return out;
  for (const key of Object.keys(patch)) {
    if (key !== 'status') out[key] = patch[key];
  }
  if (isObject(patch.status)) Object.assign(out.status, patch.status);
  return out;
}

function fullSnapshot(data) {
  return { ...data, status: isObject(data.status) ? { ...data.status } : {} };
}

// Applies one host message ({type, data}) and returns the names of the parts
// of the page that must be drawn again (empty when the message changes
// nothing the page shows).
export function applyMessage(state, msg) {
  if (!isObject(msg) || typeof msg.type !== 'string') return [];
  const data = msg.data;
  switch (msg.type) {
    case 'data':
      if (!isObject(data)) return [];
      state.data = fullSnapshot(data);
      return ['panels'];
    case 'dataPatch':
      if (!isObject(data)) return [];
      state.data = mergePatch(state.data, data);
      return ['panels'];
    case 'panelDefs':
      if (!Array.isArray(data)) return [];
      state.panelDefs = data.filter((d) => isObject(d) && typeof d.id === 'string' && d.id !== '');
      return ['panels'];
    case 'settings':
      // Some senders carry only a few presence flags: keep what earlier
      // messages said about the rest.
      if (!isObject(data)) return [];
      state.settings = { ...(state.settings || {}), ...data };
      return ['panels'];
    case 'calendar':
      if (!isObject(data)) return [];
      state.calendar = data;
      return ['panels'];
    case 'clock':
      if (!isObject(data)) return [];
      state.clock = data;
      return ['clock'];
    case 'stats':
      if (!isObject(data)) return [];
      state.stats = data;
      return ['stats'];
    case 'weather':
      if (!isObject(data)) return [];
      state.weather = data;
      return ['weather'];
    case 'folderState':
      if (!isObject(data)) return [];
      state.folderState = data;
      return ['banners'];
    case 'storage':
      if (!isObject(data)) return [];
      state.storage = data;
      return ['banners'];
    case 'toast':
      return isObject(data) && typeof data.text === 'string' && data.text.trim() !== '' ? ['toast'] : [];
    default:
      return [];
  }
}
