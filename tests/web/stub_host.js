// A stand-in for the native host in the page harness: it keeps a small data
// folder in memory and answers the page's commands with the host messages
// the real host sends, so every control of the page can be tried in a plain
// browser. Confirmation alerts of the host are answered "Delete".

const BOXES = ['do-first', 'schedule', 'delegate', 'park'];
const FLAGS = ['hasPassword', 'hasBotKey', 'hasEmailRefreshKey', 'hasMetaRefreshKey', 'hasElevenLabsKey',
  'hasLayoutBackup', 'driveAvailable', 'hasSignature'];
const SECRETS = ['password', 'botKey', 'emailRefreshKey', 'metaRefreshKey', 'elevenLabsKey'];
const RESERVED = new Set(['checklist', 'todos', 'suppliers', 'shopify', 'upnext', 'meta', 'usage', 'calendar',
  'projects', 'kp-checklist', 'panels', 'brief', 'agent-briefs', 'settings', 'profile', 'signature', 'cash',
  'meta-ads', 'email', 'websales', 'enable-request']);
const BUILT_IN_NAMES = ['todos', 'suppliers', 'kp-checklist', 'projects', 'shopify', 'calendar', 'meta', 'email',
  'ecommerce/businesses', 'analytics/orvane-soft', 'analytics/tavix', 'sales/tavix'];

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const clone = (v) => structuredClone(v);
const iso = () => new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
const clean = (id) => String(id).split('/').join('').split('..').join('').trim();
const str = (v, d = '') => (typeof v === 'string' ? v : d);
const text = (v, d = '') => str(v, d).trim();

export const SEED_TODOS = () => ({
  updated: iso(),
  source: 'Tavix',
  items: [
    { id: 'welcome-1', text: 'Say hello to your new dashboard', status: 'open', venture: 'Setup',
      notes: 'Click a job to open it: its notes show, with Urgent and Edit. Tick its circle when it\'s done. The + at the top of this panel adds a job.' },
    { id: 'welcome-2', text: 'Ask your AI to keep this list up to date', status: 'open', venture: 'Setup',
      notes: 'Point your AI assistant at TAVIX-README.md in your data folder. It writes to todos/todos.json, '
        + 'and the dashboard picks up changes within a second.' },
    { id: 'welcome-3', text: 'Arrange your panels', status: 'open', venture: 'Setup',
      notes: 'Open Settings (the gear), choose Arrange panels, then drag and resize. Everything snaps to the grid.' },
  ],
});

export class StubHost {
  // messages: what the host sends on "ready" (one scene); deliver(msg) hands
  // a message to the page.
  constructor(messages, deliver) {
    this.deliver = deliver;
    this.posted = [];
    this.briefs = [];
    this.logs = [];
    this.keys = new Set();
    this.deletedSlot = null;
    this.layoutBackup = null;
    this.folders = {
      '/home/sam/Documents/Tavix': { hasData: false, entries: [] },
      '/home/sam/Documents/Tavix-HUD/Data': { hasData: true, entries: ['panels', 'todos'], legacy: true },
    };
    this.readyMessages = [];
    this.settings = {};
    this.defs = [];
    this.docs = {};
    this.status = {};
    this.folder = '/home/sam/Documents/Tavix';
    this.eula = { version: '1.0', accepted: true, record: { version: '1.0', at: '2026-03-01T09:00:00Z' } };
    for (const m of messages) this.take(m);
  }

