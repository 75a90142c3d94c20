// Host messages for the page harness: each scene is what the host would send
// after "ready" in one situation. Times are built around the harness's clock
// (fixed_clock.js), so the calendar and clock look current.

const UPDATED = '2026-03-02T08:15:00Z';

export const seededTodos = {
  updated: UPDATED,
  source: 'Tavix',
  items: [
    { id: 'welcome-1', text: 'Say hello to your new dashboard', status: 'open', venture: 'Setup',
      notes: 'Click a job to open it: its notes show, with Urgent and Edit. Tick its circle when it\'s done. The + at the top of this panel adds a job.' },
    { id: 'welcome-2', text: 'Ask your AI to keep this list up to date', status: 'open', venture: 'Setup',
      notes: 'Point your AI assistant at TAVIX-README.md in your data folder.' },
    { id: 'welcome-3', text: 'Arrange your panels', status: 'open', venture: 'Setup',
      notes: 'Open Settings (the gear), choose Arrange panels, then drag and resize.' },
  ],
};

const stg = (nda, rfq, quote) => ({
  contact: { state: 'done' }, nda: { state: nda }, rfq: { state: rfq }, quote: { state: quote },
});

export const seededSuppliers = {
  updated: UPDATED,
  example: true,
  suppliers: [
    { id: 'example-1', name: 'Example Supplier Ltd', for: 'Example part', stages: stg('done', 'done', 'done'),
      notes: 'Example. Ask your agent to track your real suppliers here (see agent-briefs).' },
    { id: 'example-2', name: 'Sample Works', for: 'Example part', stages: stg('done', 'done', 'todo'),
      nextAction: 'Chase quote' },
    { id: 'example-3', name: 'Demo Components', for: 'Example part', stages: stg('todo', 'todo', 'todo'),
      nextAction: 'Waiting on their signed NDA' },
  ],
};

export const seededChecklist = {
  updated: UPDATED,
  example: true,
  title: 'Example checklist',
  groups: [
    { id: 'setup', label: 'Setup', items: [
      { heading: 'Install the dashboard', status: 'done' },
      { heading: 'Choose your panels', status: 'doing',
        notes: 'Example item. Ask your AI to replace this checklist with your own.' },
      { heading: 'Connect your AI to the data folder', status: 'todo' },
    ] },
    { id: 'launch', label: 'Launch', items: [
      { heading: 'First real checklist', status: 'todo', notes: 'Your AI writes checklist/kp-checklist.json' },
    ] },
  ],
};

const busyTodos = {
  updated: UPDATED,
  items: [
    { id: 'inv-03', text: 'Send the March invoices', status: 'open', venture: 'Accounts', urgent: true,
      owner: 'Sam' },
    { id: 'vat', text: 'File the VAT return', status: 'open', venture: 'Accounts', urgent: true },
    { id: 'pack', text: 'Approve the new packaging proofs', status: 'Waiting', venture: 'Product' },
    { id: 'site', text: 'Write the spring landing page copy', status: 'open', venture: 'Marketing',
      owner: 'Alex' },
    { id: 'ship', text: 'Book the pallet collection for Thursday', status: 'open', venture: 'Ops' },
    { id: 'done-1', text: 'Renew the domain names', status: 'done', venture: 'Ops' },
  ],
};

const projects = {
  updated: UPDATED,
  projects: [
    { id: 'proj-website', title: 'New website', pinned: true, categories: [
      { id: 'design', title: 'Design', tasks: [
        { id: 'd1', title: 'Home page mock-up', status: 'done' },
        { id: 'd2', title: 'Shop page mock-up', status: 'done' },
        { id: 'd3', title: 'Checkout flow', status: 'todo' },
      ] },
      { id: 'build', title: 'Build', tasks: [
        { id: 'b1', title: 'Product catalogue import', status: 'todo' },
        { id: 'b2', title: 'Payment provider', status: 'todo' },
      ] },
    ] },
    { id: 'proj-trade', title: 'Trade show', categories: [
      { id: 'stand', title: 'Stand', tasks: [
        { id: 's1', title: 'Book the stand', status: 'done' },
        { id: 's2', title: 'Order banners', status: 'todo' },
      ] },
    ] },
  ],
};

