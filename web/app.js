// The client: start-up and sign-in, the connect screen, the application
// frame, the overview, the table views with their row details, the live log
// and the help page. Everything is built with h() and s(), so text from the
// server only ever becomes text nodes.
import * as api from './api.js';
import { AuthError } from './api.js';
import { h, s, mount, icon } from './dom.js';
import { registered } from './plugins.js';

const PRODUCT = 'Glimmerfold';
const GROUPS = ['Compute', 'Storage', 'Network', 'Health & hygiene', 'Compliance'];
const OWN_GROUP = 'Glimmerfold';
const MAX_SCAN_FILE = 2 * 1024 * 1024 * 1024;
const HEARTBEAT_MS = 30000;
const PENDING_POLL_MS = 3000;
const PENDING_TRIES = 4;
const GAUGE_WATCH = 75;
const GAUGE_ACT = 90;
const RECENT_MAX = 5;
const THEMES = ['system', 'light', 'dark'];
const ROW_PAGE = 500;
const FILTER_DELAY_MS = 150;
const CACHE_VIEWS = 12;
const CACHE_CELLS = 1500000;
const LOG_POLL_MS = 1500;
const LOG_KEEP = 5000;
const LOG_PAGE = 1000;
const TOP_AFTER_PX = 600;
const TOAST_MS = 12000;
// Large estates: the overview's panels show a bounded part and say so.
const CLUSTER_CHIPS_MAX = 12;
const CLUSTERS_SHOWN = 12;
const HOSTS_SHOWN = 120;
const NARROW = '(max-width: 720px)';
const SUPPORT_ADDRESS = 'support@glimmerfold.example';
const ROADMAP_URL = 'https://glimmerfold.example/roadmap';
const PRODUCT_URL = 'https://glimmerfold.example/';
const FINGERPRINT_RE = /^[0-9A-F]{2}(:[0-9A-F]{2}){31}$/;
const SCRIPT_RE = /^\/ext\/[\w./-]+\.js$/;

// Tone words are looked up in sets and own properties only, so a server text
// such as "constructor" finds nothing.
const PILL_TONES = new Set(['ok', 'warn', 'crit', 'muted']);
const CHART_TONES = new Map([['ok', 'ok'], ['warn', 'warn'], ['crit', 'crit'], ['muted', 'info']]);
const SEVERITY_WORD = new Map([['crit', 'Critical: '], ['warn', 'Warning: '], ['muted', 'Info: ']]);
const KIND_LABEL = new Map([['live', 'Live'], ['demo', 'Demo data'], ['imported', 'Saved scan']]);
const LOG_LEVELS = ['DEBUG', 'INFO', 'WARN', 'ERROR'];
const LOG_TONE = new Map([['DEBUG', 'muted'], ['INFO', 'ok'], ['WARN', 'warn'], ['ERROR', 'crit']]);

// Features of other editions, shown as placeholders that explain them. An
// edition's action with the same key takes the placeholder's place.
const PLACEHOLDERS = [
  { key: 'compare', place: 'top', icon: 'compare', label: 'Compare…', title: 'Compare scans',
    text: 'Compare this scan with earlier saved scans to see what was added, removed or changed.' },
  { key: 'report', place: 'export', icon: 'report', label: 'Report…', sub: 'Print-ready summary for managers and audits',
    title: 'A report for managers and audits', text: 'A PDF: summary, risks, capacity and compliance.' },
  { key: 'history', place: 'more', icon: 'history', label: 'History…', sub: 'Scans kept on this computer',
    title: 'Scan history and trends', text: 'Keep every scan and watch VMs, storage and findings change over time.' },
  { key: 'vcenters', place: 'more', icon: 'server', label: 'Add vCenter…', sub: 'Up to 10 in one report',
    title: 'Several vCenters in one report', text: 'Put up to 10 vCenters side by side in one report.' },
  { key: 'schedules', place: 'more', icon: 'calendar', label: 'Schedules…', sub: 'Scans that run on their own',
    title: 'Scheduled scans', text: 'Scan and export hourly, daily or weekly while Glimmerfold is open.' },
];

const TASKS = [
  { title: 'Plan a migration', text: 'Size, placement and network layout of everything that has to move.',
    views: ['vms', 'disks', 'nics', 'overcommit'] },
  { title: 'Reclaim storage', text: 'Find space held by snapshots, orphans and VMs nobody uses.',
    views: ['snapshots', 'orphans', 'poweredoff', 'partitions'] },
  { title: 'Audit VM hygiene', text: 'Tools, hardware versions and leftovers that cause trouble later.',
    views: ['tools', 'hwversion', 'media', 'health'] },
  { title: 'Check compliance', text: 'Versions, licensing and what was scanned, for the audit file.',
    views: ['builds', 'licenses', 'hosts', 'source'] },
];

const root = document.getElementById('app');
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const numberFormat = new Intl.NumberFormat('en-US');
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');
const narrow = matchMedia(NARROW);

// The page's state.
const st = {
  mode: 'link',
  edition: '',
  signedIn: false,
  reportOpen: false,
  info: null,
  overview: null,
  views: [],
  cache: new Map(), // view id → prepared view, least recently shown first
  cacheGen: 0,
  route: { page: 'overview' },
  pageSeq: 0,
  openGroups: new Set(),
  navQuery: '',
  dashCluster: '',
  cur: null, // the view on screen
  heartbeat: 0,
  watch: null,
  connecting: false,
  xlsxRunning: false,
  frame: null, // elements of the application frame
  menu: null, // the open menu
  toast: null,
  log: { entries: [], last: 0, level: 'DEBUG', paused: false, timer: 0, out: false, view: null },
};

// ---------------------------------------------------------------- helpers

const fmt = (n) => numberFormat.format(n);
const plural = (n, one, many) => fmt(n) + ' ' + (n === 1 ? one : many);
const str = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

function productName() {
  const e = st.edition;
  return e && e !== 'Free' ? PRODUCT + ' ' + e : PRODUCT;
}

function setTitle(edition) {
  if (typeof edition === 'string') st.edition = edition;
  document.title = productName();
}

// A text in a coloured pill for a known tone, the plain text otherwise.
export function pill(text, tone) {
  return PILL_TONES.has(tone) ? h('span', { class: 'pill pill-' + tone }, str(text)) : str(text);
}

function chartTone(tone) {
  return CHART_TONES.get(tone) || 'neutral';
}

// Sets CSS properties through the object model (the page allows no inline style attributes).
function styled(node, props) {
  for (const [k, v] of Object.entries(props)) node.style.setProperty(k, v);
  return node;
}

const spinner = () => h('span', { class: 'spinner', 'aria-hidden': 'true' });

function smooth() {
  return reducedMotion.matches ? 'auto' : 'smooth';
}

function viewSummary(id) {
  return st.views.find((v) => v.id === id) || null;
}

function pluginCall(name, ...args) {
  const out = [];
  for (const p of registered()) {
    if (typeof p[name] !== 'function') continue;
    try {
      const got = p[name](...args);
      if (got) out.push(got);
    } catch (err) {
      console.error(err);
    }
  }
  return out;
}

function pluginActions() {
  return pluginCall('actions', appObject()).flat().filter((a) => a && typeof a.key === 'string');
}

// ---------------------------------------------------------------- theme

function normTheme(t) {
  return THEMES.includes(t) ? t : 'system';
}

function localGet(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}

function localSet(key, value) {
  try { localStorage.setItem(key, value); } catch { /* storage blocked */ }
}

function keepsPrefs() {
  return document.documentElement.dataset.prefs === 'server' || !!(st.info && st.info.prefs);
}

function currentTheme() {
  return normTheme(document.documentElement.dataset.theme || 'system');
}

function applyTheme(theme) {
  const t = normTheme(theme);
  if (t === 'system') delete document.documentElement.dataset.theme;
  else document.documentElement.dataset.theme = t;
  for (const b of document.querySelectorAll('.theme-switch button')) {
    b.setAttribute('aria-pressed', String(b.dataset.value === t));
  }
}

async function chooseTheme(theme) {
  applyTheme(theme);
  if (keepsPrefs()) {
    if (!st.signedIn) return; // before signing in the choice is for this page only
    try {
      const saved = await api.setPrefs({ theme });
      if (st.info && saved) st.info.prefs = saved;
    } catch (err) {
      handleError(err);
    }
  } else {
    localSet('glimmerfold.theme', theme);
  }
}

function initialTheme() {
  if (document.documentElement.dataset.prefs === 'server') return currentTheme();
  return normTheme(localGet('glimmerfold.theme'));
}

// ---------------------------------------------------------------- recent connections

function cleanRecent(list) {
  const out = [];
  if (!Array.isArray(list)) return out;
  for (const e of list) {
    if (e && typeof e.server === 'string' && typeof e.username === 'string' && e.server && e.username) {
      if (!out.some((o) => o.server === e.server)) out.push({ server: e.server, username: e.username });
    }
    if (out.length === RECENT_MAX) break;
  }
  return out;
}

function getRecent() {
  if (st.info && st.info.prefs) return cleanRecent(st.info.prefs.recent);
  try { return cleanRecent(JSON.parse(localGet('glimmerfold.recent') || '[]')); } catch { return []; }
}

async function rememberConnection(server, username) {
  const list = cleanRecent([{ server, username }, ...getRecent().filter((e) => e.server !== server)]);
  if (keepsPrefs() && st.info && st.info.prefs) {
    st.info.prefs.recent = list;
    try { await api.setPrefs({ recent: list }); } catch (err) { handleError(err); }
  } else {
    localSet('glimmerfold.recent', JSON.stringify(list));
  }
}

// ---------------------------------------------------------------- shared pieces

function toastHost() {
  const dialogs = document.querySelectorAll('dialog[open]');
  return dialogs.length ? dialogs[dialogs.length - 1] : document.body;
}

export function toast(message) {
  if (st.toast) {
    clearTimeout(st.toast.timer);
    st.toast.node.remove();
  }
  const node = h('div', { class: 'toast', role: 'status', 'aria-live': 'polite' },
    h('p', {}, str(message)),
    h('button', { type: 'button', class: 'btn btn-quiet', onClick: () => dismiss() }, 'Dismiss'));
  const t = { node, timer: setTimeout(() => dismiss(), TOAST_MS) };
  function dismiss() {
    clearTimeout(t.timer);
    node.remove();
    if (st.toast === t) st.toast = null;
  }
  st.toast = t;
  toastHost().appendChild(node);
}

// A closing dialog hands a toast inside it back to the page.
function releaseToast(dialog) {
  if (st.toast && dialog.contains(st.toast.node)) document.body.appendChild(st.toast.node);
}

function modal(dialog, onClose) {
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') e.stopPropagation(); // the detail panel underneath stays open
  });
  dialog.addEventListener('close', () => {
    releaseToast(dialog);
    dialog.remove();
    onClose();
  });
  document.body.appendChild(dialog);
  dialog.showModal();
}

export function confirmDialog(title, message, confirmLabel) {
  return new Promise((resolve) => {
    let confirmed = false;
    const id = 'dlg-' + Math.random().toString(36).slice(2);
    const cancel = h('button', { type: 'button', class: 'btn', onClick: () => dialog.close() }, 'Cancel');
    const ok = h('button', { type: 'button', class: 'btn btn-primary', onClick: () => { confirmed = true; dialog.close(); } },
      confirmLabel);
    const dialog = h('dialog', { class: 'dialog', 'aria-labelledby': id },
      h('h2', { id }, title), h('p', {}, message), h('div', { class: 'dialog-actions' }, cancel, ok));
    modal(dialog, () => resolve(confirmed));
    cancel.focus();
  });
}

function placeholderDialog(p) {
  const id = 'dlg-' + p.key;
  const close = h('button', { type: 'button', class: 'btn btn-primary', onClick: () => dialog.close() }, 'Close');
  const dialog = h('dialog', { class: 'dialog', 'aria-labelledby': id },
    h('div', { class: 'dialog-icon' }, icon(p.icon, 22)),
    h('h2', { id }, p.title),
    h('p', {}, p.text),
    h('p', { class: 'muted' }, 'This is part of the larger editions of Glimmerfold. Read more at ',
      h('span', { class: 'mono' }, PRODUCT_URL), '.'),
    h('div', { class: 'dialog-actions' },
      h('button', { type: 'button', class: 'btn', onClick: () => window.open(PRODUCT_URL, '_blank', 'noopener,noreferrer') },
        'Visit the website'),
      close));
  modal(dialog, () => {});
  close.focus();
}