  // Learns the folder, settings and files from the scene's messages.
  take(m) {
    if (m.type === 'settings') {
      for (const [k, v] of Object.entries(m.data)) {
        if (FLAGS.includes(k)) {
          if (v === true && k.startsWith('has')) this.keys.add(k);
        } else this.settings[k] = v;
      }
      if (m.data.hasLayoutBackup === true) this.layoutBackup = { v: 1, order: ['calendar', 'todos'], size: {} };
      if (typeof this.settings.dataFolder === 'string') this.folder = this.settings.dataFolder;
      return;
    }
    if (m.type === 'eula') {
      this.eula = m.data;
      return;
    }
    if (m.type === 'panelDefs') {
      this.defs = clone(m.data);
      return;
    }
    if (m.type === 'data') {
      for (const [k, v] of Object.entries(m.data)) {
        if (k === 'status' || k === 'folder' || k === 'locked') continue;
        if (v !== null) this.docs[k] = clone(v);
      }
      this.status = { ...m.data.status };
      if (typeof m.data.folder === 'string') this.folder = m.data.folder;
      this.folders[this.folder] = { hasData: true, entries: ['panels', 'todos', 'TAVIX-README.md'] };
      return;
    }
    this.readyMessages.push(m);
  }

  send(type, data) {
    this.deliver({ type, data: clone(data) });
  }

  pageSettings(only) {
    const flags = {
      hasPassword: this.keys.has('hasPassword'),
      hasBotKey: this.keys.has('hasBotKey'),
      hasEmailRefreshKey: this.keys.has('hasEmailRefreshKey'),
      hasMetaRefreshKey: this.keys.has('hasMetaRefreshKey'),
      hasElevenLabsKey: this.keys.has('hasElevenLabsKey'),
      hasLayoutBackup: Boolean(this.layoutBackup),
      driveAvailable: false,
      hasSignature: this.keys.has('hasSignature'),
    };
    const out = { ...clone(this.settings) };
    for (const k of only || FLAGS) out[k] = flags[k];
    return out;
  }

  names() {
    const extra = this.defs.map((d) => d.data).filter((n) => !BUILT_IN_NAMES.includes(n));
    return [...BUILT_IN_NAMES, ...extra];
  }

  snapshot() {
    const out = { status: {}, folder: this.folder, locked: !this.keys.has('hasPassword') };
    for (const n of this.names()) {
      out[n] = this.docs[n] === undefined ? null : this.docs[n];
      // A status the scene set (locked, unreadable) stays until an edit.
      const st = this.status[n];
      if (!st || (st === 'ok' && this.docs[n] === undefined) || (st === 'missing' && this.docs[n] !== undefined)) {
        this.status[n] = this.docs[n] === undefined ? 'missing' : 'ok';
      }
    }
    out.status = { ...this.status };
    return out;
  }

  sendData() {
    this.send('data', this.snapshot());
  }

  sendBoardChange() {
    this.send('settings', this.pageSettings(['hasPassword', 'hasBotKey', 'hasSignature', 'driveAvailable']));
  }

  // ---- the commands ----

  handle(c) {
    this.posted.push(c);
    if (!isObject(c) || typeof c.cmd !== 'string') return;
    const fn = this[`cmd_${c.cmd}`];
    // The real host answers through evaluated script, never synchronously.
    if (fn) setTimeout(() => fn.call(this, c), 5);
  }

  cmd_ready() {
    this.send('settings', this.pageSettings());
    this.send('voiceState', { enabled: this.settings.elevenLabsEnabled === true, active: false, phase: 'idle',
      sessionId: '', voiceId: '', modelId: '', sttEngine: 'auto', bargeIn: true, hasKey: false, transcript: '',
      reply: '', error: '' });
    this.send('host', { version: '0.9.0', build: '42', audio: 'no voice app chosen' });
    this.send('eula', this.eula);
    this.send('folderState', { path: this.folder, exists: Boolean(this.folders[this.folder]),
      setupDone: this.settings.setupDone === true });
    this.send('panelDefs', this.defs);
    if (this.settings.setupDone === true) this.sendData();
    this.send('signature', { url: null });
    for (const m of this.readyMessages) this.deliver(m);
    this.send('micDefaults', {
      exclude: [{ id: 'org.example.Meet', name: 'Meet' }, { id: 'org.example.Chat', name: 'Chat' }],
      allow: [{ id: 'org.example.Assistant', name: 'Assistant' }, { id: 'com.vexilon.murn', name: 'Vendrel' }],
      voice: [{ id: 'com.vexilon.murn', name: 'Vendrel' }],
    });
  }