const email = {
  items: [
    { kind: 'inbox', unread: true, subject: 'Re: Quote for 5,000 units', from: { name: 'Priya Shah', email: 'p@example.com' },
      hasDraft: true },
    { kind: 'inbox', unread: true, subject: 'Your pallet collection is confirmed', from: 'Freight Desk' },
    { kind: 'inbox', unread: false, subject: 'Invoice 2291 paid', from: { name: 'Accounts', email: 'a@example.com' } },
    { kind: 'inbox', unread: false, subject: 'Stand plan for the trade show', from: { email: 'events@example.com' } },
  ],
};

const shopify = {
  connected: true,
  source: 'shopify',
  shopName: 'Tavix Store',
  currency: 'GBP',
  metrics: {
    sales: { total: 1284.5, orders: 23 },
    latest: [
      { name: '#1043', total: 86, customer: 'Jo Bloggs' },
      { name: '#1042', total: 42.5, customer: 'Ann Lee' },
      { name: '#1041', total: 129, customer: 'Mo Khan' },
    ],
    fulfil: { count: 7 },
  },
  fetchedAt: UPDATED,
  updatedBy: 'Tavix (Shopify API)',
};

const meta = {
  connected: true,
  account: 'Tavix Ads',
  currency: 'GBP',
  today: { spend: 42.17, impressions: 18230, clicks: 311, purchases: 6 },
  last7: { spend: 288.4, purchases: 41 },
};

const salesTavix = {
  connected: true,
  source: 'website',
  shopName: 'tavix.example',
  currency: 'GBP',
  summary: { gross: 18250.4, orders: 412 },
  today: { orders: 9, gross: 402.1 },
  last7: { orders: 61, gross: 2730 },
  products: [
    { title: 'Desk lamp', units: 120, gross: 5400 },
    { title: 'Cable tidy', units: 310, gross: 2480 },
  ],
  fetchedAt: UPDATED,
};

const cash = {
  stats: [
    { label: 'In the bank', value: '£42,180', sub: 'Main account', status: 'ok' },
    { label: 'Runway', value: '14 mo', status: 'ok' },
    { label: 'Overdue', value: 3, sub: 'invoices', status: 'hot' },
  ],
};

const ALL_NAMES = ['todos', 'suppliers', 'kp-checklist', 'projects', 'shopify', 'calendar', 'meta', 'email',
  'ecommerce/businesses', 'analytics/orvane-soft', 'analytics/tavix', 'sales/tavix'];

function snapshot(content, extra = {}) {
  const out = { status: {}, folder: '/root/Documents/Tavix', locked: true, ...extra };
  for (const name of [...ALL_NAMES, ...Object.keys(content)]) {
    const value = content[name] === undefined ? null : content[name];
    out[name] = value;
    out.status[name] = value === null ? 'missing' : 'ok';
  }
  return out;
}

function at(hoursFromNow, minutes = 0) {
  const d = new Date();
  d.setHours(d.getHours() + hoursFromNow, minutes, 0, 0);
  return d.toISOString();
}

const clock = () => {
  const d = new Date();
  const h = d.getHours();
  return {
    time: `${h % 12 || 12}:${String(d.getMinutes()).padStart(2, '0')}`,
    ampm: h < 12 ? 'AM' : 'PM',
    dayline: d.toLocaleDateString('en-GB', { weekday: 'short', day: '2-digit', month: 'short', year: 'numeric' })
      .replace(/,/g, '').toUpperCase(),
  };
};

const weather = {
  city: 'Bristol', temp: 11.6, code: 3, isDay: 1, feels: 9.8, humidity: 81, wind: 14,
  fetchedAt: UPDATED, high: 13.1, low: 6.2, rain: 40, sunset: '2026-03-02T17:58', days: [], hourly: [],
  source: 'settings',
};

const m = (type, data) => ({ type, data });