// Shows an overlay while the work runs; the page behind it is inert.
export async function busy(message, work, onCancel) {
  let cancelBtn = null;
  if (onCancel) {
    let cancelled = false;
    cancelBtn = h('button', { type: 'button', class: 'btn', onClick: () => {
      if (cancelled) return;
      cancelled = true;
      cancelBtn.disabled = true;
      cancelBtn.textContent = 'Cancelling…';
      onCancel();
    } }, 'Cancel');
  }
  const overlay = h('div', { class: 'busy', role: 'status', 'aria-live': 'polite' },
    h('div', { class: 'busy-card' }, h('span', { class: 'spinner spinner-big', 'aria-hidden': 'true' }),
      h('p', {}, message), cancelBtn));
  const before = document.activeElement;
  root.inert = true;
  document.body.appendChild(overlay);
  if (cancelBtn) cancelBtn.focus();
  try {
    return await work();
  } finally {
    overlay.remove();
    root.inert = false;
    if (before && before.isConnected && typeof before.focus === 'function') before.focus({ preventScroll: true });
  }
}

function closeMenu(refocus) {
  const m = st.menu;
  if (!m) return;
  st.menu = null;
  m.list.remove();
  m.button.setAttribute('aria-expanded', 'false');
  if (refocus) m.button.focus();
}

document.addEventListener('pointerdown', (e) => {
  if (st.menu && !st.menu.wrap.contains(e.target)) closeMenu(false);
}, true);

// A button whose menu is built when it opens, so it shows the page as it is then.
function menuButton({ label, iconName, title, ariaLabel, cls, build }) {
  const wrap = h('div', { class: 'menu-wrap' });
  const button = h('button', {
    type: 'button', class: cls || 'btn', title, 'aria-label': ariaLabel, 'aria-haspopup': 'menu', 'aria-expanded': 'false',
    onClick: () => (st.menu && st.menu.button === button ? closeMenu(true) : open(0)),
    onKeydown: (e) => {
      if (e.key === 'ArrowDown') { e.preventDefault(); open(0); }
      if (e.key === 'ArrowUp') { e.preventDefault(); open(-1); }
    },
  }, iconName ? icon(iconName) : null, label ? h('span', { class: 'btn-text' }, label) : null);
  wrap.appendChild(button);

  function open(focusAt) {
    closeMenu(false);
    const items = build().filter(Boolean);
    const list = h('div', { class: 'menu', role: 'menu', 'aria-label': ariaLabel || label });
    const buttons = [];
    for (const it of items) {
      if (it.separator) {
        list.appendChild(h('div', { class: 'menu-sep', role: 'separator' }));
      } else if (it.header) {
        list.appendChild(h('div', { class: 'menu-head', role: 'presentation' }, it.header));
      } else {
        const b = h('button', {
          type: 'button', class: 'menu-item', role: 'menuitem', tabindex: '-1',
          onClick: () => { closeMenu(true); it.run(); },
        },
        it.icon ? icon(it.icon, 18) : h('span', { class: 'icon-space' }),
        h('span', { class: 'menu-text' }, h('span', { class: 'menu-label' }, it.label, it.pro ? h('span', { class: 'pro' }, 'Pro') : null),
          it.sub ? h('span', { class: 'menu-sub' }, it.sub) : null));
        buttons.push(b);
        list.appendChild(b);
      }
    }
    list.addEventListener('keydown', (e) => {
      const at = buttons.indexOf(document.activeElement);
      let next = -1;
      if (e.key === 'ArrowDown') next = (at + 1) % buttons.length;
      else if (e.key === 'ArrowUp') next = (at - 1 + buttons.length) % buttons.length;
      else if (e.key === 'Home') next = 0;
      else if (e.key === 'End') next = buttons.length - 1;
      else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); closeMenu(true); return; }
      else if (e.key === 'Tab') { closeMenu(false); return; }
      else return;
      e.preventDefault();
      if (buttons[next]) buttons[next].focus();
    });
    wrap.appendChild(list);
    button.setAttribute('aria-expanded', 'true');
    st.menu = { wrap, button, list };
    const target = focusAt < 0 ? buttons[buttons.length - 1] : buttons[0];
    if (target) target.focus();
  }
  return wrap;
}

// ---------------------------------------------------------------- the app object for edition modules

function appObject() {
  return {
    get info() { return st.info; },
    call: api.call,
    h,
    svg: s,
    icon,
    pill,
    go,
    busy,
    toast,
    handleError,
    confirmDialog,
    download: (path) => downloadFile(path),
    maxScanFile: MAX_SCAN_FILE,
    reload: async () => {
      st.info = await api.state();
      if (st.info.loaded) await openReport(false);
      else showConnect();
    },
  };
}

// ---------------------------------------------------------------- start-up and sign-in

function stopBackground() {
  clearInterval(st.heartbeat);
  st.heartbeat = 0;
  stopWatch();
  stopLogPolling();
}

function signOutLocally() {
  stopBackground();
  st.signedIn = false;
  st.reportOpen = false;
  st.frame = null;
  st.cur = null;
}

function startHeartbeat() {
  clearInterval(st.heartbeat);
  st.heartbeat = setInterval(() => {
    api.ping().catch((err) => {
      if (err instanceof AuthError) handleError(err);
    });
  }, HEARTBEAT_MS);
}

async function loadEditionScripts(info) {
  const scripts = info && info.edition && Array.isArray(info.edition.scripts) ? info.edition.scripts : [];
  const name = (info && info.edition && str(info.edition.name)) || st.edition;
  await Promise.all(scripts.map(async (path) => {
    if (typeof path !== 'string' || !SCRIPT_RE.test(path) || path.includes('..')) return;
    try {
      await import(new URL(path.slice(1), document.baseURI).href);
    } catch (err) {
      toast('Could not load part of Glimmerfold ' + name + ': ' + (err && err.message ? err.message : String(err)));
    }
  }));
}

async function start(passBack = false) {
  try {
    const auth = await api.authInfo();
    st.mode = auth.mode;
    setTitle(auth.edition);
    const ok = await api.initToken();
    if (!ok) {
      if (st.mode === 'login') showSignIn('');
      else showLocked('');
      return;
    }
    st.signedIn = true;
    startHeartbeat();
    const info = await api.state();
    st.info = info;
    if (info.prefs) applyTheme(normTheme(info.prefs.theme));
    if (info.edition && typeof info.edition.name === 'string') setTitle(info.edition.name);
    await loadEditionScripts(info);
    if (info.loaded) await openReport(true);
    else showConnect();
  } catch (err) {
    if (passBack) throw err;
    if (err instanceof AuthError) handleError(err);
    else showStartFailed(err);
  }
}

export function handleError(err) {
  if (err instanceof AuthError) {
    signOutLocally();
    // The same person most likely signs in again: their name is kept.
    const user = st.info && typeof st.info.user === 'string' ? st.info.user : '';
    if (st.mode === 'login') showSignIn('Your session has ended. Sign in again.', { user });
    else showLocked(err.message);
    return;
  }
  console.error(err);
  toast(err && err.message ? err.message : String(err));
}

function screen(...children) {
  st.frame = null;
  closeMenu(false);
  mount(root, h('div', { class: 'screen' },
    h('main', { class: 'screen-main' }, h('div', { class: 'card screen-card' }, children)), footer()));
}

function brandBlock() {
  return h('div', { class: 'brand brand-screen' }, icon('logo', 26), h('span', {}, productName()));
}

function showLocked(reason) {
  signOutLocally();
  screen(brandBlock(),
    h('h1', {}, 'Open Glimmerfold from its terminal link'),
    h('p', {}, 'For your safety this page only works when opened with the private link Glimmerfold printed when it started.'),
    h('p', {}, 'Copy that link from the terminal window into this browser, or restart Glimmerfold to open it automatically.'),
    reason && reason !== 'signed out' ? h('p', { class: 'alert', role: 'alert' }, reason) : null);
}

// message: why the screen shows; with info, news rather than a fault (a
// sign-out the user asked for), shown in the neutral colours.
function showSignIn(message, { info = false, user: name = '' } = {}) {
  signOutLocally();
  const alert = h('p', { class: info ? 'alert alert-info' : 'alert', role: 'alert', hidden: !message }, message || '');
  const user = h('input', { id: 'login-user', name: 'username', autocomplete: 'username', required: true, maxlength: 256, spellcheck: 'false' });
  const pass = h('input', { id: 'login-pass', name: 'password', type: 'password', autocomplete: 'current-password', required: true, maxlength: 1024 });
  const submit = h('button', { type: 'submit', class: 'btn btn-primary' }, 'Sign in');
  const form = h('form', { class: 'form', onSubmit: async (e) => {
    e.preventDefault();
    submit.disabled = true;
    try {
      const password = pass.value;
      pass.value = '';
      await api.login(user.value.trim(), password);
      await start(true);
    } catch (err) {
      pass.value = '';
      alert.classList.remove('alert-info');
      alert.textContent = err && err.message ? err.message : String(err);
      alert.hidden = false;
      submit.disabled = false;
      pass.focus();
    }
  } },
  alert,
  h('label', { for: 'login-user' }, 'Username'), user,
  h('label', { for: 'login-pass' }, 'Password'), pass,
  h('div', { class: 'form-actions' }, submit));
  screen(brandBlock(), h('h1', {}, 'Sign in'), h('p', {}, 'This Glimmerfold runs on a server. Sign in with your account on it.'), form);
  user.value = name;
  (name ? pass : user).focus();
}

function showStartFailed(err) {
  signOutLocally();
  const retry = h('button', { type: 'button', class: 'btn btn-primary', onClick: () => start() }, 'Retry');
  screen(brandBlock(),
    h('h1', {}, 'Glimmerfold could not start'),
    h('p', { class: 'alert', role: 'alert' }, err && err.message ? err.message : String(err)),
    h('p', {}, 'Check that Glimmerfold is still running, then try again.'),
    h('div', { class: 'form-actions' }, retry));
  retry.focus();
}

function showStopped() {
  signOutLocally();
  screen(brandBlock(), h('h1', {}, 'Glimmerfold has stopped'), h('p', {}, 'You can close this tab. Start Glimmerfold again to scan more.'));
}

// ---------------------------------------------------------------- footer

function footer() {
  const info = st.info;
  const version = info && info.version ? ' ' + info.version : '';
  const network = !!(info && info.network);
  let where;
  if (network && st.signedIn && info.user) {
    const others = Array.isArray(info.users) ? info.users.filter((u) => u !== info.user) : [];
    where = h('span', { title: 'Everyone signed in shares the open scan' },
      'Signed in as ' + info.user + (others.length ? ' · also signed in: ' + others.join(', ') : ''));
  } else {
    where = h('span', {}, (st.mode === 'login' ? 'Served at ' : 'Served locally at ') + location.origin);
  }
  let action = null;
  if (st.signedIn && (network || st.mode === 'login')) {
    action = h('button', { type: 'button', class: 'btn btn-quiet', onClick: signOut }, icon('exit', 16), 'Sign out');
  } else if (st.signedIn) {
    action = h('button', { type: 'button', class: 'btn btn-quiet', onClick: quit }, icon('power', 16), 'Quit');
  }
  const t = currentTheme();
  const themes = h('div', { class: 'theme-switch', role: 'group', 'aria-label': 'Theme' },
    THEMES.map((name) => h('button', {
      type: 'button', 'data-value': name, 'aria-pressed': String(name === t), onClick: () => chooseTheme(name),
    }, name[0].toUpperCase() + name.slice(1))));
  return h('footer', { class: 'footer' },
    h('span', { class: 'foot-name' }, productName() + version), h('span', { class: 'foot-where' }, where),
    h('span', { class: 'foot-fill' }), action, themes);
}

async function signOut() {
  try { await api.logout(); } catch { /* the token is forgotten anyway */ }
  showSignIn('You have signed out.', { info: true });
}