  cmd_eula(c) {
    if (c.op === 'accept') {
      this.eula = { version: '1.0', accepted: true, record: { version: '1.0', at: iso() } };
      this.settings.eulaAccepted = this.eula.record;
    }
    this.send('eula', this.eula);
  }

  cmd_log(c) {
    this.logs.push(c.msg);
  }

  cmd_writeBrief(c) {
    if (typeof c.md === 'string' && c.md !== '') this.briefs.push(c.md);
  }

  cmd_saveSettings(c) {
    if (!isObject(c.settings)) return;
    const record = { ...c.settings };
    for (const k of SECRETS) {
      const v = record[k];
      delete record[k];
      if (typeof v !== 'string') continue;
      const kept = k === 'password' ? v : v.trim();
      if (kept !== '') this.keys.add(`has${k.charAt(0).toUpperCase()}${k.slice(1)}`);
    }
    for (const f of [...FLAGS, 'version', 'company']) delete record[f];
    const old = this.settings;
    const changedLayout = isObject(record.layout) && isObject(old.layout) && Object.keys(old.layout).length
      && JSON.stringify(record.layout) !== JSON.stringify(old.layout);
    if (changedLayout) {
      record.layoutBackup = old.layout;
      record.layoutBackupAt = iso();
      this.layoutBackup = old.layout;
    }
    this.settings = record;
    this.send('voiceState', { enabled: record.elevenLabsEnabled === true, active: false, phase: 'idle',
      hasKey: this.keys.has('hasElevenLabsKey'), transcript: '', reply: '', error: '' });
    const folder = str(record.dataFolder);
    if (folder !== '') {
      const known = this.folders[folder];
      if (known || c.createFolder === true) {
        this.folders[folder] = { hasData: true, entries: ['panels', 'todos'] };
        if (folder !== this.folder) {
          this.folder = folder;
          if (!known || !known.hasData) this.docs = { todos: SEED_TODOS() };
        } else if (!this.docs.todos) this.docs.todos = SEED_TODOS();
      } else this.folder = folder;
      this.sendData();
      this.send('folderState', { path: folder, exists: Boolean(this.folders[folder]), setupDone: record.setupDone === true });
    }
  }

  cmd_forgetBotKey() {
    this.keys.delete('hasBotKey');
    this.send('settings', this.pageSettings(['hasBotKey', 'hasPassword', 'hasSignature']));
  }

  cmd_forgetPassword() {
    this.keys.delete('hasPassword');
    this.sendData();
  }

  cmd_forgetElevenLabsKey() {
    this.keys.delete('hasElevenLabsKey');
    this.send('settings', this.pageSettings());
    this.send('toast', { text: 'Removed ElevenLabs API key from the keyring.' });
  }

  cmd_restoreLayoutBackup() {
    if (!this.layoutBackup) {
      this.send('toast', { text: 'No previous layout backup found yet.' });
      return;
    }
    const restored = this.layoutBackup;
    if (isObject(this.settings.layout) && Object.keys(this.settings.layout).length) {
      this.layoutBackup = this.settings.layout;
      this.settings.layoutBackup = this.settings.layout;
    }
    this.settings.layout = restored;
    this.send('settings', this.pageSettings());
    this.send('layoutRestored', { layout: restored });
    this.send('toast', { text: 'Restored previous layout.' });
  }

  cmd_reloadData() {
    this.sendData();
  }

  // ---- data folder ----

  describe(path) {
    const f = this.folders[path];
    if (!f) return { path, exists: false, hasData: false, entries: [], count: 0 };
    return { path, exists: true, hasData: f.hasData, entries: f.entries.slice(0, 12), count: f.entries.length,
      modified: Date.now() / 1000 - 86400 };
  }