// A working day: every panel with content, an add-on panel, a toast.
function workingDay(extraSettings = {}) {
  return [
    m('settings', { setupDone: true, name: 'Sam', agent: 'Nova', style: 'glass', tint: 'blue',
      panels: { checklist: true, suppliers: true, shopify: true, cash: true }, ...extraSettings }),
    m('panelDefs', [
      { id: 'cash', title: 'Cash', type: 'stats', data: 'cash', description: 'Money in the bank' },
      { id: 'launch', title: 'Launch', type: 'projects', data: 'launch' },
    ]),
    m('data', snapshot({ todos: busyTodos, suppliers: seededSuppliers, 'kp-checklist': seededChecklist,
      projects, shopify, meta, email, 'sales/tavix': salesTavix, cash }, { locked: false })),
    m('dataPatch', { todos: { ...busyTodos, items: [...busyTodos.items.slice(0, 5),
      { id: 'new', text: 'Call the accountant back', status: 'open', venture: 'Accounts' }, busyTodos.items[5]] },
    status: { todos: 'ok' } }),
    m('folderState', { path: '/root/Documents/Tavix', exists: true, setupDone: true }),
    m('storage', { onlineOnly: [], folder: '/root/Documents/Tavix' }),
    m('weather', weather),
    m('clock', clock()),
    m('stats', { cpu: 0.23, mem: 0.61, disk: 0.47, bat: 0.82 }),
    m('calendar', { status: 'granted', calendars: [
      { id: 'Work', title: 'Work', account: 'sam@example.com', color: '#3584e4', kind: 'calendar' },
    ], events: [
      { id: 'e0', title: 'Ended already', start: at(-3), end: at(-2), allDay: false, calendar: 'Work', declined: false },
      { id: 'e1', title: 'Stand-up', start: at(1), end: at(1, 15), allDay: false, calendar: 'Work', declined: false,
        join: 'https://meet.google.com/abc-defg-hij', eid: 'Work:e1' },
      { id: 'e2', title: 'Supplier call: Sample Works', start: at(3), end: at(4), allDay: false, calendar: 'Work',
        declined: false, location: 'Video call' },
      { id: 'e3', title: 'Declined meeting', start: at(2), end: at(3), allDay: false, calendar: 'Work', declined: true },
      { id: 'e4', title: 'Trade show set-up', start: at(26), end: at(30), allDay: false, calendar: 'Work', declined: false },
    ] }),
    m('toast', { text: 'Created Launch.' }),
  ];
}

export const scenes = {
  full: () => workingDay(),

  // The same day with the to-do matrix and another look.
  matrix: () => workingDay({ panelOpts: { todos: { layout: 'matrix' } }, tint: 'teal' }),

  // The first start: the agreement is not accepted and no folder is set up.
  firstRun: () => [
    m('eula', { version: '1.0', accepted: false }),
    m('settings', { setupDone: false, dataFolder: '/home/sam/Documents/Tavix',
      panels: { checklist: false, suppliers: false, shopify: false } }),
    m('clock', clock()),
    m('stats', { cpu: 0.12, mem: 0.4, disk: 0.5, bat: null }),
    m('weather', { offline: true, triedAt: UPDATED }),
  ],

  // A freshly prepared folder with the default panel switches.
  seeded: () => [
    m('settings', { setupDone: true, panels: { checklist: false, suppliers: false, shopify: false } }),
    m('panelDefs', []),
    m('data', snapshot({ todos: seededTodos, suppliers: seededSuppliers, 'kp-checklist': seededChecklist })),
    m('folderState', { path: '/root/Documents/Tavix', exists: true, setupDone: true }),
    m('weather', { offline: true, triedAt: UPDATED }),
    m('clock', clock()),
    m('stats', { cpu: 0, mem: 0.38, disk: 0.52, bat: null }),
    m('calendar', { status: 'notAsked', calendars: [], events: [] }),
  ],

  // Things gone wrong: no folder, files only online, locked and unreadable files.
  trouble: () => {
    const data = snapshot({ projects, suppliers: seededSuppliers, 'kp-checklist': seededChecklist });
    data.status.todos = 'locked: enter the HUD password in Settings';
    data.status.projects = 'could not read projects.json';
    data.status.email = 'not an encrypted HUD file';
    return [
      m('settings', { setupDone: true, panels: { checklist: true, suppliers: true } }),
      m('data', data),
      m('folderState', { path: '/root/Documents/Tavix', exists: false, setupDone: true }),
      m('storage', { onlineOnly: ['todos.json', 'projects.json', 'suppliers.json', 'email.json'],
        folder: '/root/Documents/Tavix' }),
      m('weather', { offline: true, triedAt: UPDATED }),
      m('clock', clock()),
      m('stats', { cpu: 0.94, mem: 0.72, disk: 0.31, bat: 0.09 }),
      m('calendar', { status: 'denied', calendars: [], events: [] }),
      m('toast', { text: 'The list changed a moment ago. Try again.' }),
    ];
  },
};