async function quit() {
  const sure = await confirmDialog('Quit Glimmerfold?', 'Anything not exported or saved with “Save scan” will be gone.', 'Quit');
  if (!sure) return;
  try {
    await api.quit();
  } catch (err) {
    if (err instanceof AuthError) { handleError(err); return; }
    if (err && err.status) { handleError(err); return; }
    // a failed connection means the program has already stopped
  }
  showStopped();
}

// ---------------------------------------------------------------- connect screen

function showConnect() {
  stopWatch();
  stopLogPolling();
  st.reportOpen = false;
  st.cur = null;
  st.frame = null;
  closeMenu(false);
  const recent = getRecent();
  const server = h('input', { id: 'cx-server', name: 'server', required: true, maxlength: 260, placeholder: 'vcenter.example.com',
    autocomplete: 'off', spellcheck: 'false', inputmode: 'url' });
  const user = h('input', { id: 'cx-user', name: 'username', required: true, maxlength: 256,
    placeholder: 'administrator@vsphere.local', autocomplete: 'username', spellcheck: 'false' });
  const pass = h('input', { id: 'cx-pass', name: 'password', type: 'password', autocomplete: 'current-password' });
  const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-wide' }, 'Connect and scan');
  const trust = h('div', { class: 'trust-slot' });
  if (recent.length) {
    server.value = recent[0].server;
    user.value = recent[0].username;
  }

  async function run(fingerprint) {
    if (st.connecting) return;
    const creds = { server: server.value.trim(), username: user.value.trim(), password: pass.value, fingerprint: fingerprint || '' };
    st.connecting = true;
    submit.disabled = true;
    mount(trust);
    try {
      await busy('Connecting to ' + creds.server + ' and scanning. Large environments can take a few minutes…',
        () => api.connect(creds), () => { api.cancelScan().catch(() => {}); });
      pass.value = '';
      await rememberConnection(creds.server, creds.username);
      st.info = await api.state();
      await openReport(false);
    } catch (err) {
      const cert = err && err.certificate;
      if (cert && typeof cert === 'object' && typeof cert.fingerprint === 'string' && FINGERPRINT_RE.test(cert.fingerprint)) {
        showTrust(trust, cert, err.message, creds.server, () => { run(cert.fingerprint); });
      } else {
        handleError(err);
      }
    } finally {
      st.connecting = false;
      submit.disabled = false;
    }
  }

  const form = h('form', { class: 'form', onSubmit: (e) => { e.preventDefault(); run(''); } },
    h('label', { for: 'cx-server' }, 'Server'), server,
    h('label', { for: 'cx-user' }, 'Username'), user,
    h('label', { for: 'cx-pass' }, 'Password'), pass,
    h('div', { class: 'form-actions' }, submit));

  const file = h('input', { id: 'cx-file', type: 'file', accept: '.json,application/json', class: 'file-input',
    onChange: () => { const f = file.files && file.files[0]; file.value = ''; if (f) openScanFile(f); } });
  const fileLabel = h('label', { for: 'cx-file', class: 'btn btn-wide file-label' }, icon('upload', 18), 'Open a saved scan (.json)');
  const demoBtn = h('button', { type: 'button', class: 'btn btn-wide', onClick: loadDemo }, icon('report', 18), 'Explore with demo data');

  const recentBlock = recent.length
    ? h('section', { class: 'recent', 'aria-label': 'Recent' }, h('h2', {}, 'Recent'),
      h('ul', {}, recent.map((r) => h('li', {}, h('button', { type: 'button', class: 'recent-item', onClick: () => {
        server.value = r.server;
        user.value = r.username;
        pass.value = '';
        pass.focus();
      } }, icon('server', 16), h('span', { class: 'recent-server' }, r.server), h('span', { class: 'recent-user' }, r.username))))),
      h('p', { class: 'muted small' }, 'Passwords are never stored.'))
    : null;

  mount(root, h('div', { class: 'screen' },
    h('main', { class: 'screen-main' },
      h('div', { class: 'card screen-card connect' },
        brandBlock(),
        h('h1', {}, 'Connect to vCenter or ESXi'),
        h('p', { class: 'lede' }, 'Read-only. Glimmerfold collects inventory and never changes your environment.'),
        trust, form,
        h('div', { class: 'divider' }, h('span', {}, 'or')),
        h('div', { class: 'alt-actions' }, fileLabel, file, pluginCall('connect', appObject()), demoBtn),
        recentBlock)),
    footer()));
  (recent.length ? pass : server).focus();
}

function showTrust(slot, cert, message, server, onTrust) {
  const changed = cert.changed === true;
  const expires = [str(cert.notAfter)];
  if (cert.expired === true) expires.push(' ', pill('(expired)', 'warn'));
  const cancel = h('button', { type: 'button', class: 'btn', onClick: () => mount(slot) }, 'Cancel');
  const trustBtn = h('button', { type: 'button', class: changed ? 'btn btn-danger' : 'btn btn-primary', onClick: () => { mount(slot); onTrust(); } },
    changed ? 'Replace trusted certificate' : 'Trust and connect');
  const network = !!(st.info && st.info.network);
  const row = (k, v, cls) => [h('dt', {}, k), h('dd', { class: cls || null }, v)];
  mount(slot, h('section', { class: 'trust' + (changed ? ' trust-changed' : ''), role: 'alert', 'data-changed': changed ? 'true' : null },
    h('h2', {}, changed ? 'The certificate has changed' : 'Check this certificate'),
    h('p', {}, str(message)),
    h('dl', { class: 'kv' },
      row('SHA-256 fingerprint', str(cert.fingerprint), 'mono fingerprint'),
      row('Subject', str(cert.subject)),
      row('Issuer', str(cert.issuer)),
      row('Expires', expires)),
    h('p', { class: 'small' }, 'Compare the fingerprint with the one your vCenter shows. Trusting pins this exact certificate for ' + server +
      (network ? ', for this connection only.' : '. Glimmerfold remembers it, and any other certificate is refused.')),
    h('div', { class: 'form-actions' }, trustBtn, cancel)));
  (changed ? cancel : trustBtn).focus();
}

async function openScanFile(file) {
  if (file.size > MAX_SCAN_FILE) {
    toast('That file is larger than 2 GB.');
    return;
  }
  try {
    await busy('Opening ' + file.name + '…', async () => {
      await api.importScan(file);
      st.info = await api.state();
      await openReport(false);
    });
  } catch (err) {
    handleError(err);
  }
}

async function loadDemo() {
  try {
    await busy('Loading demo data…', async () => {
      await api.demo();
      st.info = await api.state();
      await openReport(false);
    });
  } catch (err) {
    handleError(err);
  }
}

// ---------------------------------------------------------------- the report and its frame

async function openReport(keepRoute) {
  const [overview, views] = await Promise.all([api.overview(), api.views()]);
  st.overview = overview;
  st.views = Array.isArray(views) ? views : [];
  clearCache();
  st.openGroups.clear();
  st.navQuery = '';
  st.dashCluster = '';
  st.reportOpen = true;
  if (!keepRoute || parseRoute(location.hash).page === 'overview') {
    history.replaceState(history.state, '', location.pathname + location.search + '#/overview');
  }
  drawFrame();
  showRoute();
  startWatch();
}

function drawFrame() {
  closeMenu(false);
  const filter = h('input', { id: 'row-filter', type: 'search', class: 'filter-input', autocomplete: 'off', spellcheck: 'false',
    'aria-label': 'Filter rows', placeholder: 'Open a view to filter its rows', disabled: true, onInput: onFilterInput });
  const navSearch = h('input', { type: 'search', class: 'nav-search', placeholder: 'Find a view…', 'aria-label': 'Find a view',
    autocomplete: 'off', spellcheck: 'false', onInput: () => { st.navQuery = navSearch.value; drawNav(); } });
  const navList = h('div', { class: 'nav-list' });
  const navFoot = h('div', { class: 'nav-foot' });
  const actions = h('div', { class: 'top-actions' });
  const main = h('main', { id: 'main', class: 'main', tabindex: '-1' });
  const frameNode = h('div', { class: 'frame' },
    h('button', { type: 'button', class: 'skip', onClick: () => main.focus() }, 'Skip to the page'),
    h('header', { class: 'topbar' },
      h('button', { type: 'button', class: 'icon-btn nav-toggle', 'aria-label': 'Views', 'aria-expanded': 'false',
        onClick: () => toggleNav() }, icon('table')),
      h('a', { href: '#/overview', class: 'brand', 'aria-label': 'Glimmerfold overview' }, icon('logo', 22), h('span', { class: 'brand-name' }, PRODUCT)),
      h('div', { class: 'filter' }, icon('search', 17), filter),
      actions),
    h('div', { class: 'frame-body' },
      h('nav', { class: 'sidebar', 'aria-label': 'Views' },
        h('div', { class: 'nav-search-wrap' }, icon('search', 16), navSearch), navList, navFoot),
      h('div', { class: 'main-col' }, main, footer())),
    h('button', { type: 'button', class: 'to-top', hidden: true, 'aria-label': 'Back to top', title: 'Back to top', onClick: toTop }, icon('top')));
  st.frame = { node: frameNode, filter, navSearch, navList, navFoot, actions, main, toTop: frameNode.querySelector('.to-top') };
  main.addEventListener('scroll', onScroll, { passive: true });
  mount(root, frameNode);
  drawActions();
  drawNav();
}

function toggleNav(open) {
  const f = st.frame;
  if (!f) return;
  const on = open === undefined ? !f.node.classList.contains('nav-open') : open;
  f.node.classList.toggle('nav-open', on);
  f.node.querySelector('.nav-toggle').setAttribute('aria-expanded', String(on));
}

function isLive() {
  return !!(st.info && st.info.live);
}

function serverName() {
  return (st.info && st.info.source && str(st.info.source.server)) || (st.overview && str(st.overview.server)) || '';
}

function drawActions() {
  const f = st.frame;
  if (!f) return;
  const acts = pluginActions();
  const byKey = new Map(acts.map((a) => [a.key, a]));
  const nodes = [];
  if (isLive()) {
    const t = 'Refresh: scan ' + serverName() + ' again';
    nodes.push(h('button', { type: 'button', class: 'icon-btn', title: t, 'aria-label': t, onClick: doRefresh }, icon('refresh')));
  }
  for (const a of acts) if (a.node && !PLACEHOLDERS.some((p) => p.key === a.key)) nodes.push(a.node);
  for (const p of PLACEHOLDERS.filter((x) => x.place === 'top')) {
    const a = byKey.get(p.key);
    if (a && a.node) nodes.push(a.node);
    else if (!a) nodes.push(h('button', { type: 'button', class: 'btn btn-quiet top-placeholder', title: p.title, 'aria-label': p.label, onClick: () => placeholderDialog(p) },
      icon(p.icon, 18), h('span', { class: 'btn-text' }, p.label)));
  }
  const exportMain = h('button', { type: 'button', class: 'btn btn-primary split-main', title: 'Every view, one sheet each', 'aria-label': 'Export to Excel', onClick: downloadXlsx },
    icon('download', 18), h('span', { class: 'btn-text' }, 'Export to Excel'));
  const exportMenu = menuButton({ iconName: 'caret', ariaLabel: 'More ways to export', title: 'More ways to export',
    cls: 'btn btn-primary split-caret', build: exportItems });
  nodes.push(h('div', { class: 'split' }, exportMain, exportMenu));
  nodes.push(menuButton({ iconName: 'more', ariaLabel: 'More', title: 'More', cls: 'icon-btn', build: moreItems }));
  mount(f.actions, nodes);
}

function menuItemsFor(place) {
  const acts = pluginActions();
  const out = [];
  for (const a of acts) {
    if (a.place === place && !PLACEHOLDERS.some((p) => p.key === a.key)) out.push(actionItem(a));
  }
  for (const p of PLACEHOLDERS.filter((x) => x.place === place)) {
    const a = acts.find((x) => x.key === p.key);
    if (a) { if (a.place === place) out.push(actionItem(a)); } else out.push({ label: p.label, sub: p.sub, icon: p.icon, pro: true, run: () => placeholderDialog(p) });
  }
  return out;
}