  cmd_scanFolders(c) {
    const folders = Object.entries(this.folders).filter(([, f]) => f.hasData)
      .map(([p, f]) => ({ ...this.describe(p), where: 'This computer (Documents)', name: p.replace('/home/sam/Documents/', ''),
        legacy: f.legacy === true }));
    this.send('foldersFound', { folders, current: this.folder, purpose: str(c.purpose) });
  }

  cmd_inspectFolder(c) {
    const path = text(c.path).replace(/^~/, '/home/sam');
    this.send('folderInspected', { target: this.describe(path), current: this.describe(this.folder),
      purpose: str(c.purpose), settingUp: this.settings.setupDone !== true });
  }

  cmd_suggestFolder(c) {
    const kind = typeof c.kind === 'string' ? c.kind : 'local';
    this.send('folderSuggested', { kind, path: kind === 'drive' ? null : '/home/sam/Documents/Tavix' });
  }

  cmd_chooseFolder() {
    const path = '/home/sam/Work/Dashboard';
    this.send('folderChosen', { path, info: this.describe(path) });
  }

  cmd_makeFolder(c) {
    const path = text(c.path).replace(/^~/, '/home/sam');
    if (!this.folders[path]) this.folders[path] = { hasData: false, entries: [] };
    this.send('folderMade', { path, error: null });
  }

  cmd_copyData(c) {
    const from = typeof c.from === 'string' ? c.from : this.folder;
    const to = str(c.to).replace(/^~/, '/home/sam');
    if (!this.folders[from] || !this.folders[from].hasData) {
      this.send('dataCopied', { count: 0, error: 'The current folder has no Tavix data to copy.', to });
      return;
    }
    this.folders[to] = { hasData: true, entries: [...this.folders[from].entries] };
    this.send('dataCopied', { count: this.folders[from].entries.length, error: null, to });
  }

  // ---- to-dos ----

  // The shared edit: the change returns a sentence to refuse, or nothing.
  edit(name, change, reply = 'common') {
    const doc = this.docs[name];
    let sentence = null;
    if (!doc) sentence = name === 'todos' ? 'No to-do file in the data folder.' : `No ${name} file in the data folder.`;
    else sentence = change(doc) || null;
    if (!sentence) this.status[name] = 'ok';
    this.sendData();
    if (sentence) this.send('toast', { text: sentence });
    else if (reply !== 'common') this.send('toast', { text: reply });
  }

  items(doc) {
    return Array.isArray(doc.items) && doc.items.every(isObject) ? doc.items : null;
  }

  find(doc, id) {
    const items = this.items(doc);
    return items ? items.find((it) => it.id === id) : undefined;
  }

  touched(doc) {
    doc.updated = iso();
    doc.updatedBy = 'user';
  }

  cmd_todoAdd(c) {
    const t = text(c.text);
    if (!t) return;
    this.edit('todos', (doc) => {
      const items = doc.items === undefined ? [] : this.items(doc);
      if (!items) return "Couldn't read the to-do file.";
      const now = Date.now();
      const item = { id: `vdb-${now}-${1000 + Math.floor(Math.random() * 9000)}`, text: t, status: 'open',
        urgent: c.urgent === true, createdAt: now, source: 'dideruvod' };
      if (c.urgent === true) item.urgentAt = now;
      for (const k of ['notes', 'venture', 'owner']) if (text(c[k])) item[k] = text(c[k]);
      if (BOXES.includes(text(c.box))) item.box = text(c.box);
      items.push(item);
      doc.items = items;
      doc.updated = iso();
      return null;
    }, 'Added to your to-do list.');
  }

