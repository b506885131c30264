// The frame around an open report: the top bar with its filter box, actions
// and menus, the sidebar beside the main area, the change of page on every
// route, the back-to-top button, and the watch of views still pending.
//
// A page is drawn by its render(app, main, route), which may return a handle:
// { leave() (the user moves on), filter(text) (the filter box changed),
// escape() (Escape pressed on the page), scroller() (an inner element that
// scrolls, for the back-to-top button), update(route) (another address of
// the same page: true when the page showed it in place), rowsExport() (the
// rows the page narrows to, for the export menu: { rows, run }, or null) }.
import * as api from './api.js';
import { AuthError } from './api.js';
import { h, mount, icon } from './dom.js';
import { PRODUCT, session, report, setReport, viewSummary, isLive, isNetwork, serverName } from './state.js';
import { str, smooth, OWN_GROUP } from './ui.js';
import { toast, confirmDialog, placeholderDialog, closeMenu, menuButton, menuOpen, dialogOpen } from './dialogs.js';
import { root, footer } from './shell.js';
import { parseRoute, routeHash } from './router.js';
import { pluginActions, pluginCall, pluginPages } from './plugins.js';
import { sidebarNode, drawNav, drawNavFoot, resetNav, openGroup, toggleNav, navOpen } from './sidebar.js';

const PENDING_POLL_MS = 3000;
const PENDING_TRIES = 4;
const TOP_AFTER_PX = 600;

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
const isPlaceholder = (key) => PLACEHOLDERS.some((p) => p.key === key);

let frame = null; // the frame's elements while it is shown
let page = null; // the handle of the page on screen
let watch = null; // the watch of pending views
let xlsxRunning = false;

const hasPage = (name) => pluginPages().has(name);

export async function openReport(shell, keepRoute) {
  const [overview, views] = await Promise.all([api.overview(), api.views()]);
  setReport(overview, views);
  resetNav();
  for (const p of Object.values(shell.pages)) if (p.reset) p.reset();
  report.open = true;
  if (!keepRoute || parseRoute(location.hash, hasPage).page === 'overview') {
    history.replaceState(history.state, '', location.pathname + location.search + '#/overview');
  }
  drawFrame(shell);
  showRoute(shell);
  startWatch(shell);
}

// The report is put away (the connect screen, a sign-out): its page is
// left, its frame and watch are gone.
export function leaveReport() {
  stopWatch();
  leavePage();
  report.open = false;
  frame = null;
}

export function frameShown() {
  return !!frame;
}

function leavePage() {
  const p = page;
  page = null;
  if (p && typeof p.leave === 'function') p.leave();
}

function drawFrame(shell) {
  closeMenu(false);
  const filter = h('input', { id: 'row-filter', type: 'search', class: 'filter-input', autocomplete: 'off', spellcheck: 'false',
    'aria-label': 'Filter rows', placeholder: 'Open a view to filter its rows', disabled: true,
    onInput: () => { if (page && page.filter) page.filter(filter.value); } });
  const actions = h('div', { class: 'top-actions' });
  const main = h('main', { id: 'main', class: 'main', tabindex: '-1' });
  const toTopBtn = h('button', { type: 'button', class: 'to-top', hidden: true, 'aria-label': 'Back to top', title: 'Back to top', onClick: toTop },
    icon('top'));
  const frameNode = h('div', { class: 'frame' },
    h('button', { type: 'button', class: 'skip', onClick: () => main.focus() }, 'Skip to the page'),
    h('header', { class: 'topbar' },
      h('button', { type: 'button', class: 'icon-btn nav-toggle', 'aria-label': 'Views', 'aria-expanded': 'false',
        'aria-controls': 'sidebar', onClick: () => toggleNav() }, icon('menu')),
      h('a', { href: '#/overview', class: 'brand', 'aria-label': 'Glimmerfold overview' }, icon('logo', 22), h('span', { class: 'brand-name' }, PRODUCT)),
      h('div', { class: 'filter' }, icon('search', 17), filter),
      actions),
    h('div', { class: 'frame-body' },
      sidebarNode(),
      h('div', { class: 'main-col' }, main, footer(shell))),
    toTopBtn);
  frame = { node: frameNode, filter, actions, main, toTop: toTopBtn };
  // (capturing: the scrolling of the page's own inner parts counts too)
  main.addEventListener('scroll', onScroll, { passive: true, capture: true });
  mount(root, frameNode);
  drawActions(shell);
  drawNav();
}