function actionItem(a) {
  return { label: str(a.label), sub: a.sub ? str(a.sub) : '', icon: a.icon, run: () => { try { a.run(); } catch (err) { handleError(err); } } };
}

function exportItems() {
  const items = [{ header: 'Take it with you' },
    { label: 'Excel workbook', sub: 'Every view, one sheet each (.xlsx)', icon: 'table', run: downloadXlsx }];
  const r = st.route;
  const sum = r.page === 'view' ? viewSummary(r.id) : null;
  if (sum && sum.collected) {
    items.push({ label: 'CSV of this view', sub: 'Every row of ' + sum.label, icon: 'download', run: () => downloadFile('api/export/csv/' + encodeURIComponent(sum.id)) });
  }
  items.push(...menuItemsFor('export'));
  items.push({ separator: true });
  items.push({ label: 'Save scan', sub: 'A .json file to open in Glimmerfold later', icon: 'save', run: () => downloadFile('api/export/json') });
  return items;
}

function moreItems() {
  const items = [];
  if (isLive()) items.push({ label: 'Refresh', sub: 'Scan ' + serverName() + ' again', icon: 'refresh', run: doRefresh });
  const scans = menuItemsFor('more');
  if (scans.length) items.push({ header: 'Scans' }, ...scans);
  items.push({ separator: true });
  const network = !!(st.info && st.info.network);
  items.push({
    label: isLive() ? 'Disconnect' : 'Close scan',
    sub: network ? 'Back to the connect screen, for everyone signed in' : 'Back to the connect screen. Quit is in the footer.',
    icon: 'exit', run: closeScan,
  });
  return items;
}

async function downloadFile(path) {
  try {
    return await api.download(path);
  } catch (err) {
    handleError(err);
    return '';
  }
}

async function downloadXlsx() {
  if (st.xlsxRunning) return;
  st.xlsxRunning = true;
  try {
    await downloadFile('api/export/xlsx');
  } finally {
    st.xlsxRunning = false;
  }
}

async function doRefresh() {
  const server = serverName();
  try {
    await busy('Rescanning ' + server + '…', () => api.refresh(), () => { api.cancelScan().catch(() => {}); });
    st.info = await api.state();
    await openReport(false);
  } catch (err) {
    if (!(err instanceof AuthError)) {
      try {
        st.info = await api.state();
        if (!st.info.live) { drawActions(); drawNavFoot(); }
      } catch { /* the error below says enough */ }
    }
    handleError(err);
  }
}

async function closeScan() {
  const live = isLive();
  const sure = await confirmDialog(live ? 'Disconnect from vCenter?' : 'Close this scan?',
    'Anything not exported or saved with “Save scan” will be gone.', live ? 'Disconnect' : 'Close scan');
  if (!sure) return;
  try {
    await api.disconnect();
    st.info = await api.state();
    showConnect();
  } catch (err) {
    handleError(err);
  }
}

// ---------------------------------------------------------------- sidebar

function navGroups() {
  const names = [];
  const add = (n) => { if (typeof n === 'string' && n && n !== OWN_GROUP && !names.includes(n)) names.push(n); };
  for (const p of registered()) if (Array.isArray(p.groups)) p.groups.forEach(add);
  GROUPS.forEach(add);
  st.views.forEach((v) => add(v.group));
  const groups = names.map((name) => ({
    name,
    entries: st.views.filter((v) => v.group === name).map((v) => ({ key: 'view:' + v.id, label: str(v.label), tab: str(v.tab), href: '#/view/' + v.id, page: 'view', id: v.id })),
  }));
  groups.push({ name: OWN_GROUP, entries: [
    { key: 'logs', label: 'Live log', tab: 'log', href: '#/logs', page: 'logs' },
    { key: 'support', label: 'Help & feedback', tab: 'support', href: '#/support', page: 'support' },
  ] });
  return groups;
}

function isShown(entry) {
  const r = st.route;
  return entry.page === r.page && (entry.page !== 'view' || entry.id === r.id);
}

function drawNav() {
  const f = st.frame;
  if (!f) return;
  const focused = document.activeElement && f.navList.contains(document.activeElement) ? document.activeElement.dataset.key : '';
  const q = st.navQuery.trim().toLowerCase();
  const blocks = [];
  let any = false;
  blocks.push(h('a', { href: '#/overview', class: 'nav-item nav-overview', 'data-key': 'overview',
    'aria-current': st.route.page === 'overview' ? 'page' : null }, icon('home', 17), h('span', { class: 'nav-label' }, 'Overview')));
  for (const g of navGroups()) {
    const entries = q ? g.entries.filter((e) => e.label.toLowerCase().includes(q) || e.tab.toLowerCase().includes(q)) : g.entries;
    if (!entries.length) continue;
    any = true;
    // The group of the page shown joins openGroups on every change of page,
    // so the user can still fold it away.
    const open = st.openGroups.has(g.name) || q !== '';
    const listId = 'nav-' + g.name.replace(/[^A-Za-z0-9]+/g, '-').toLowerCase();
    blocks.push(h('div', { class: 'nav-group' + (open ? ' open' : '') },
      h('button', { type: 'button', class: 'nav-group-btn', 'aria-expanded': String(open), 'aria-controls': listId, 'data-key': 'group:' + g.name,
        onClick: () => {
          if (open) st.openGroups.delete(g.name); else st.openGroups.add(g.name);
          drawNav();
        } }, icon('chevron', 15), h('span', { class: 'nav-group-name' }, g.name), h('span', { class: 'nav-count' }, String(entries.length))),
      open ? h('ul', { id: listId, class: 'nav-entries' }, entries.map((e) => h('li', {},
        h('a', { href: e.href, class: 'nav-item', 'data-key': e.key, 'aria-current': isShown(e) ? 'page' : null,
          onClick: () => { if (narrow.matches) toggleNav(false); } },
        h('span', { class: 'nav-label' }, e.label), h('span', { class: 'nav-tab' }, e.tab))))) : null));
  }
  if (!any && q) blocks.push(h('p', { class: 'nav-empty' }, 'No views match.'));
  mount(f.navList, blocks);
  if (focused) {
    const again = f.navList.querySelector(`[data-key="${CSS.escape(focused)}"]`);
    if (again) again.focus();
  }
  drawNavFoot();
}

function drawNavFoot() {
  const f = st.frame;
  if (!f) return;
  const info = st.info || {};
  const src = info.source || {};
  const kind = str(src.kind);
  const pending = Array.isArray(info.pending) && info.pending.length > 0;
  const live = kind === 'live';
  mount(f.navFoot,
    pending ? h('div', { class: 'pending-chip', title: 'Large datastores can take several minutes. Everything else is ready.' },
      spinner(), h('span', {}, 'Listing datastore files…')) : null,
    h('div', { class: 'source-box', title: str(src.fullName) },
      h('span', { class: 'dot ' + (live && info.live ? 'dot-ok' : 'dot-info'), 'aria-hidden': 'true' }),
      h('div', { class: 'source-text' },
        h('div', { class: 'source-server' }, str(src.server) || serverName()),
        h('div', { class: 'source-kind' }, (KIND_LABEL.get(kind) || kind) + ' · ' + str(st.overview && st.overview.collectedAt)),
        kind !== 'live' && kind !== 'demo' ? h('div', { class: 'source-kind' }, 'Ages as of this scan') : null)));
}

// ---------------------------------------------------------------- routes and pages

function parseRoute(hash) {
  if (hash === '#/logs') return { page: 'logs' };
  if (hash === '#/support') return { page: 'support' };
  const m = /^#\/view\/([a-z0-9-]+)$/.exec(hash);
  if (m) return { page: 'view', id: m[1] };
  return { page: 'overview' };
}

// Shows the view with that identifier, or the overview for none.
export function go(id) {
  const target = id ? '#/view/' + id : '#/overview';
  if (location.hash === target) showRoute();
  else location.hash = target;
}

window.addEventListener('hashchange', () => {
  if (api.linkInAddress()) {
    start();
    return;
  }
  if (st.signedIn && st.reportOpen && st.frame) showRoute();
});

function showRoute() {
  const f = st.frame;
  if (!f) return;
  const r = parseRoute(location.hash);
  st.route = r;
  st.pageSeq++;
  stopLogPolling();
  closeMenu(false);
  f.main.scrollTop = 0;
  window.scrollTo(0, 0);
  st.cur = null;
  clearTimeout(filterTimer);
  f.filter.value = '';
  if (r.page === 'view') {
    const sum = viewSummary(r.id);
    if (sum) st.openGroups.add(str(sum.group));
  } else if (r.page === 'logs' || r.page === 'support') {
    st.openGroups.add(OWN_GROUP);
  }
  const onView = r.page === 'view' && !!viewSummary(r.id);
  const onLog = r.page === 'logs' && st.mode !== 'login' && !(st.info && st.info.network);
  f.filter.disabled = !(onView || onLog);
  f.filter.placeholder = onView ? 'Filter rows in this view — VM, host, datastore, IP…' : onLog ? 'Filter log lines…' : 'Open a view to filter its rows';
  f.filter.parentElement.classList.toggle('filter-off', f.filter.disabled);
  updateToTop();
  drawNav();
  if (r.page === 'logs') showLog(f.main);
  else if (r.page === 'support') showSupport(f.main);
  else if (r.page === 'view') showView(r.id, f.main);
  else showOverview(f.main);
}

let filterTimer = 0;

function onFilterInput() {
  const f = st.frame;
  if (!f) return;
  if (st.route.page === 'logs') {
    drawLogRows();
    return;
  }
  clearTimeout(filterTimer);
  filterTimer = setTimeout(() => applyFilter(f.filter.value), FILTER_DELAY_MS);
}

function onScroll() {
  updateToTop();
}
window.addEventListener('scroll', onScroll, { passive: true });

function updateToTop() {
  const f = st.frame;
  if (!f) return;
  const wrap = st.cur && st.cur.els ? st.cur.els.wrap : null;
  const far = window.scrollY >= TOP_AFTER_PX || f.main.scrollTop >= TOP_AFTER_PX || (wrap && wrap.scrollTop >= TOP_AFTER_PX);
  f.toTop.hidden = !far;
}

function toTop() {
  const f = st.frame;
  if (!f) return;
  const behavior = smooth();
  window.scrollTo({ top: 0, behavior });
  f.main.scrollTo({ top: 0, behavior });
  if (st.cur && st.cur.els) st.cur.els.wrap.scrollTo({ top: 0, behavior });
}

function pageHead(group, title, lede, extra) {
  return h('header', { class: 'page-head' },
    h('div', { class: 'page-head-text' }, group ? h('div', { class: 'eyebrow' }, group) : null, title, lede ? h('p', { class: 'lede' }, lede) : null),
    extra || null);
}

// ---------------------------------------------------------------- background watch of pending views

function stopWatch() {
  if (st.watch) clearInterval(st.watch.timer);
  st.watch = null;
}

function startWatch() {
  stopWatch();
  const pending = st.info && Array.isArray(st.info.pending) ? st.info.pending.slice() : [];
  if (!pending.length) return;
  const w = { timer: 0, out: false, failures: 0, until: 0, pending };
  w.timer = setInterval(() => watchTick(w), PENDING_POLL_MS);
  st.watch = w;
}

async function watchTick(w) {
  if (w.out || st.watch !== w || Date.now() < w.until) return;
  w.out = true;
  try {
    const info = await api.state();
    if (st.watch !== w) return;
    w.failures = 0;
    st.info = info;
    if (!info.loaded) {
      stopWatch();
      showConnect();
      return;
    }
    if (Array.isArray(info.pending) && info.pending.length) return;
    stopWatch();
    const [overview, views] = await Promise.all([api.overview(), api.views()]);
    st.overview = overview;
    st.views = Array.isArray(views) ? views : [];
    clearCache();
    const r = st.route;
    if (r.page === 'overview' || (r.page === 'view' && (w.pending.includes(r.id) || r.id === 'health'))) showRoute();
    else drawNav();
    const was = st.views.filter((v) => w.pending.includes(v.id));
    if (was.some((v) => !v.collected)) toast('Datastore files could not be listed. Open Datastore files to see why.');
    else if (was.some((v) => v.partial)) toast('Datastore files are ready, but some datastores could not be listed. Open Datastore files to see which.');
    else toast('Datastore files are ready. See Datastore files and Orphaned files.');
  } catch (err) {
    if (st.watch !== w && !(err instanceof AuthError)) return;
    if (err && err.status === 409) {
      stopWatch();
      showConnect();
      return;
    }
    w.failures++;
    if (err instanceof AuthError || w.failures >= PENDING_TRIES) {
      stopWatch();
      handleError(err);
      return;
    }
    w.until = Date.now() + PENDING_POLL_MS * 2 ** w.failures;
  } finally {
    w.out = false;
  }
}