  cmd_todoAction(c) {
    if (typeof c.id !== 'string' || typeof c.act !== 'string') return;
    this.edit('todos', (doc) => {
      const it = this.find(doc, c.id);
      if (!it) return "That job isn't in the file any more.";
      const status = typeof it.status === 'string' ? it.status.toLowerCase() : 'open';
      const now = Date.now();
      if (c.act === 'done') {
        if (status !== 'done') {
          Object.assign(it, { prevStatus: status, status: 'done', doneAt: now, urgent: false });
          delete it.urgentAt;
        } else {
          it.status = it.prevStatus === undefined ? 'open' : it.prevStatus;
          delete it.doneAt;
          delete it.prevStatus;
        }
      } else if (c.act === 'urgent') {
        if (it.urgent === true) {
          it.urgent = false;
          delete it.urgentAt;
        } else {
          Object.assign(it, { urgent: true, urgentAt: now });
          if (status === 'done') {
            it.status = it.prevStatus === undefined ? 'open' : it.prevStatus;
            delete it.doneAt;
          }
        }
      } else return 'Unknown action.';
      doc.updated = iso();
      return null;
    });
  }

  cmd_todoEdit(c) {
    if (typeof c.id !== 'string') return;
    const t = text(c.text);
    if (!t) return;
    this.edit('todos', (doc) => {
      const it = this.find(doc, c.id);
      if (!it) return "That job isn't in the file any more.";
      it.text = t;
      for (const k of ['notes', 'venture']) {
        if (text(c[k])) it[k] = text(c[k]);
        else delete it[k];
      }
      if (typeof c.box === 'string' && BOXES.includes(c.box.trim())) it.box = c.box.trim();
      if (typeof c.owner === 'string') {
        if (c.owner.trim()) it.owner = c.owner.trim();
        else delete it.owner;
      }
      it.editedAt = Date.now();
      this.touched(doc);
      return null;
    }, 'To-do updated.');
  }

  cmd_todoMove(c) {
    const id = str(c.id);
    const box = str(c.box);
    if (!BOXES.includes(box)) {
      this.sendData();
      this.send('toast', { text: 'Unknown box.' });
      return;
    }
    this.edit('todos', (doc) => {
      const it = this.find(doc, id);
      if (!it) return "That job isn't in the file any more.";
      it.box = box;
      it.editedAt = Date.now();
      this.touched(doc);
      return null;
    });
  }

  cmd_todoSwap(c) {
    const a = str(c.a);
    const b = str(c.b);
    if (a === b) {
      this.sendData();
      return;
    }
    this.edit('todos', (doc) => {
      const items = this.items(doc);
      const i = items ? items.findIndex((x) => x.id === a) : -1;
      const j = items ? items.findIndex((x) => x.id === b) : -1;
      if (i < 0 || j < 0) return "That job isn't in the file any more.";
      [items[i], items[j]] = [items[j], items[i]];
      this.touched(doc);
      return null;
    });
  }

  reslot(items, wanted) {
    const slots = [];
    items.forEach((it, i) => {
      if (wanted.includes(typeof it.id === 'string' ? it.id : '')) slots.push(i);
    });
    if (slots.length !== wanted.length) return;
    const moved = wanted.map((id) => items.find((it) => it.id === id));
    slots.forEach((slot, k) => { items[slot] = moved[k]; });
  }

  cmd_todoPlace(c) {
    const id = str(c.id);
    const box = str(c.box);
    const ids = Array.isArray(c.ids) ? c.ids.filter((x) => typeof x === 'string') : [];
    if (box && !BOXES.includes(box)) {
      this.sendData();
      this.send('toast', { text: 'Unknown box.' });
      return;
    }
    this.edit('todos', (doc) => {
      const items = this.items(doc);
      const it = items && items.find((x) => x.id === id);
      if (!it) return "That job isn't in the file any more.";
      if (box && it.box !== box) {
        it.box = box;
        it.editedAt = Date.now();
      }
      const listed = [];
      for (const x of ids) if (!listed.includes(x) && items.some((y) => y.id === x)) listed.push(x);
      if (listed.length >= 2) this.reslot(items, listed);
      this.touched(doc);
      return null;
    });
  }