function drawActions(shell) {
  const f = frame;
  if (!f) return;
  const acts = pluginActions(shell.app);
  const byKey = new Map(acts.map((a) => [a.key, a]));
  const nodes = [];
  if (isLive()) {
    const t = 'Refresh: scan ' + serverName() + ' again';
    nodes.push(h('button', { type: 'button', class: 'icon-btn', title: t, 'aria-label': t, onClick: () => doRefresh(shell) }, icon('refresh')));
  }
  for (const a of acts) if (a.node && !isPlaceholder(a.key)) nodes.push(a.node);
  for (const p of PLACEHOLDERS.filter((x) => x.place === 'top')) {
    const a = byKey.get(p.key);
    if (a && a.node) nodes.push(a.node);
    else if (!a) nodes.push(h('button', { type: 'button', class: 'btn btn-quiet top-placeholder', title: p.title, 'aria-label': p.label, onClick: () => placeholderDialog(p) },
      icon(p.icon, 18), h('span', { class: 'btn-text' }, p.label)));
  }
  const exportMain = h('button', { type: 'button', class: 'btn btn-primary split-main', title: 'Every view, one sheet each', 'aria-label': 'Export to Excel',
    onClick: () => downloadXlsx(shell) }, icon('download', 18), h('span', { class: 'btn-text' }, 'Export to Excel'));
  const exportMenu = menuButton({ iconName: 'caret', ariaLabel: 'More ways to export', title: 'More ways to export',
    cls: 'btn btn-primary split-caret', build: () => exportItems(shell) });
  nodes.push(h('div', { class: 'split' }, exportMain, exportMenu));
  nodes.push(menuButton({ iconName: 'more', ariaLabel: 'More', title: 'More', cls: 'icon-btn', build: () => moreItems(shell) }));
  mount(f.actions, nodes);
}

function menuItemsFor(shell, place) {
  const acts = pluginActions(shell.app);
  const item = (a) => ({ label: str(a.label), sub: a.sub ? str(a.sub) : '', icon: a.icon,
    run: () => { try { a.run(); } catch (err) { shell.app.handleError(err); } } });
  const out = [];
  for (const a of acts) {
    if (a.place === place && !isPlaceholder(a.key)) out.push(item(a));
  }
  for (const p of PLACEHOLDERS.filter((x) => x.place === place)) {
    const a = acts.find((x) => x.key === p.key);
    if (a) { if (a.place === place) out.push(item(a)); } else out.push({ label: p.label, sub: p.sub, icon: p.icon, pro: true, run: () => placeholderDialog(p) });
  }
  return out;
}

function exportItems(shell) {
  const { app } = shell;
  const items = [{ header: 'Take it with you' },
    { label: 'Excel workbook', sub: 'Every view, one sheet each (.xlsx)', icon: 'table', run: () => downloadXlsx(shell) }];
  const r = report.route;
  const sum = r.page === 'view' ? viewSummary(r.id) : null;
  if (sum && sum.collected) {
    items.push({ label: 'CSV of this view', sub: 'Every row of ' + sum.label, icon: 'download', run: () => app.download('api/export/csv/' + encodeURIComponent(sum.id)) });
    const shown = page && typeof page.rowsExport === 'function' ? page.rowsExport() : null;
    if (shown) {
      items.push({ label: 'CSV of these rows', sub: (shown.rows === 1 ? 'The 1 row' : 'The ' + shown.rows.toLocaleString('en-US') + ' rows') + ' the filter shows',
        icon: 'download', run: shown.run });
    }
  }
  items.push(...menuItemsFor(shell, 'export'));
  items.push({ separator: true });
  items.push({ label: 'Save scan', sub: 'A .json file to open in Glimmerfold later', icon: 'save', run: () => app.download('api/export/json') });
  return items;
}