// ---------------------------------------------------------------- overview

function showOverview(main) {
  const ov = st.overview;
  if (!ov) return;
  const server = str(ov.server) || serverName();
  const kpis = Array.isArray(ov.kpis) ? ov.kpis : [];
  mount(main, h('div', { class: 'page overview' },
    pageHead(null, h('h1', {}, 'Overview'), 'What is in ' + server + ', and what needs a look. Click any panel, bar or finding to jump to the rows behind it.'),
    pluginCall('overviewTop', appObject()),
    h('div', { class: 'kpis' }, kpis.map(kpiTile)),
    capacitySection(ov),
    h('section', { class: 'ov-section', 'aria-labelledby': 'ov-health' }, h('h2', { id: 'ov-health' }, 'Inventory health'),
      h('div', { class: 'panels' }, attentionPanel(ov), findingAreasPanel(ov))),
    h('div', { class: 'panels' }, datastoresPanel(ov), snapshotPanel(ov)),
    h('div', { class: 'panels' }, guestPanel(ov), toolsPanel(ov)),
    tasksSection()));
}

function kpiTile(k) {
  const parts = Array.isArray(k.parts) ? k.parts : [];
  return h('button', { type: 'button', class: 'kpi', onClick: () => go(str(k.view)) },
    h('span', { class: 'kpi-label' }, str(k.label)),
    h('span', { class: 'kpi-value' }, str(k.value)),
    h('span', { class: 'kpi-sub' }, str(k.sub)),
    parts.length ? [splitBar(parts, false), legend(parts)] : null);
}

function splitBar(parts, tall) {
  const total = parts.reduce((a, p) => a + (Number(p.n) || 0), 0);
  const bar = h('span', { class: 'splitbar' + (tall ? ' splitbar-tall' : ''), role: 'img',
    'aria-label': parts.map((p) => `${p.n} ${str(p.label)}`).join(', ') });
  if (total <= 0) return bar;
  for (const p of parts) {
    const n = Number(p.n) || 0;
    if (n <= 0) continue;
    const share = n / total;
    const seg = h('span', { class: 'seg tone-' + chartTone(p.tone), title: `${fmt(n)} ${str(p.label)}` },
      tall && share >= 0.12 ? Math.round(share * 100) + '%' : null);
    styled(seg, { 'flex-grow': String(n) });
    bar.appendChild(seg);
  }
  return bar;
}

function legend(parts) {
  return h('span', { class: 'legend' }, parts.map((p) => h('span', { class: 'legend-item' },
    h('span', { class: 'swatch tone-' + chartTone(p.tone), 'aria-hidden': 'true' }), str(p.label) + ' ', h('b', {}, fmt(Number(p.n) || 0)))));
}

function panel(title, { note, link, cls } = {}, ...body) {
  const id = 'p-' + title.replace(/[^A-Za-z]+/g, '-').toLowerCase();
  let linkNode = null;
  if (link && viewSummary(link.view)) {
    linkNode = h('a', { href: '#/view/' + link.view, class: 'panel-link' }, link.text + ' →');
  }
  return h('section', { class: 'panel' + (cls ? ' ' + cls : ''), 'aria-labelledby': id },
    h('div', { class: 'panel-head' }, h('h3', { id }, title), note ? h('span', { class: 'panel-note' }, note) : null, linkNode),
    body);
}

