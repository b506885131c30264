// The sidebar: "Find a view…", the groups of views (and of plug-in pages)
// that fold open, the program's own group, and the source of the scan.
import { h, mount, icon } from './dom.js';
import { session, report, serverName } from './state.js';
import { str, spinner, narrow, OWN_GROUP } from './ui.js';
import { routeHash, sameRoute } from './router.js';
import { registered, pluginPages } from './plugins.js';

const GROUPS = ['Compute', 'Storage', 'Network', 'Health & hygiene', 'Compliance'];
const KIND_LABEL = new Map([['live', 'Live'], ['demo', 'Demo data'], ['imported', 'Saved scan']]);

// The groups folded open; the group of the page shown joins them on every
// change of page, so the user can still fold it away.
const openGroups = new Set();
let navQuery = '';
let els = null;

export function resetNav() {
  openGroups.clear();
  navQuery = '';
}

export function openGroup(name) {
  openGroups.add(name);
}

export function sidebarNode() {
  const navSearch = h('input', { type: 'search', class: 'nav-search', placeholder: 'Find a view…', 'aria-label': 'Find a view',
    autocomplete: 'off', spellcheck: 'false', onInput: () => { navQuery = navSearch.value; drawNav(); } });
  const navList = h('div', { class: 'nav-list' });
  const navFoot = h('div', { class: 'nav-foot' });
  const nav = h('nav', { class: 'sidebar', id: 'sidebar', 'aria-label': 'Views' },
    h('div', { class: 'nav-search-wrap' }, icon('search', 16), navSearch), navList, navFoot);
  els = { nav, navList, navFoot };
  return nav;
}

// Opens or closes the sidebar on narrow screens (no argument: toggles it),
// where it lies over the page; refocus puts the focus back on its button.
export function toggleNav(open, refocus = false) {
  const frame = els && els.nav.closest('.frame');
  if (!frame) return;
  const on = open === undefined ? !frame.classList.contains('nav-open') : open;
  const was = frame.classList.contains('nav-open');
  frame.classList.toggle('nav-open', on);
  const button = frame.querySelector('.nav-toggle');
  button.setAttribute('aria-expanded', String(on));
  if (on && !was && narrow.matches) {
    const search = els.nav.querySelector('.nav-search');
    if (search) search.focus();
  }
  if (!on && was && refocus) button.focus();
}

export function navOpen() {
  const frame = els && els.nav.closest('.frame');
  return !!(frame && frame.classList.contains('nav-open') && narrow.matches);
}

// A press outside the open sidebar (on a narrow screen) closes it.
document.addEventListener('pointerdown', (e) => {
  if (!navOpen()) return;
  const frame = els.nav.closest('.frame');
  if (els.nav.contains(e.target) || frame.querySelector('.nav-toggle').contains(e.target)) return;
  toggleNav(false);
}, true);

function navGroups() {
  const names = [];
  const add = (n) => { if (typeof n === 'string' && n && n !== OWN_GROUP && !names.includes(n)) names.push(n); };
  for (const p of registered()) if (Array.isArray(p.groups)) p.groups.forEach(add);
  GROUPS.forEach(add);
  report.views.forEach((v) => add(v.group));
  const pages = [...pluginPages().values()];
  pages.forEach((p) => add(p.group));
  const pageEntries = (group) => pages.filter((p) => p.group === group).map((p) => {
    const route = { page: 'x', id: p.name };
    return { key: 'x:' + p.name, label: p.label, tab: p.tab, href: routeHash(route), ...route };
  });
  const groups = names.map((name) => ({
    name,
    entries: [
      ...report.views.filter((v) => v.group === name).map((v) => {
        const route = { page: 'view', id: v.id };
        return { key: 'view:' + v.id, label: str(v.label), tab: str(v.tab), href: routeHash(route), ...route };
      }),
      ...pageEntries(name),
    ],
  }));
  groups.push({ name: OWN_GROUP, entries: [
    { key: 'logs', label: 'Live log', tab: 'log', href: '#/logs', page: 'logs' },
    { key: 'support', label: 'Help & feedback', tab: 'support', href: '#/support', page: 'support' },
    ...pageEntries(OWN_GROUP),
  ] });
  return groups;
}

export function drawNav() {
  if (!els || !els.nav.isConnected) return;
  const { navList } = els;
  const route = report.route;
  const focused = document.activeElement && navList.contains(document.activeElement) ? document.activeElement.dataset.key : '';
  const q = navQuery.trim().toLowerCase();
  const blocks = [];
  let any = false;
  blocks.push(h('a', { href: '#/overview', class: 'nav-item nav-overview', 'data-key': 'overview',
    'aria-current': route.page === 'overview' ? 'page' : null }, icon('home', 17), h('span', { class: 'nav-label' }, 'Overview')));
  for (const g of navGroups()) {
    const entries = q ? g.entries.filter((e) => e.label.toLowerCase().includes(q) || e.tab.toLowerCase().includes(q)) : g.entries;
    if (!entries.length) continue;
    any = true;
    const open = openGroups.has(g.name) || q !== '';
    const listId = 'nav-' + g.name.replace(/[^A-Za-z0-9]+/g, '-').toLowerCase();
    blocks.push(h('div', { class: 'nav-group' + (open ? ' open' : '') },
      h('button', { type: 'button', class: 'nav-group-btn', 'aria-expanded': String(open), 'aria-controls': listId, 'data-key': 'group:' + g.name,
        onClick: () => {
          if (open) openGroups.delete(g.name); else openGroups.add(g.name);
          drawNav();
        } }, icon('chevron', 15), h('span', { class: 'nav-group-name' }, g.name), h('span', { class: 'nav-count' }, String(entries.length))),
      open ? h('ul', { id: listId, class: 'nav-entries' }, entries.map((e) => h('li', {},
        h('a', { href: e.href, class: 'nav-item', 'data-key': e.key, 'aria-current': sameRoute(e, route) ? 'page' : null,
          onClick: () => { if (narrow.matches) toggleNav(false); } },
        h('span', { class: 'nav-label' }, e.label), h('span', { class: 'nav-tab' }, e.tab))))) : null));
  }
  if (!any && q) blocks.push(h('p', { class: 'nav-empty' }, 'No views match.'));
  mount(navList, blocks);
  if (focused) {
    const again = navList.querySelector(`[data-key="${CSS.escape(focused)}"]`);
    if (again) again.focus();
  }
  drawNavFoot();
}

export function drawNavFoot() {
  if (!els || !els.nav.isConnected) return;
  const info = session.info || {};
  const src = info.source || {};
  const kind = str(src.kind);
  const pending = Array.isArray(info.pending) && info.pending.length > 0;
  const live = kind === 'live';
  mount(els.navFoot,
    pending ? h('div', { class: 'pending-chip', title: 'Large datastores can take several minutes. Everything else is ready.' },
      spinner(), h('span', {}, 'Listing datastore files…')) : null,
    h('div', { class: 'source-box', title: str(src.fullName) },
      h('span', { class: 'dot ' + (live && info.live ? 'dot-ok' : 'dot-info'), 'aria-hidden': 'true' }),
      h('div', { class: 'source-text' },
        h('div', { class: 'source-server' }, str(src.server) || serverName()),
        h('div', { class: 'source-kind' }, (KIND_LABEL.get(kind) || kind) + ' · ' + str(report.overview && report.overview.collectedAt)),
        kind !== 'live' && kind !== 'demo' ? h('div', { class: 'source-kind' }, 'Ages as of this scan') : null)));
}