function moreItems(shell) {
  const items = [];
  if (isLive()) items.push({ label: 'Refresh', sub: 'Scan ' + serverName() + ' again', icon: 'refresh', run: () => doRefresh(shell) });
  const scans = menuItemsFor(shell, 'more');
  if (scans.length) items.push({ header: 'Scans' }, ...scans);
  items.push({ separator: true });
  items.push({
    label: isLive() ? 'Disconnect' : 'Close scan',
    sub: isNetwork() ? 'Back to the connect screen. Others signed in keep their own scans.' : 'Back to the connect screen. Quit is in the footer.',
    icon: 'exit', run: () => closeScan(shell),
  });
  return items;
}

async function downloadXlsx(shell) {
  if (xlsxRunning) return;
  xlsxRunning = true;
  try {
    await shell.app.download('api/export/xlsx');
  } finally {
    xlsxRunning = false;
  }
}

async function doRefresh(shell) {
  const server = serverName();
  // A plug-in whose report holds more than the live server rescans in its place.
  const own = pluginCall('refresh', shell.app).find((r) => typeof r.run === 'function');
  try {
    await shell.app.busy(own ? str(own.message) : 'Rescanning ' + server + '…', own ? () => own.run() : () => api.refresh(),
      () => { api.cancelScan().catch(() => {}); });
    session.info = await api.state();
    await openReport(shell, false);
  } catch (err) {
    if (!(err instanceof AuthError)) {
      try {
        session.info = await api.state();
        if (!session.info.live) { drawActions(shell); drawNavFoot(); }
      } catch { /* the error below says enough */ }
    }
    shell.app.handleError(err);
  }
}

async function closeScan(shell) {
  const live = isLive();
  const sure = await confirmDialog(live ? 'Disconnect from vCenter?' : 'Close this scan?',
    'Anything not exported or saved with “Save scan” will be gone.', live ? 'Disconnect' : 'Close scan');
  if (!sure) return;
  try {
    await api.disconnect();
    session.info = await api.state();
    shell.showConnect();
  } catch (err) {
    shell.app.handleError(err);
  }
}

// ---------------------------------------------------------------- the page on screen

export function showRoute(shell) {
  const f = frame;
  if (!f) return;
  const r = parseRoute(location.hash, hasPage);
  const before = report.route;
  report.route = r;
  toggleNav(false);
  if (page && typeof page.update === 'function' && before && before.page === r.page && before.id === r.id && page.update(r)) {
    f.filter.value = r.q || '';
    return;
  }
  leavePage();
  closeMenu(false);
  f.main.scrollTop = 0;
  window.scrollTo(0, 0);
  f.filter.value = r.page === 'view' && r.q ? r.q : '';
  const plugin = r.page === 'x' ? pluginPages().get(r.id) : null;
  if (r.page === 'view') {
    const sum = viewSummary(r.id);
    if (sum) openGroup(str(sum.group));
  } else if (r.page === 'logs' || r.page === 'support') {
    openGroup(OWN_GROUP);
  } else if (plugin) {
    openGroup(plugin.group);
  }
  const onView = r.page === 'view' && !!viewSummary(r.id);
  const onLog = r.page === 'logs' && session.mode !== 'login' && !isNetwork();
  f.filter.disabled = !(onView || onLog);
  f.filter.placeholder = onView ? 'Filter rows in this view — VM, host, datastore, IP…' : onLog ? 'Filter log lines…' : 'Open a view to filter its rows';
  f.filter.parentElement.classList.toggle('filter-off', f.filter.disabled);
  updateToTop();
  drawNav();
  const render = plugin ? pluginPage(plugin) : (shell.pages[r.page] || shell.pages.overview).render;
  page = render(shell.app, f.main, r) || null;
}

// A plug-in's page: its render function, and what it returns called on leaving.
function pluginPage(plugin) {
  return (app, main) => {
    mount(main);
    let leave = null;
    let left = false;
    const done = (fn) => {
      if (typeof fn !== 'function') return;
      if (left) fn(); else leave = fn;
    };
    try {
      Promise.resolve(plugin.render(app, main)).then(done, (err) => app.handleError(err));
    } catch (err) {
      app.handleError(err);
    }
    return {
      leave: () => {
        left = true;
        try { if (leave) leave(); } catch (err) { console.error(err); }
      },
    };
  };
}