function capacitySection(ov) {
  const clusters = Array.isArray(ov.clusters) ? ov.clusters : [];
  const names = clusters.map((c) => str(c.name));
  const pick = names.includes(st.dashCluster) ? st.dashCluster : '';
  let picker = null;
  if (clusters.length >= 2 && clusters.length <= CLUSTER_CHIPS_MAX) {
    picker = h('div', { class: 'chips', role: 'group', 'aria-label': 'Cluster' },
      [['', 'All clusters'], ...names.map((n) => [n, n])].map(([value, label]) => h('button', {
        type: 'button', class: 'chip', 'aria-pressed': String(value === pick),
        onClick: () => { st.dashCluster = value; redrawOverview('chip:' + value); }, 'data-key': 'chip:' + value,
      }, label)));
  } else if (clusters.length > CLUSTER_CHIPS_MAX) {
    // Too many clusters for a row of chips: the same choice as a list.
    const select = h('select', { class: 'cluster-select', 'aria-label': 'Cluster', 'data-key': 'cluster-select',
      onChange: () => { st.dashCluster = select.selectedIndex > 0 ? names[select.selectedIndex - 1] : ''; redrawOverview('cluster-select'); } },
    h('option', {}, 'All clusters'), names.map((n) => h('option', {}, n)));
    select.selectedIndex = pick ? names.indexOf(pick) + 1 : 0;
    picker = select;
  }
  const shown = pick ? clusters.filter((c) => str(c.name) === pick) : clusters;
  const hosts = (ov.dashboard && Array.isArray(ov.dashboard.hostLoad) ? ov.dashboard.hostLoad : []).filter((hl) => !pick || str(hl.cluster) === pick);
  const capacity = panel('Cluster capacity', { note: '% used', cls: 'panel-wide' },
    shown.length
      ? h('div', { class: 'clusters' }, shown.slice(0, CLUSTERS_SHOWN).map((c) => h('div', { class: 'cluster' },
        h('div', { class: 'cluster-head' }, h('span', { class: 'cluster-name' }, str(c.name)), h('span', { class: 'cluster-meta' }, str(c.meta))),
        h('div', { class: 'gauges' }, gauge(c.name, 'CPU', c.cpu), gauge(c.name, 'Memory', c.memory), gauge(c.name, 'Storage', c.storage)))))
      : h('p', { class: 'empty' }, 'No clusters in this scan.'),
    shown.length > CLUSTERS_SHOWN
      ? h('p', { class: 'panel-key' }, `Showing the first ${fmt(CLUSTERS_SHOWN)} of ${plural(shown.length, 'cluster', 'clusters')}; pick one above to see its own, or open `,
        h('a', { href: '#/view/clusters' }, 'Clusters'), ' for all of them.')
      : null,
    h('div', { class: 'legend gauge-legend' },
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-ok' }), 'Under ' + GAUGE_WATCH + '%'),
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-warn' }), GAUGE_WATCH + '–' + (GAUGE_ACT - 1) + '% · watch'),
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-crit' }), GAUGE_ACT + '%+ · act')));
  const load = panel('Host load', { link: { text: 'ESXi hosts', view: 'hosts' } },
    hosts.length ? h('div', { class: 'heat' }, hosts.slice(0, HOSTS_SHOWN).map(heatTile)) : h('p', { class: 'empty' }, 'No hosts in this scan.'),
    hosts.length > HOSTS_SHOWN
      ? h('p', { class: 'panel-key' }, `Showing the first ${fmt(HOSTS_SHOWN)} of ${plural(hosts.length, 'host', 'hosts')}` +
        (clusters.length >= 2 && !pick ? '; pick a cluster to see its hosts.' : '.'))
      : null,
    h('p', { class: 'panel-key' }, 'Top: CPU · bottom: memory, % used. Deep teal: ' + GAUGE_WATCH + '% or more'));
  return h('section', { class: 'ov-section', 'aria-labelledby': 'ov-capacity' },
    h('div', { class: 'section-head' }, h('h2', { id: 'ov-capacity' }, 'Capacity'), picker),
    h('div', { class: 'panels' }, capacity, load));
}

function redrawOverview(focusKey) {
  const f = st.frame;
  if (!f || st.route.page !== 'overview') return;
  const y = f.main.scrollTop;
  const wy = window.scrollY;
  showOverview(f.main);
  f.main.scrollTop = y;
  window.scrollTo(0, wy);
  const again = focusKey && f.main.querySelector(`[data-key="${CSS.escape(focusKey)}"]`);
  if (again) again.focus({ preventScroll: true });
}

const clamp = (v) => Math.max(0, Math.min(100, Number(v) || 0));

function gaugeTone(v) {
  return v >= GAUGE_ACT ? 'crit' : v >= GAUGE_WATCH ? 'warn' : 'ok';
}

// A half circle for a percentage, with ticks at the watch and act marks.
function gauge(cluster, label, value) {
  const v = clamp(value);
  const tone = gaugeTone(v);
  const word = tone === 'crit' ? 'Act' : tone === 'warn' ? 'Watch' : '';
  const cx = 60; const cy = 58; const r = 46;
  const at = (pct, radius) => {
    const a = Math.PI * (1 - pct / 100);
    return [cx + radius * Math.cos(a), cy - radius * Math.sin(a)];
  };
  const [ex, ey] = at(v, r);
  const p = (n) => n.toFixed(2);
  const tick = (pct) => { const [x1, y1] = at(pct, r - 9); const [x2, y2] = at(pct, r + 7); return `M${p(x1)} ${p(y1)}L${p(x2)} ${p(y2)}`; };
  const title = `${str(cluster)} ${label}: ${v}% used (${word || 'OK'})`;
  return h('div', { class: 'gauge' },
    s('svg', { viewBox: '0 0 120 66', width: '120', height: '66', role: 'img', 'aria-label': title, class: 'gauge-svg' },
      s('title', {}, title),
      s('path', { d: `M${cx - r} ${cy}A${r} ${r} 0 0 1 ${cx + r} ${cy}`, class: 'gauge-track', fill: 'none', 'stroke-width': '10', 'stroke-linecap': 'round' }),
      v > 0 ? s('path', { d: `M${cx - r} ${cy}A${r} ${r} 0 0 1 ${p(ex)} ${p(ey)}`, class: 'gauge-value tone-' + tone, fill: 'none', 'stroke-width': '10', 'stroke-linecap': 'round' }) : null,
      s('path', { d: tick(GAUGE_WATCH) + tick(GAUGE_ACT), class: 'gauge-tick', fill: 'none', 'stroke-width': '2' }),
      s('text', { x: cx, y: cy - 6, 'text-anchor': 'middle', class: 'gauge-text' }, v + '%')),
    h('div', { class: 'gauge-label' }, label, word ? h('span', { class: 'gauge-word tone-text-' + tone }, word) : null));
}

function heatShade(node, value) {
  const v = clamp(value);
  const mix = v < GAUGE_WATCH ? 8 + Math.round((v / 75) * 54) : 92 + Math.round(((v - 75) / 25) * 8);
  styled(node, { background: `color-mix(in srgb, var(--chart-neutral) ${mix}%, var(--surface))` });
  if (v >= GAUGE_WATCH) node.classList.add('heat-strong');
  return node;
}

function heatTile(hl) {
  const name = str(hl.name);
  const short = name.split('.')[0];
  const up = hl.up === true;
  const cpu = up ? clamp(hl.cpu) + '%' : '—';
  const mem = up ? clamp(hl.memory) + '%' : '—';
  const tile = h('div', { class: 'heat-tile' + (up ? '' : ' heat-down'), title: `${name}: CPU ${cpu}, memory ${mem}` },
    h('span', { class: 'heat-name' }, short));
  const top = h('span', { class: 'heat-cell' }, cpu);
  const bottom = h('span', { class: 'heat-cell' }, mem);
  if (up) { heatShade(top, hl.cpu); heatShade(bottom, hl.memory); }
  tile.append(top, bottom);
  return tile;
}

function attentionPanel(ov) {
  const list = Array.isArray(ov.attention) ? ov.attention : [];
  const n = Number(ov.findings) || 0;
  return panel('Needs attention', { note: plural(n, 'finding', 'findings') + ' · worst first', cls: 'panel-attention' },
    list.length
      ? h('ul', { class: 'attention' }, list.map((a) => {
        const sum = viewSummary(str(a.view));
        return h('li', {}, h('button', { type: 'button', class: 'attention-item', onClick: () => go(str(a.view)) },
          h('span', { class: 'sev sev-' + (SEVERITY_WORD.has(a.severity) ? a.severity : 'muted'), 'aria-hidden': 'true' }),
          h('span', { class: 'attention-text' },
            h('span', { class: 'sr-only' }, SEVERITY_WORD.get(a.severity) || 'Info: '),
            h('span', { class: 'attention-title' }, str(a.title)),
            h('span', { class: 'attention-sub' }, str(a.sub))),
          h('span', { class: 'attention-view' }, (sum ? str(sum.label) : str(a.view)) + ' →')));
      }))
      : h('p', { class: 'empty' }, 'No findings. Everything Glimmerfold checks looks healthy.'));
}

// Bars relative to the largest value, or to 100 for percentage bars.
function bars(list, percent) {
  const max = percent ? 100 : Math.max(1, ...list.map((b) => Number(b.value) || 0));
  return h('ul', { class: 'bars' }, list.map((b) => {
    const v = Number(b.value) || 0;
    const width = Math.max(1, Math.min(100, (v / max) * 100));
    const shown = percent && b.note ? str(b.note) : fmt(v);
    const title = [str(b.label), percent ? v + '% used' : fmt(v), str(b.note)].filter(Boolean).join(' · ');
    const fill = styled(h('span', { class: 'bar-fill tone-' + chartTone(b.tone) }), { width: width + '%' });
    const inner = [h('span', { class: 'bar-label' }, str(b.label)), h('span', { class: 'bar-track' }, fill), h('span', { class: 'bar-value' }, shown)];
    const view = str(b.view);
    return h('li', {}, view
      ? h('button', { type: 'button', class: 'bar', title, onClick: () => go(view) }, inner)
      : h('div', { class: 'bar', title }, inner));
  }));
}

function dash(ov, key) {
  return ov.dashboard && Array.isArray(ov.dashboard[key]) ? ov.dashboard[key] : [];
}

function findingAreasPanel(ov) {
  const list = dash(ov, 'findingAreas');
  return panel('Findings by area', { link: { text: 'Health checks', view: 'health' } },
    list.length ? bars(list, false) : h('p', { class: 'empty' }, 'No findings.'));
}

function datastoresPanel(ov) {
  const list = dash(ov, 'datastores');
  return panel('Fullest datastores', { link: { text: 'Datastores', view: 'datastores' } },
    list.length ? [bars(list, true), h('div', { class: 'legend' },
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-ok' }), 'OK'),
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-warn' }), '10–15% free'),
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-crit' }), 'Under 10% free'))]
      : h('p', { class: 'empty' }, 'No datastores in this scan.'));
}

function snapshotPanel(ov) {
  const list = dash(ov, 'snapshotAge');
  const max = Math.max(1, ...list.map((b) => Number(b.value) || 0));
  return panel('Snapshot age', { link: { text: 'Snapshots', view: 'snapshots' } },
    h('div', { class: 'columns' }, list.map((b) => {
      const v = Number(b.value) || 0;
      const col = styled(h('span', { class: 'col-fill tone-' + chartTone(b.tone) }), { height: Math.max(v > 0 ? 3 : 0, (v / max) * 100) + '%' });
      return h('button', { type: 'button', class: 'col', title: `${str(b.label)}: ${plural(v, 'snapshot', 'snapshots')}`, onClick: () => go(str(b.view) || 'snapshots') },
        h('span', { class: 'col-value' }, fmt(v)), h('span', { class: 'col-track' }, col), h('span', { class: 'col-label' }, str(b.label)));
    })),
    h('div', { class: 'legend' }, h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-crit' }), 'Older than 30 days: consolidate or delete')));
}

function guestPanel(ov) {
  const list = dash(ov, 'guestOs');
  return panel('Guest operating systems', { link: { text: 'Virtual machines', view: 'vms' } },
    list.length ? bars(list, false) : h('p', { class: 'empty' }, 'No VMs in this scan.'));
}

function toolsPanel(ov) {
  const parts = dash(ov, 'tools');
  const total = parts.reduce((a, p) => a + (Number(p.n) || 0), 0);
  return panel('VMware Tools', { link: { text: 'VMware Tools', view: 'tools' } },
    total > 0 ? [splitBar(parts, true), legend(parts)] : h('p', { class: 'empty' }, 'No VMs in this scan.'));
}

function tasksSection() {
  return h('section', { class: 'ov-section', 'aria-labelledby': 'ov-tasks' }, h('h2', { id: 'ov-tasks' }, 'Start from a task'),
    h('div', { class: 'tasks' }, TASKS.map((t) => h('div', { class: 'task' },
      h('h3', {}, t.title), h('p', {}, t.text),
      h('div', { class: 'task-links' }, t.views.map(viewSummary).filter(Boolean).map((v) =>
        h('a', { href: '#/view/' + v.id, class: 'task-link' }, str(v.label))))))));
}

// ---------------------------------------------------------------- view cache

function clearCache() {
  st.cache.clear();
  st.cacheGen++;
}

function cacheGet(id) {
  const v = st.cache.get(id);
  if (v) {
    st.cache.delete(id);
    st.cache.set(id, v);
  }
  return v;
}

function cachePut(id, entry) {
  st.cache.delete(id);
  st.cache.set(id, entry);
  let cells = 0;
  for (const e of st.cache.values()) cells += e.cells;
  for (const [key, e] of st.cache) {
    if (st.cache.size <= CACHE_VIEWS && cells <= CACHE_CELLS) break;
    if (key === id) continue;
    st.cache.delete(key);
    cells -= e.cells;
  }
}

// A view as served, with the lead column expanded, a search text per row and
// room for sort orders and row details.
function prepareView(v) {
  const columns = Array.isArray(v.columns) ? v.columns.map(str) : [];
  const raw = Array.isArray(v.rows) ? v.rows : [];
  const lead = v.lead && typeof v.lead === 'object' ? v.lead : null;
  let header = columns;
  let rows = new Array(raw.length);
  const first = new Array(raw.length); // each row's own first cell, for the detail heading
  for (let i = 0; i < raw.length; i++) {
    const cells = raw[i] && Array.isArray(raw[i].cells) ? raw[i].cells : [];
    rows[i] = cells;
    first[i] = cells[0];
  }
  if (lead) {
    header = [str(lead.column), ...columns];
    const starts = Array.isArray(lead.starts) ? lead.starts : [];
    const values = Array.isArray(lead.values) ? lead.values : [];
    const empty = { t: '' };
    let k = -1;
    for (let i = 0; i < rows.length; i++) {
      while (k + 1 < starts.length && starts[k + 1] <= i) k++;
      const cell = k >= 0 && k < values.length ? values[k] : empty;
      rows[i] = [cell, ...rows[i]];
    }
  }
  return {
    id: str(v.id), group: str(v.group), label: str(v.label), tab: str(v.tab), description: str(v.description),
    collected: v.collected !== false, note: str(v.note), partial: str(v.partial), rev: v.rev,
    header, rows, first, search: new Array(rows.length), searched: 0, widths: columnWidths(header, rows),
    cells: rows.length * Math.max(1, header.length),
    ranks: new Map(), orders: new Map(), details: new Map(), identity: null,
  };
}

// Each row's search text: its cell texts, lower-cased, joined with U+0001.
// Made in slices after the view is drawn, so the first rows appear at once;
// a filter before the last slice finishes the rest itself.
function searchSlice(entry, upTo) {
  const { rows, search } = entry;
  const end = Math.min(upTo, rows.length);
  for (let i = entry.searched; i < end; i++) {
    const cells = rows[i];
    let text = '';
    for (let c = 0; c < cells.length; c++) {
      if (c) text += '\u0001';
      text += cells[c] ? str(cells[c].t) : '';
    }
    search[i] = text.toLowerCase();
  }
  entry.searched = Math.max(entry.searched, end);
}

const idle = window.requestIdleCallback ? (fn) => requestIdleCallback(fn, { timeout: 500 }) : (fn) => setTimeout(fn, 0);
const BACKGROUND_RANKS_FROM = 5000;

// After a view is drawn: its search texts, then (for large views) each
// column's sort ranks, one task at a time while the page is idle.
function prepareInBackground(entry) {
  if (entry.background) return;
  entry.background = true;
  let col = 0;
  const step = () => {
    if (!st.cache.has(entry.id) && !(st.cur && st.cur.entry === entry)) return; // dropped meanwhile
    if (entry.searched < entry.rows.length) {
      searchSlice(entry, entry.searched + 20000);
    } else if (entry.rows.length >= BACKGROUND_RANKS_FROM && col < entry.header.length) {
      columnRanks(entry, col++);
    } else {
      return;
    }
    idle(step);
  };
  idle(step);
}

const CHAR_PX = 7.1;
const CELL_PAD_PX = 22;
const PILL_PAD_PX = 18;
const COL_MIN_PX = 56;
const COL_MAX_PX = 380;
const WIDTH_SAMPLE = 2000;

// Column widths from the header and a sample of rows, fixed for the life of
// the view: a fixed table layout lays out hundreds of rows without measuring
// every cell, and the columns do not jump when the rows are sorted or filtered.
function columnWidths(header, rows) {
  const stride = Math.max(1, Math.floor(rows.length / WIDTH_SAMPLE));
  return header.map((title, c) => {
    let px = title.length * 7.6 + CELL_PAD_PX + 20;
    for (let i = 0; i < rows.length; i += stride) {
      const cell = rows[i][c];
      if (!cell) continue;
      const w = str(cell.t).length * CHAR_PX + CELL_PAD_PX + (PILL_TONES.has(cell.tone) ? PILL_PAD_PX : 0);
      if (w > px) px = w;
    }
    return Math.round(Math.max(COL_MIN_PX, Math.min(COL_MAX_PX, px)));
  });
}

// ---------------------------------------------------------------- sorting

// Ranks of one column: numbered cells first by number, then the others by a
// collation that reads digit runs as numbers and ignores case and accents.
// Equal cells share a rank, so ties keep row order.
function columnRanks(entry, col) {
  let r = entry.ranks.get(col);
  if (r) return r;
  const n = entry.rows.length;
  const numbered = [];
  const texts = new Map();
  for (let i = 0; i < n; i++) {
    const cell = entry.rows[i][col];
    if (cell && typeof cell.n === 'number') numbered.push(i);
    else {
      const t = cell ? str(cell.t) : '';
      if (!texts.has(t)) texts.set(t, 0);
    }
  }
  const rank = new Float64Array(n);
  const isNum = new Uint8Array(n);
  for (const i of numbered) { rank[i] = entry.rows[i][col].n; isNum[i] = 1; }
  const unique = collationSort([...texts.keys()]);
  let k = 0;
  for (let j = 0; j < unique.length; j++) {
    if (j > 0 && collator.compare(unique[j - 1], unique[j]) !== 0) k++;
    texts.set(unique[j], k);
  }
  for (let i = 0; i < n; i++) {
    if (!isNum[i]) { const cell = entry.rows[i][col]; rank[i] = texts.get(cell ? str(cell.t) : ''); }
  }
  r = { rank, isNum };
  entry.ranks.set(col, r);
  return r;
}

// Sorts texts by the collation. Large lists are first put in a close order
// by a cheap key (lower case, digit runs padded to one width), so that the
// collation's own merge sort finds them nearly sorted and compares each text
// about once; the collation alone decides the final order.
const PRESORT_FROM = 1000;

function collationSort(texts) {
  if (texts.length < PRESORT_FROM) return texts.sort(collator.compare);
  const keyed = texts.map((t) => ({ k: t.toLowerCase().replace(/\d+/g, (d) => d.padStart(20, '0')), t }));
  keyed.sort((a, b) => (a.k < b.k ? -1 : a.k > b.k ? 1 : 0));
  return keyed.map((x) => x.t).sort(collator.compare);
}

function sortedOrder(entry, col, dir) {
  const key = col + ':' + dir;
  let order = entry.orders.get(key);
  if (order) return order;
  const { rank, isNum } = columnRanks(entry, col);
  order = identity(entry).slice();
  order.sort((a, b) => (isNum[b] - isNum[a]) || (dir > 0 ? rank[a] - rank[b] : rank[b] - rank[a]) || a - b);
  entry.orders.set(key, order);
  return order;
}

function identity(entry) {
  if (!entry.identity) {
    const o = new Int32Array(entry.rows.length);
    for (let i = 0; i < o.length; i++) o[i] = i;
    entry.identity = o;
  }
  return entry.identity;
}

// ---------------------------------------------------------------- view page

async function showView(id, main) {
  const sum = viewSummary(id);
  const seq = st.pageSeq;
  if (!sum) {
    mount(main, h('div', { class: 'page' }, h('h1', {}, 'View not found'), h('p', {}, h('a', { href: '#/overview' }, 'Back to Overview'))));
    return;
  }
  let entry = cacheGet(id);
  if (!entry) {
    mount(main, h('div', { class: 'page loading' }, spinner(), h('span', {}, 'Loading ' + str(sum.label) + '…')));
    const gen = st.cacheGen;
    try {
      entry = prepareView(await api.view(id));
    } catch (err) {
      if (seq !== st.pageSeq) return;
      if (err instanceof AuthError) { handleError(err); return; }
      if (err && err.status === 409) {
        try {
          const info = await api.state();
          st.info = info;
          if (!info.loaded) { showConnect(); return; }
        } catch (e2) {
          if (e2 instanceof AuthError) { handleError(e2); return; }
        }
      }
      mount(main, h('div', { class: 'page' }, h('h1', {}, str(sum.label)),
        h('p', { class: 'alert', role: 'alert' }, 'Could not load this view: ' + (err && err.message ? err.message : String(err)))));
      return;
    }
    if (gen === st.cacheGen) cachePut(id, entry);
  }
  if (seq !== st.pageSeq) return;
  drawView(entry, main);
  main.focus({ preventScroll: true });
}

function drawView(entry, main) {
  const pending = !!(st.info && Array.isArray(st.info.pending) && st.info.pending.includes(entry.id));
  let notice = null;
  if (entry.collected && entry.partial) notice = h('p', { class: 'notice notice-warn' }, icon('info', 17), entry.partial);
  if (!entry.collected) {
    notice = h('p', { class: 'notice' + (pending ? ' notice-pending' : '') }, pending ? spinner() : icon('info', 17),
      pending ? 'Still listing files on your datastores. This view fills in by itself when that is done, and you will get a notice.'
        : 'Not collected in this scan. ' + (entry.note || 'This scan did not include this information.'));
  }
  const cur = { id: entry.id, entry, filter: '', sort: null, selected: -1, limit: ROW_PAGE, matches: identity(entry), els: null, drawSeq: 0 };
  const thead = h('thead');
  const tbody = h('tbody', { onClick: onRowClick, onKeydown: onRowKey });
  const cols = h('colgroup', {}, entry.widths.map((w) => styled(h('col'), { width: w + 'px' })));
  const table = styled(h('table', { class: 'grid', 'aria-label': entry.label }, cols, thead, tbody),
    { width: entry.widths.reduce((a, w) => a + w, 0) + 'px' });
  const wrap = h('div', { class: 'table-wrap' }, table);
  wrap.addEventListener('scroll', onScroll, { passive: true });
  const foot = h('div', { class: 'table-foot' });
  const live = h('div', { class: 'sr-only', 'aria-live': 'polite', role: 'status' });
  const detail = h('aside', { class: 'detail', hidden: true, 'aria-labelledby': 'detail-title' });
  cur.els = { thead, tbody, wrap, foot, live, detail, empty: null };
  st.cur = cur;
  mount(main, h('div', { class: 'page view-page' },
    pageHead(entry.group, h('h1', {}, entry.label, ' ', h('span', { class: 'badge' }, entry.tab)), entry.description,
      entry.collected ? h('button', { type: 'button', class: 'btn', onClick: () => downloadFile('api/export/csv/' + encodeURIComponent(entry.id)) },
        icon('download', 17), 'Export CSV') : null),
    notice,
    h('div', { class: 'view-body' }, h('div', { class: 'table-col' }, wrap, foot), detail),
    live));
  drawHead();
  drawRows();
  prepareInBackground(entry);
}

function drawHead() {
  const cur = st.cur;
  const { entry } = cur;
  const cols = entry.header;
  mount(cur.els.thead, h('tr', {}, cols.map((title, c) => {
    const dir = cur.sort && cur.sort.col === c ? cur.sort.dir : 0;
    return h('th', { scope: 'col', 'aria-sort': dir > 0 ? 'ascending' : dir < 0 ? 'descending' : null },
      h('button', { type: 'button', class: 'th-btn', 'data-col': String(c), onClick: () => cycleSort(c) },
        h('span', {}, title), icon(dir > 0 ? 'up' : dir < 0 ? 'down' : 'sort', 14)));
  })));
}

function cycleSort(c) {
  const cur = st.cur;
  if (!cur) return;
  if (!cur.sort || cur.sort.col !== c) cur.sort = { col: c, dir: 1 };
  else if (cur.sort.dir > 0) cur.sort = { col: c, dir: -1 };
  else cur.sort = null;
  recompute();
  drawHead();
  drawRows();
  const again = cur.els.thead.querySelector(`[data-col="${c}"]`);
  if (again) again.focus();
}

function recompute() {
  const cur = st.cur;
  const { entry } = cur;
  const order = cur.sort ? sortedOrder(entry, cur.sort.col, cur.sort.dir) : identity(entry);
  if (!cur.filter) {
    cur.matches = order;
    return;
  }
  const f = cur.filter;
  searchSlice(entry, entry.rows.length);
  const search = entry.search;
  const out = new Int32Array(order.length);
  let k = 0;
  for (let j = 0; j < order.length; j++) {
    const i = order[j];
    if (search[i].includes(f)) out[k++] = i;
  }
  cur.matches = out.subarray(0, k);
}

function applyFilter(text) {
  const cur = st.cur;
  if (!cur || st.route.page !== 'view') return;
  const f = text.trim().toLowerCase();
  if (f === cur.filter) return;
  cur.filter = f;
  cur.limit = ROW_PAGE;
  recompute();
  drawRows();
  const n = cur.matches.length;
  cur.els.live.textContent = f ? (n === 1 ? '1 row matches' : fmt(n) + ' rows match') : '';
}

function cellNode(cell) {
  if (!cell) return h('td');
  return h('td', {}, pill(cell.t, cell.tone));
}

function rowNode(i, tabbable) {
  const cur = st.cur;
  const cells = cur.entry.rows[i];
  const tr = document.createElement('tr');
  tr.dataset.i = String(i);
  tr.tabIndex = tabbable ? 0 : -1;
  if (i === cur.selected) {
    tr.className = 'selected';
    tr.setAttribute('aria-selected', 'true');
  }
  for (let c = 0; c < cur.entry.header.length; c++) tr.appendChild(cellNode(cells[c]));
  return tr;
}

// Rows are drawn a slice at a time: the first slice at once, the rest of the
// page in the frames after it, so a sort or filter shows its first rows
// without waiting for the browser to lay out hundreds of them.
const FIRST_SLICE = 60;
const NEXT_SLICE = 120;

function appendRows(cur, from, to, tabbableAt) {
  const seq = ++cur.drawSeq;
  const m = cur.matches;
  const slice = (a, b) => {
    const frag = document.createDocumentFragment();
    for (let j = a; j < b; j++) frag.appendChild(rowNode(m[j], j === tabbableAt));
    cur.els.tbody.appendChild(frag);
  };
  const first = Math.min(to, from + FIRST_SLICE);
  slice(from, first);
  let at = first;
  const more = () => {
    if (cur.drawSeq !== seq || st.cur !== cur || cur.matches !== m) return;
    const end = Math.min(to, at + NEXT_SLICE);
    slice(at, end);
    at = end;
    if (at < to) requestAnimationFrame(more);
  };
  if (at < to) requestAnimationFrame(more);
}

function drawRows() {
  const cur = st.cur;
  const { entry, els } = cur;
  const m = cur.matches;
  const drawn = Math.min(cur.limit, m.length);
  let tabbableAt = 0;
  for (let j = 0; j < drawn; j++) if (m[j] === cur.selected) { tabbableAt = j; break; }
  cur.tabbableAt = tabbableAt;
  els.tbody.replaceChildren();
  appendRows(cur, 0, drawn, tabbableAt);
  if (els.empty) { els.empty.remove(); els.empty = null; }
  if (!drawn) {
    const text = cur.filter ? 'No rows match “' + cur.filter + '”.'
      : entry.collected ? 'Nothing to show — this scan has no rows for this view.' : 'Not collected for this scan.';
    els.empty = h('p', { class: 'empty table-empty' }, text);
    els.wrap.after(els.empty);
  }
  drawFoot();
}

function drawFoot() {
  const cur = st.cur;
  const { entry, els } = cur;
  const total = entry.rows.length;
  const matching = cur.matches.length;
  const drawn = Math.min(cur.limit, matching);
  const remaining = matching - drawn;
  let text = 'Showing ' + fmt(drawn) + ' of ' + fmt(matching);
  if (matching < total) text += ' matching (' + fmt(total) + ' total)';
  text += ' rows';
  mount(els.foot,
    h('span', { class: 'foot-count' }, text),
    remaining > 0 ? h('button', { type: 'button', class: 'btn', onClick: showMore }, 'Show ' + fmt(Math.min(ROW_PAGE, remaining)) + ' more') : null,
    total > 0 ? h('span', { class: 'foot-hint' }, 'Click a row (or press Enter) for full details') : null);
}

function showMore() {
  const cur = st.cur;
  if (!cur) return;
  const m = cur.matches;
  const from = Math.min(cur.limit, m.length);
  cur.limit += ROW_PAGE;
  const to = Math.min(cur.limit, m.length);
  const before = cur.els.tbody.children.length;
  // rows of the page before that are still being drawn come first, at once
  if (before < from) {
    cur.drawSeq++;
    const frag = document.createDocumentFragment();
    for (let j = before; j < from; j++) frag.appendChild(rowNode(m[j], j === cur.tabbableAt));
    cur.els.tbody.appendChild(frag);
  }
  appendRows(cur, from, to, -1);
  drawFoot();
  const firstAdded = cur.els.tbody.children[from];
  if (firstAdded) firstAdded.focus();
}

function rowOf(target) {
  const tr = target && target.closest ? target.closest('tr[data-i]') : null;
  return tr && st.cur && st.cur.els.tbody.contains(tr) ? tr : null;
}

function onRowClick(e) {
  const tr = rowOf(e.target);
  if (!tr) return;
  selectRow(Number(tr.dataset.i), tr);
  if (narrow.matches) st.cur.els.detail.scrollIntoView({ behavior: smooth(), block: 'start' });
}

function onRowKey(e) {
  const tr = rowOf(e.target);
  if (!tr || e.target !== tr) return;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    selectRow(Number(tr.dataset.i), tr);
    const heading = st.cur.els.detail.querySelector('.detail-title');
    if (heading) heading.focus();
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    const next = e.key === 'ArrowDown' ? tr.nextElementSibling : tr.previousElementSibling;
    if (next) {
      selectRow(Number(next.dataset.i), next);
      next.focus();
    }
  } else if (e.key === 'Escape') {
    if (st.cur.selected >= 0) {
      e.preventDefault();
      closeDetail();
    }
  }
}

function selectRow(i, tr) {
  const cur = st.cur;
  if (!cur) return;
  const tbody = cur.els.tbody;
  for (const old of tbody.querySelectorAll('tr.selected')) {
    old.classList.remove('selected');
    old.removeAttribute('aria-selected');
  }
  for (const t of tbody.querySelectorAll('tr[tabindex="0"]')) t.tabIndex = -1;
  cur.selected = i;
  if (tr) {
    tr.classList.add('selected');
    tr.setAttribute('aria-selected', 'true');
    tr.tabIndex = 0;
  }
  drawDetail();
}

function closeDetail() {
  const cur = st.cur;
  if (!cur || cur.selected < 0) return;
  const i = cur.selected;
  cur.selected = -1;
  const tr = cur.els.tbody.querySelector(`tr[data-i="${i}"]`);
  if (tr) {
    tr.classList.remove('selected');
    tr.removeAttribute('aria-selected');
  }
  drawDetail();
  if (tr) tr.focus();
}

function rowState(entry, i) {
  let rs = entry.details.get(i);
  if (!rs) {
    rs = { sections: null, loading: false, failed: false };
    entry.details.set(i, rs);
  }
  return rs;
}

function drawDetail() {
  const cur = st.cur;
  if (!cur) return;
  const aside = cur.els.detail;
  cur.els.detail.parentElement.classList.toggle('with-detail', cur.selected >= 0);
  if (cur.selected < 0) {
    aside.hidden = true;
    aside.replaceChildren();
    return;
  }
  const { entry } = cur;
  const i = cur.selected;
  const rs = rowState(entry, i);
  const first = entry.first[i];
  let body;
  if (rs.sections) {
    body = rs.sections.length ? rs.sections.map(sectionNode) : h('p', { class: 'muted' }, 'No further details for this row.');
  } else if (rs.failed) {
    body = h('p', { class: 'detail-failed' }, 'Could not load details. ',
      h('button', { type: 'button', class: 'btn btn-small', onClick: () => { rs.failed = false; drawDetail(); } }, 'Retry'));
  } else {
    body = h('p', { class: 'muted detail-loading' }, spinner(), 'Loading details…');
  }
  const hadFocus = aside.contains(document.activeElement) ? document.activeElement.className : '';
  mount(aside,
    h('div', { class: 'detail-head' },
      h('div', {}, h('div', { class: 'eyebrow' }, entry.label),
        h('h2', { class: 'detail-title', id: 'detail-title', tabindex: '-1' }, first ? str(first.t) : '')),
      h('button', { type: 'button', class: 'icon-btn detail-close', 'aria-label': 'Close details', title: 'Close details', onClick: closeDetail }, icon('close'))),
    h('div', { class: 'detail-body' }, body));
  aside.hidden = false;
  if (hadFocus) {
    const again = aside.querySelector('.' + hadFocus.split(' ')[0]);
    if (again) again.focus();
  }
  if (!rs.sections && !rs.failed && !rs.loading) fetchDetail(entry, i, rs);
}

async function fetchDetail(entry, i, rs) {
  rs.loading = true;
  try {
    const answer = await api.rowDetail(entry.id, i, entry.rev);
    rs.sections = answer && Array.isArray(answer.detail) ? answer.detail : [];
  } catch (err) {
    if (err && err.status === 412) {
      clearCache();
      toast('The scan was updated, so this view was reloaded.');
      if (st.cur && st.cur.entry === entry) showRoute();
      return;
    }
    rs.failed = true;
    handleError(err);
  } finally {
    rs.loading = false;
  }
  const cur = st.cur;
  if (cur && cur.entry === entry && cur.selected === i) {
    drawDetail();
    if (narrow.matches) cur.els.detail.scrollIntoView({ behavior: smooth(), block: 'start' });
  }
}

function sectionNode(sec) {
  const fields = Array.isArray(sec.fields) ? sec.fields : [];
  const columns = Array.isArray(sec.columns) ? sec.columns : [];
  const rows = Array.isArray(sec.rows) ? sec.rows : [];
  let table = null;
  if (columns.length) {
    table = rows.length
      ? h('div', { class: 'mini-wrap' }, h('table', { class: 'mini' },
        h('thead', {}, h('tr', {}, columns.map((c) => h('th', { scope: 'col' }, str(c))))),
        h('tbody', {}, rows.map((r) => h('tr', {}, (Array.isArray(r) ? r : []).map((c) => h('td', {}, pill(c && c.t, c && c.tone))))))))
      : h('p', { class: 'muted' }, str(sec.empty) || 'None');
  }
  return h('section', { class: 'detail-section' },
    h('h3', {}, str(sec.title)),
    fields.length ? h('dl', { class: 'kv' }, fields.map((f) => [h('dt', {}, str(f.k)), h('dd', {}, pill(f.v, f.tone))])) : null,
    table);
}

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  if (document.querySelector('dialog[open]') || st.menu) return;
  if (st.cur && st.cur.selected >= 0) closeDetail();
});

// ---------------------------------------------------------------- live log

function stopLogPolling() {
  const L = st.log;
  clearTimeout(L.timer);
  L.timer = 0;
  L.view = null;
}

function logTime(t) {
  const d = new Date(str(t));
  if (Number.isNaN(d.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

function showLog(main) {
  const L = st.log;
  if (st.mode === 'login' || (st.info && st.info.network)) {
    mount(main, h('div', { class: 'page' }, pageHead(OWN_GROUP, h('h1', {}, 'Live log'),
      'This server’s log is in its service log (journalctl / service.log) on the server, not in the browser.')));
    return;
  }
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'local time';
  const levels = h('div', { class: 'seg-switch', role: 'group', 'aria-label': 'Lowest level shown' },
    LOG_LEVELS.map((lv) => h('button', { type: 'button', 'data-level': lv, 'aria-pressed': String(lv === L.level),
      onClick: () => {
        L.level = lv;
        for (const b of levels.querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.level === lv));
        drawLogRows();
      } }, lv[0] + lv.slice(1).toLowerCase())));
  const pause = h('button', { type: 'button', class: 'btn', onClick: () => {
    L.paused = !L.paused;
    pause.textContent = L.paused ? 'Resume' : 'Pause';
    if (!L.paused) pollLog();
  } }, L.paused ? 'Resume' : 'Pause');
  const list = h('ul', { class: 'log-list', 'aria-label': 'Log lines' });
  const empty = h('p', { class: 'empty' });
  L.view = { list, empty, rendered: [] };
  mount(main, h('div', { class: 'page log-page' },
    pageHead(OWN_GROUP, h('h1', {}, 'Live log'),
      'What Glimmerfold is doing right now, newest at the bottom. Shows everything, including verbose debug detail, unless you raise the level. ' +
      'Times are in this browser’s time zone (' + zone + ').'),
    h('div', { class: 'log-tools' }, levels, pause),
    h('div', { class: 'log-box', role: 'log' }, list, empty)));
  drawLogRows();
  list.scrollTop = list.scrollHeight;
  if (!L.paused) pollLog();
}

function logShown(e, level, q) {
  const lv = LOG_LEVELS.indexOf(str(e.level));
  if ((lv < 0 ? 0 : lv) < level) return false;
  return !q || (str(e.msg) + ' ' + str(e.attrs)).toLowerCase().includes(q);
}

function logRow(e) {
  const level = str(e.level);
  return h('li', { class: 'log-row' },
    h('span', { class: 'log-time mono' }, logTime(e.time)),
    h('span', { class: 'log-level' }, pill(level, LOG_TONE.get(level) || 'muted')),
    h('span', { class: 'log-msg' }, str(e.msg)),
    h('span', { class: 'log-attrs mono' }, str(e.attrs)));
}

function logFilter() {
  return st.frame && st.route.page === 'logs' ? st.frame.filter.value.trim().toLowerCase() : '';
}

function drawLogRows() {
  const L = st.log;
  const v = L.view;
  if (!v) return;
  const level = LOG_LEVELS.indexOf(L.level);
  const q = logFilter();
  const frag = document.createDocumentFragment();
  v.rendered = [];
  for (const e of L.entries) {
    if (!logShown(e, level, q)) continue;
    const node = logRow(e);
    v.rendered.push({ seq: e.seq, node });
    frag.appendChild(node);
  }
  v.list.replaceChildren(frag);
  logEmpty();
}

function logEmpty() {
  const L = st.log;
  const v = L.view;
  v.empty.textContent = v.rendered.length ? '' : L.entries.length ? 'No log lines match.' : 'Waiting for log lines…';
  v.empty.hidden = v.rendered.length > 0;
}

function appendLog(fresh) {
  const L = st.log;
  L.entries.push(...fresh);
  if (L.entries.length > LOG_KEEP) L.entries.splice(0, L.entries.length - LOG_KEEP);
  const v = L.view;
  if (!v) return;
  const list = v.list;
  const atBottom = list.scrollHeight - list.scrollTop - list.clientHeight <= 40;
  const oldest = L.entries.length ? L.entries[0].seq : Infinity;
  let drop = 0;
  while (drop < v.rendered.length && v.rendered[drop].seq < oldest) v.rendered[drop++].node.remove();
  if (drop) v.rendered.splice(0, drop);
  const level = LOG_LEVELS.indexOf(L.level);
  const q = logFilter();
  const frag = document.createDocumentFragment();
  for (const e of fresh) {
    if (e.seq < oldest || !logShown(e, level, q)) continue;
    const node = logRow(e);
    v.rendered.push({ seq: e.seq, node });
    frag.appendChild(node);
  }
  list.appendChild(frag);
  logEmpty();
  if (atBottom) list.scrollTop = list.scrollHeight;
}

async function pollLog() {
  const L = st.log;
  clearTimeout(L.timer);
  L.timer = 0;
  if (L.paused || L.out || !L.view) return;
  const view = L.view;
  L.out = true;
  let again = LOG_POLL_MS;
  try {
    const page = await api.logs(L.last);
    const entries = page && Array.isArray(page.entries) ? page.entries : [];
    if (page && typeof page.last === 'number' && page.last >= L.last) L.last = page.last;
    if (entries.length) appendLog(entries);
    if (entries.length >= LOG_PAGE) again = 0;
  } catch (err) {
    L.out = false;
    if (L.view === view) stopLogPolling();
    handleError(err);
    return;
  }
  L.out = false;
  if (L.view === view && !L.paused) L.timer = setTimeout(pollLog, again);
}

// ---------------------------------------------------------------- help page

function signature() {
  return '--\n' + productName() + ' ' + ((st.info && st.info.version) || '');
}

function mailto(subject, body) {
  location.href = 'mailto:' + SUPPORT_ADDRESS + '?subject=' + encodeURIComponent(subject) + '&body=' + encodeURIComponent(body);
}

function showSupport(main) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(SUPPORT_ADDRESS);
      toast('Copied ' + SUPPORT_ADDRESS + '.');
    } catch {
      toast('Our address is ' + SUPPORT_ADDRESS + '.');
    }
  };
  mount(main, h('div', { class: 'page support' },
    pageHead(OWN_GROUP, h('h1', {}, 'Help & feedback'),
      'Questions, problems or ideas: write to us. Glimmerfold sends nothing on its own. These buttons open your email app, and you choose what to send.'),
    h('div', { class: 'cards' },
      h('section', { class: 'card help-card', 'aria-labelledby': 'help-get' },
        h('h2', { id: 'help-get' }, 'Get help'),
        h('p', {}, 'Something not working, or not sure how to do something? Email support and we’ll get back to you.'),
        h('p', { class: 'muted' }, 'Say what you were doing and what you saw. Your version is filled in for you. Leave out passwords, and anything from your inventory you’d rather not share.'),
        h('div', { class: 'form-actions' },
          h('button', { type: 'button', class: 'btn btn-primary', onClick: () => mailto(productName() + ' support',
            'What happened, and what did you expect to happen?\n\n\n' + signature()) }, 'Email support'),
          h('button', { type: 'button', class: 'btn', onClick: copy }, 'Copy address')),
        h('p', { class: 'mono address' }, SUPPORT_ADDRESS)),
      h('section', { class: 'card help-card', 'aria-labelledby': 'help-feature' },
        h('h2', { id: 'help-feature' }, 'Request a feature'),
        h('p', {}, 'Missing a view, a column or a check? Tell us what you need and why. Feature requests decide what we build next.'),
        h('p', { class: 'muted' }, 'The roadmap shows what’s planned, such as Proxmox VE support.'),
        h('div', { class: 'form-actions' },
          h('button', { type: 'button', class: 'btn btn-primary', onClick: () => mailto(productName() + ' feature request',
            'What would you like Glimmerfold to do, and what would it help you with?\n\n\n' + signature()) }, 'Suggest a feature'),
          h('button', { type: 'button', class: 'btn', onClick: () => window.open(ROADMAP_URL, '_blank', 'noopener,noreferrer') }, 'See the roadmap'))))));
}

// ---------------------------------------------------------------- go

applyTheme(initialTheme());
start();