  cmd_todoReorder(c) {
    const ids = Array.isArray(c.ids) ? c.ids.filter((x) => typeof x === 'string') : [];
    this.edit('todos', (doc) => {
      const items = this.items(doc);
      if (!items) return "Couldn't read the to-do file.";
      const wanted = ids.filter((x) => items.some((y) => y.id === x));
      if (wanted.length < 2 || new Set(wanted).size !== wanted.length) return null;
      const moved = wanted.map((id) => items.find((it) => it.id === id));
      if (moved.every((it) => it.urgent === true)) {
        const stamps = moved.map((it) => (typeof it.urgentAt === 'number' ? Math.trunc(it.urgentAt) : 0))
          .sort((x, y) => y - x);
        moved.forEach((it, k) => { it.urgentAt = stamps[k]; });
      }
      this.reslot(items, wanted);
      this.touched(doc);
      return null;
    });
  }

  // ---- ticks and suppliers ----

  cmd_projectTick(c) {
    if (typeof c.source !== 'string' || typeof c.done !== 'boolean') return;
    const source = clean(c.source) || 'projects';
    const now = iso();
    const state = (x) => {
      if (c.done) Object.assign(x, { status: 'done', doneAt: now, doneBy: 'user' });
      else {
        x.status = 'todo';
        delete x.doneAt;
        delete x.doneBy;
      }
      Object.assign(x, { updatedAt: now, updatedBy: 'user' });
    };
    this.edit(source, (doc) => {
      if (source === 'kp-checklist') {
        const g = Array.isArray(doc.groups) ? doc.groups[Math.trunc(c.gi ?? -1)] : undefined;
        const it = g && Array.isArray(g.items) ? g.items[Math.trunc(c.ii ?? -1)] : undefined;
        if (!isObject(it)) return "That item isn't in the checklist any more.";
        const title = typeof it.heading === 'string' ? it.heading : str(it.text);
        if (title !== str(c.title)) return 'The checklist changed a moment ago. Try again.';
        state(it);
      } else {
        const p = (doc.projects || []).find((x) => x.id === c.pid);
        const cat = p && (p.categories || []).find((x) => x.id === c.cid);
        const t = cat && (cat.tasks || []).find((x) => x.id === c.tid);
        if (!t) return "That task isn't in the file any more.";
        state(t);
      }
      this.touched(doc);
      return null;
    });
  }

  cmd_supplierDelete(c) {
    const id = text(c.id);
    if (!id) return;
    let name = null;
    let ok = false;
    this.edit('suppliers', (doc) => {
      if (!Array.isArray(doc.suppliers)) return "This quote list can't be edited here.";
      const i = doc.suppliers.findIndex((s) => s.id === id);
      if (i < 0) return "That supplier isn't in the list any more.";
      const [s] = doc.suppliers.splice(i, 1);
      name = typeof s.name === 'string' ? s.name : null;
      doc.deleted = [...(doc.deleted || []), { supplier: s, index: i, deletedAt: iso(), deletedBy: 'user' }];
      ok = true;
      this.touched(doc);
      return null;
    });
    if (ok) this.send('toast', { text: `Deleted ${name || id}. Undo is in the panel.` });
  }

  cmd_supplierRestore(c) {
    const id = text(c.id);
    if (!id) return;
    let name = null;
    let ok = false;
    this.edit('suppliers', (doc) => {
      const deleted = doc.deleted || [];
      const k = deleted.map((e) => e.supplier && e.supplier.id).lastIndexOf(id);
      if (k < 0) return 'Nothing to undo.';
      if ((doc.suppliers || []).some((s) => s.id === id)) return 'That supplier is already back in the list.';
      const e = deleted[k];
      const at = Math.max(0, Math.min(doc.suppliers.length, Number.isFinite(e.index) ? Math.trunc(e.index) : doc.suppliers.length));
      doc.suppliers.splice(at, 0, e.supplier);
      deleted.splice(k, 1);
      if (deleted.length) doc.deleted = deleted;
      else delete doc.deleted;
      name = typeof e.supplier.name === 'string' ? e.supplier.name : null;
      ok = true;
      this.touched(doc);
      return null;
    });
    if (ok) this.send('toast', { text: `Restored ${name || id}.` });
  }