// Shows the view with that identifier, or the overview for none.
export function go(shell, id) {
  goTo(shell, id ? { page: 'view', id } : { page: 'overview' });
}

// Shows a route (a view with what its table shows, say), in a new history entry.
export function goTo(shell, route) {
  const target = routeHash(route);
  if (location.hash === target) showRoute(shell);
  else location.hash = target;
}

function onScroll() {
  updateToTop();
}
window.addEventListener('scroll', onScroll, { passive: true });

function pageScroller() {
  return page && typeof page.scroller === 'function' ? page.scroller() : null;
}

function updateToTop() {
  const f = frame;
  if (!f) return;
  const inner = pageScroller();
  const far = window.scrollY >= TOP_AFTER_PX || f.main.scrollTop >= TOP_AFTER_PX || (inner && inner.scrollTop >= TOP_AFTER_PX);
  f.toTop.hidden = !far;
}

function toTop() {
  const f = frame;
  if (!f) return;
  const behavior = smooth();
  window.scrollTo({ top: 0, behavior });
  f.main.scrollTo({ top: 0, behavior });
  const inner = pageScroller();
  if (inner) inner.scrollTo({ top: 0, behavior });
}

// "/" goes to the filter box, unless the user is typing somewhere.
document.addEventListener('keydown', (e) => {
  if (e.key !== '/' || e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || !frame || frame.filter.disabled) return;
  const t = e.target;
  if (t && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName))) return;
  if (dialogOpen() || menuOpen()) return;
  e.preventDefault();
  frame.filter.focus();
  frame.filter.select();
});

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  if (dialogOpen() || menuOpen()) return;
  if (navOpen()) {
    toggleNav(false, true);
    return;
  }
  if (page && typeof page.escape === 'function') page.escape();
});

// ---------------------------------------------------------------- background watch of pending views

function stopWatch() {
  if (watch) clearInterval(watch.timer);
  watch = null;
}

function startWatch(shell) {
  stopWatch();
  const pending = session.info && Array.isArray(session.info.pending) ? session.info.pending.slice() : [];
  if (!pending.length) return;
  const w = { timer: 0, out: false, failures: 0, until: 0, pending };
  w.timer = setInterval(() => watchTick(shell, w), PENDING_POLL_MS);
  watch = w;
}

async function watchTick(shell, w) {
  if (w.out || watch !== w || Date.now() < w.until) return;
  w.out = true;
  try {
    const info = await api.state();
    if (watch !== w) return;
    w.failures = 0;
    session.info = info;
    if (!info.loaded) {
      stopWatch();
      shell.showConnect();
      return;
    }
    if (Array.isArray(info.pending) && info.pending.length) return;
    stopWatch();
    const [overview, views] = await Promise.all([api.overview(), api.views()]);
    setReport(overview, views);
    const r = report.route;
    if (r.page === 'overview' || (r.page === 'view' && (w.pending.includes(r.id) || r.id === 'health'))) showRoute(shell);
    else drawNav();
    const was = report.views.filter((v) => w.pending.includes(v.id));
    if (was.some((v) => !v.collected)) toast('Datastore files could not be listed. Open Datastore files to see why.');
    else if (was.some((v) => v.partial)) toast('Datastore files are ready, but some datastores could not be listed. Open Datastore files to see which.');
    else toast('Datastore files are ready. See Datastore files and Orphaned files.');
  } catch (err) {
    if (watch !== w && !(err instanceof AuthError)) return;
    if (err && err.status === 409) {
      stopWatch();
      shell.showConnect();
      return;
    }
    w.failures++;
    if (err instanceof AuthError || w.failures >= PENDING_TRIES) {
      stopWatch();
      shell.app.handleError(err);
      return;
    }
    w.until = Date.now() + PENDING_POLL_MS * 2 ** w.failures;
  } finally {
    w.out = false;
  }
}