  // ---- boards ----

  slug(title) {
    const s = title.toLowerCase().normalize('NFKD').replace(/[\u0300-\u036f]/g, '')
      .replace(/[\s_-]+/g, '-').replace(/[^\p{L}\p{N}-]/gu, '').replace(/-+/g, '-').replace(/^-+|-+$/g, '')
      .slice(0, 40).replace(/-+$/, '');
    return s || 'board';
  }

  uniqueId(title) {
    const taken = new Set([...this.defs.map((d) => d.id), ...BUILT_IN_NAMES, ...RESERVED]);
    const base = this.slug(title);
    if (!taken.has(base)) return base;
    for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
  }

  setPanel(id, on) {
    const panels = isObject(this.settings.panels) ? { ...this.settings.panels } : {};
    if (on) panels[id] = true;
    else delete panels[id];
    this.settings.panels = panels;
    return panels;
  }

  cmd_createProjectsBoard(c) {
    const title = text(c.title);
    if (!title) {
      this.send('toast', { text: 'Give the panel a title.' });
      return;
    }
    const id = this.uniqueId(title);
    if (this.docs[id] && c.force !== true) {
      this.send('boardCreated', { needsConfirm: true, id, message: `A board file for “${id}” already exists. Replace it?` });
      return;
    }
    const projects = Array.isArray(c.projects) && c.projects.length && c.projects.every(isObject)
      ? c.projects : [{ id: `proj-${id}`, title, pinned: true, categories: [] }];
    this.docs[id] = { projects, updated: iso(), updatedBy: 'user' };
    this.defs.push({ id, title, type: 'projects', data: id,
      description: text(c.description) || 'Project board — same layout as Projects, separate file' });
    const panels = this.setPanel(id, true);
    this.sendBoardChange();
    this.send('panelDefs', this.defs);
    this.sendData();
    this.send('boardCreated', { id, title, data: id, ok: true, settings: { panels } });
    this.send('toast', { text: `Created ${title}.` });
  }

  cmd_saveProjectsBoard(c) {
    const id = clean(text(c.id));
    if (!id || (RESERVED.has(id) && id !== 'projects')) {
      this.send('toast', { text: "That board id isn't allowed." });
      return;
    }
    if (this.docs[id] && c.force !== true) {
      this.send('boardCreated', { needsConfirm: true, id, message: `Replace the existing “${id}” board file?` });
      return;
    }
    this.docs[id] = { projects: Array.isArray(c.projects) ? c.projects : [], updated: iso(), updatedBy: 'user' };
    this.sendData();
    this.send('toast', { text: 'Board saved.' });
  }

  cmd_deleteProjectsBoard(c) {
    const id = text(c.id);
    if (!id || id === 'checklist' || id === 'projects') return;
    const title = typeof c.title === 'string' ? c.title : id;
    const def = this.defs.find((d) => d.id === id);
    if (!def || def.type !== 'projects') {
      this.send('toast', { text: 'Only add-on project panels can be deleted.' });
      return;
    }
    this.defs = this.defs.filter((d) => d !== def);
    this.deletedSlot = { id, title: def.title || id, data: def.data, hasData: Boolean(this.docs[def.data]),
      deletedAt: iso(), note: 'Written by Tavix: the last deleted panel, restorable from Settings > Panels. '
        + 'Replaced by the next panel deletion.', def, doc: this.docs[def.data] };
    delete this.docs[def.data];
    const panels = this.setPanel(id, false);
    for (const k of ['panelOpts', 'layout']) {
      const o = isObject(this.settings[k]) ? { ...this.settings[k] } : {};
      delete o[id];
      this.settings[k] = o;
    }
    this.send('panelDefs', this.defs);
    this.sendBoardChange();
    this.sendData();
    this.send('boardDeleted', { id, settings: { panels } });
    this.send('deletedPanel', this.slotRecord());
    this.send('toast', { text: `Deleted ${title}. Restore it in Settings › Panels.` });
  }

  slotRecord() {
    if (!this.deletedSlot) return {};
    const { def, doc, ...record } = this.deletedSlot;
    void def;
    void doc;
    return record;
  }

  cmd_getDeletedPanel() {
    this.send('deletedPanel', this.slotRecord());
  }

  cmd_restoreDeletedPanel() {
    const slot = this.deletedSlot;
    if (!slot) {
      this.send('toast', { text: "There's no deleted panel to restore." });
      return;
    }
    if (this.defs.some((d) => d.id === slot.id)) {
      this.send('toast', { text: `A panel called ${slot.id} already exists, so the deleted one wasn't restored.` });
      return;
    }
    this.defs.push(slot.def);
    if (slot.doc) this.docs[slot.data] = slot.doc;
    this.deletedSlot = null;
    const panels = this.setPanel(slot.id, true);
    this.sendBoardChange();
    this.send('panelDefs', this.defs);
    this.sendData();
    this.send('boardRestored', { id: slot.id, settings: { panels } });
    this.send('deletedPanel', {});
    this.send('toast', { text: `Restored ${slot.title || slot.id}.` });
  }

  // ---- services ----

  cmd_pickApp(c) {
    this.send('pickedApp', { list: typeof c.list === 'string' ? c.list : 'micExclude', id: 'org.example.Notes', name: 'Notes' });
  }

  cmd_refreshWeather() {
    this.send('weather', { city: 'Bristol', temp: 12.4, code: 2, isDay: 1, high: 14, low: 7, rain: 20,
      fetchedAt: iso(), days: [], hourly: [], source: 'settings' });
  }

  cmd_calendarConnect() {
    this.send('calendar', { status: 'granted', calendars: [], events: [] });
  }

  // As the host: a link that isn't one is refused at once; the calendar
  // service takes its time with the rest (held while holdSubscriptions is
  // set, until releaseSubscription()) and finds no calendar at a link
  // naming "missing".
  cmd_calendarSubscribe(c) {
    const url = str(c.url);
    const answer = (error) => {
      this.send('toast', { text: error || 'Calendar added. Its events appear in your list in a moment.' });
      this.send('calendarSubscribed', { url, error });
    };
    if (!/^(https?|webcal):\/\//i.test(url.trim())) {
      answer("That doesn't look like a calendar link. It should start with https:// or webcal://.");
      return;
    }
    const finish = () => answer(url.includes('missing') ? "There's no calendar at that link. Check the address." : null);
    if (this.holdSubscriptions) this.heldSubscription = finish;
    else finish();
  }

  releaseSubscription() {
    const finish = this.heldSubscription;
    this.heldSubscription = null;
    if (finish) finish();
  }

  cmd_feedback(c) {
    if (text(c.text) === '') {
      this.send('feedback', { ok: false, error: 'empty' });
      this.send('toast', { text: 'Please describe the bug or suggestion.' });
      return;
    }
    this.send('feedback', { ok: true });
    this.send('toast', { text: 'Thanks — feedback sent.' });
  }

  cmd_emailRefresh() {
    this.send('toast', { text: "Add the Inbox refresh webhook in this panel's settings first." });
    this.send('emailRefresh', { ok: false, missing: true });
  }

  cmd_metaRefresh() {
    this.send('toast', { text: "Add the Meta refresh webhook in this panel's settings first." });
    this.send('metaRefresh', { ok: false, missing: true });
  }

  cmd_testElevenLabsVoice() {
    this.send('elevenLabsTestResult', { ok: false, error: 'Add your ElevenLabs API key first.' });
  }

  cmd_voiceSessionToggle() {
    this.send('velkCallState', { state: 'connecting' });
  }

  // ---- what the assistant does ----

  // The assistant rewrites a file: the host's watcher sends the changed name.
  outsideWrite(name, doc) {
    this.docs[name] = clone(doc);
    this.status[name] = 'ok';
    this.send('dataPatch', { [name]: doc, status: { [name]: 'ok' } });
  }
}
