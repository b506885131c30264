// A report view's page: its head and notice, the conditions it is narrowed
// by, the table of its rows and the detail panel of the selected row
// (detail.js). The rows live in the view worker (viewdata.js); the table
// holds only the rows on screen and a margin in the page, so paging through
// a view costs the same at its first row and at its last. What the table
// shows (filter, conditions, sort, selected row) is kept in the address.
import { AuthError } from './api.js';
import * as api from './api.js';
import { h, mount, icon } from './dom.js';
import { fmt, plural, str, pill, shown, isolated, styled, spinner, smooth, narrow, pageHead, PILL_TONES } from './ui.js';
import { TONES } from './table.js';
import { nextSort } from './table-sort.js';
import { normFilter } from './table-search.js';
import { openView, followReport, forgetViews, onLoading, ViewRows } from './viewdata.js';
import { routeHash } from './router.js';
import { nameColumn, refFor, objectHash, resolveCondition, rulesCondition } from './drill.js';
import { drawDetail, forgetDetails } from './detail.js';
import { columnSizes, fitColumns, resizeHandle, titleIfCut, dragX, COL_MIN_PX } from './columns.js';

const ROW_PAGE = 500;
const FILTER_DELAY_MS = 150;
const MARGIN_ROWS = 12; // rows drawn beyond those on screen, above and below
const PREFETCH_ROWS = 240; // rows read from the worker beyond those drawn
const ROW_PX = 33; // until a row is measured
const DETAIL_KEY = 'glimmerfold.detailWidth';
const DETAIL_DEFAULT_PX = 380;
const DETAIL_MIN_PX = 300;

// The view on screen (see drawView), or null.
let cur = null;

const detailHooks = {
  current: () => cur,
  close: () => closeDetail(),
  stale: () => {
    if (cur) cur.stale = true;
    forgetViews().catch(() => {});
    forgetDetails();
  },
  heading: (c, i) => headingOf(c, i),
  forgetSelection: () => { if (cur) syncAddress(cur); },
};

export function reset() {
  forgetDetails();
}

onLoading((e) => {
  const c = cur;
  if (!c || e.id !== c.id || e.generation !== c.generation) return;
  if (e.event === 'progress') {
    c.loaded = Math.max(c.loaded, e.loaded);
    if (!c.matches) { paint(c); drawFoot(c); }
  } else if (e.event === 'complete') {
    completed(c, e.meta);
  }
});

export function render(app, main, route) {
  const visit = { left: false, timer: 0 };
  showView(app, route, main, visit);
  return {
    leave() {
      visit.left = true;
      clearTimeout(visit.timer);
      if (cur) cur.left = true;
      cur = null;
    },
    filter(text) {
      clearTimeout(visit.timer);
      visit.timer = setTimeout(() => applyFilter(text), FILTER_DELAY_MS);
    },
    escape() {
      if (cur && cur.selected >= 0) closeDetail();
    },
    scroller: () => (cur && cur.els ? cur.els.wrap : null),
    // Another address of the same view (Back, Forward): shown in place.
    update(next) {
      // (not when the report under it was read again since)
      if (!cur || next.page !== 'view' || next.id !== cur.id || cur.stale || cur.generation !== app.generation) return false;
      applyRoute(cur, next);
      return true;
    },
    // The export menu's "CSV of these rows", when the table is narrowed.
    rowsExport: () => (cur && narrowed(cur) ? { rows: matchingCount(cur), run: () => exportRows(cur) } : null),
  };
}

async function showView(app, route, main, visit) {
  const id = route.id;
  const sum = app.viewSummary(id);
  if (!sum) {
    mount(main, h('div', { class: 'page' }, h('h1', {}, 'View not found'), h('p', {}, h('a', { href: '#/overview' }, 'Back to Overview'))));
    return;
  }
  const generation = app.generation;
  const loading = setTimeout(() => {
    if (!visit.left) mount(main, h('div', { class: 'page loading' }, spinner(), h('span', {}, 'Loading ' + str(sum.label) + '…')));
  }, 60);
  let meta;
  try {
    followReport(generation).catch(() => {});
    meta = await openView(id, generation, Number(sum.count) || 0);
  } catch (err) {
    clearTimeout(loading);
    if (visit.left) return;
    if (err instanceof AuthError) { app.handleError(err); return; }
    if (err && err.status === 409) {
      try {
        const info = await app.refreshInfo();
        if (!info.loaded) { app.showConnect(); return; }
      } catch (e2) {
        if (e2 instanceof AuthError) { app.handleError(e2); return; }
      }
    }
    mount(main, h('div', { class: 'page' }, h('h1', {}, str(sum.label)),
      h('p', { class: 'alert', role: 'alert' }, 'Could not load this view: ' + (err && err.message ? err.message : String(err)))));
    return;
  }
  clearTimeout(loading);
  if (visit.left) return;
  drawView(app, meta, sum, route, main, generation);
  main.focus({ preventScroll: true });
}

// ---------------------------------------------------------------- state

function newState(app, meta, sum, generation) {
  const header = meta.header;
  const nameCol = nameColumn(meta.id, header, meta.lead);
  return {
    app, meta, sum, generation, id: meta.id, header, nameCol,
    numeric: meta.numeric, toned: meta.toned,
    refs: header.map((title, k) => refFor(title, meta.id, k === nameCol)),
    pinned: Math.min(nameCol + 1, 2),
    rows: new ViewRows(meta.id),
    loaded: meta.loaded, complete: meta.complete, expected: Number(sum.count) || 0,
    filterText: '', filter: '', sort: [], rules: [], where: [], cond: null, chips: [],
    selected: -1, limit: ROW_PAGE, matches: null, querying: false, querySeq: 0,
    cursor: -1, win: { a: 0, b: 0 }, rowH: ROW_PX, headH: 0, measured: false, tabbable: null,
    sizes: null, widths: null, manual: new Map(), els: null, left: false,
  };
}

function totalRows(c) {
  return c.complete ? c.loaded : Math.max(c.expected, c.loaded);
}

function matchingCount(c) {
  return c.matches ? c.matches.length : totalRows(c);
}

function drawnCount(c) {
  return Math.min(c.limit, matchingCount(c));
}

function posAt(c, j) {
  return c.matches ? c.matches[j] : j;
}

function narrowed(c) {
  return !!(c.filter || c.cond);
}

function headingOf(c, i) {
  const cells = c.rows.get(i);
  return cells && cells[c.nameCol] ? cells[c.nameCol][0] : null;
}

// ---------------------------------------------------------------- the page

function drawView(app, meta, sum, route, main, generation) {
  const c = newState(app, meta, sum, generation);
  const pending = !!(app.info && Array.isArray(app.info.pending) && app.info.pending.includes(c.id));
  let notice = null;
  if (meta.collected && meta.partial) notice = h('p', { class: 'notice notice-warn' }, icon('info', 17), meta.partial);
  if (!meta.collected) {
    notice = h('p', { class: 'notice' + (pending ? ' notice-pending' : '') }, pending ? spinner() : icon('info', 17),
      pending ? 'Still listing files on your datastores. This view fills in by itself when that is done, and you will get a notice.'
        : 'Not collected in this scan. ' + (meta.note || 'This scan did not include this information.'));
  }
  const thead = h('thead');
  const tbody = h('tbody', { onClick: (e) => onRowClick(c, e), onKeydown: (e) => onRowKey(c, e), onMouseover: titleIfCut });
  const cols = h('colgroup');
  const table = h('table', { class: 'grid', 'aria-label': meta.label }, cols, thead, tbody);
  const wrap = h('div', { class: 'table-wrap', tabindex: '-1' }, table);
  const foot = h('div', { class: 'table-foot' });
  const live = h('div', { class: 'sr-only', 'aria-live': 'polite', role: 'status' });
  const detail = h('aside', { class: 'detail', hidden: true, 'aria-labelledby': 'detail-title' });
  const splitter = h('div', { class: 'splitter', role: 'separator', 'aria-orientation': 'vertical', 'aria-label': 'Width of the details',
    tabindex: '0', hidden: true });
  const filters = h('div', { class: 'view-filters', hidden: true });
  const rowsCsv = h('button', { type: 'button', class: 'btn', hidden: true, onClick: () => exportRows(c) }, icon('download', 17), 'CSV of these rows');
  const body = h('div', { class: 'view-body' }, h('div', { class: 'table-col' }, filters, wrap, foot), splitter, detail);
  c.els = { thead, tbody, cols, table, wrap, foot, live, detail, splitter, filters, rowsCsv, body, empty: null, top: null, bottom: null };
  cur = c;
  mount(main, h('div', { class: 'page view-page' },
    pageHead(meta.group, h('h1', {}, meta.label, ' ', h('span', { class: 'badge' }, meta.tab)), meta.description,
      meta.collected ? h('div', { class: 'head-actions' }, rowsCsv,
        h('button', { type: 'button', class: 'btn', onClick: () => app.download('api/export/csv/' + encodeURIComponent(c.id)) },
          icon('download', 17), 'Export CSV')) : null),
    notice, body, live));
  setupDetailWidth(c);
  c.sizes = columnSizes(meta, c.pinned);
  drawColumns(c);
  drawHead(c);
  wrap.addEventListener('scroll', () => schedulePaint(c), { passive: true });
  c.resize = new ResizeObserver(() => { if (cur === c) { drawColumns(c); schedulePaint(c); } });
  c.resize.observe(wrap);
  applyRoute(c, route, true);
}

// A view whose first rows were shown before it was read to the end.
function completed(c, meta) {
  const changed = meta.header.length !== c.header.length || meta.header.some((t, k) => t !== c.header[k]);
  c.loaded = meta.loaded;
  c.complete = true;
  if (changed) {
    // A lead column arrived with the end of the view: draw it again with it.
    const main = c.els.body.closest('main');
    const route = currentRoute(c);
    c.left = true;
    if (main) drawView(c.app, meta, c.sum, route, main, c.generation);
    return;
  }
  c.meta = meta;
  paint(c, true);
  drawFoot(c);
}

// What the address says the table shows, applied: the filter, the
// conditions, the sort and the selected row (or a row to find and select).
function applyRoute(c, route, first = false) {
  c.filterText = route.q || '';
  c.filter = normFilter(c.filterText);
  c.rules = Array.isArray(route.rules) ? route.rules.slice() : [];
  c.where = Array.isArray(route.where) ? route.where.map((w) => ({ ...w, values: w.values.slice() })) : [];
  c.sort = (Array.isArray(route.sort) ? route.sort : []).filter((k) => k.col < c.header.length);
  resolveConditions(c);
  const box = document.getElementById('row-filter');
  if (box && box.value !== c.filterText) box.value = c.filterText;
  drawHead(c);
  drawChips(c);
  const wantRow = Number.isInteger(route.row) ? route.row : -1;
  if (!first && wantRow !== c.selected) {
    if (wantRow < 0) closeDetail(false);
  }
  runQuery(c, { pick: route.pick ?? null, or: route.or ?? null, one: !!route.one, at: wantRow, resetLimit: true, first });
}

function resolveConditions(c) {
  const parts = [];
  c.chips = [];
  if (c.rules.length) {
    const { cond, missing } = rulesCondition(c.rules, c.header);
    const titles = c.rules.map((id) => ruleTitle(c.app, id));
    if (cond) parts.push(cond);
    c.chips.push({ kind: 'rules', text: titles.join(' · '), failed: missing.length > 0 && missing.length === c.rules.length });
  }
  c.where.forEach((w, k) => {
    const resolved = resolveCondition(w, c.header);
    if (resolved) parts.push(resolved);
    c.chips.push({ kind: 'where', index: k, text: describeTerm(w), failed: !resolved });
  });
  c.cond = parts.length === 0 ? null : parts.length === 1 ? parts[0] : { all: parts };
}

function ruleTitle(app, id) {
  const rules = app.overview && Array.isArray(app.overview.rules) ? app.overview.rules : [];
  const r = rules.find((x) => x && x.id === id);
  return r && r.title ? str(r.title) : id;
}

const TONE_WORDS = new Map([['ok', 'OK'], ['warn', 'a warning'], ['crit', 'critical'], ['muted', 'info']]);

function describeTerm(w) {
  const vals = w.values || [];
  const quoted = vals.map((v) => '“' + v + '”').join(' or ');
  switch (w.op) {
    case 'tone': return w.col + ' marked ' + vals.map((v) => TONE_WORDS.get(v) || v).join(' or ');
    case 'nottone': return w.col + ' not marked ' + vals.map((v) => TONE_WORDS.get(v) || v).join(' or ');
    case 'is': return w.col + ' is ' + quoted;
    case 'not': return w.col + ' is not ' + quoted;
    case 'range':
      if (vals[0] && vals[1]) return w.col + ' from ' + vals[0] + ' to ' + vals[1];
      if (vals[0]) return w.col + ' from ' + vals[0];
      return w.col + ' up to ' + (vals[1] || '');
    default: return w.col;
  }
}

function currentRoute(c) {
  const r = { page: 'view', id: c.id };
  if (c.filterText.trim()) r.q = c.filterText;
  if (c.rules.length) r.rules = c.rules;
  if (c.where.length) r.where = c.where;
  if (c.sort.length) r.sort = c.sort;
  if (c.selected >= 0) r.row = c.selected;
  return r;
}

// The address follows the table without a new history entry: Back leaves
// the view, and comes back to it as it was left.
function syncAddress(c) {
  if (cur !== c) return;
  const hash = routeHash(currentRoute(c));
  if (location.hash !== hash) history.replaceState(history.state, '', location.pathname + location.search + hash);
}

// ---------------------------------------------------------------- querying

// Asks the worker for the rows the table shows now. From the address also:
// pick (select the first row of that name; or: the view to look in when
// there is none here), at (select that row) and one (select the first row
// when every row shown is about one object).
async function runQuery(c, { pick = null, or = null, one = false, at = -1, resetLimit = false, first = false } = {}) {
  const seq = ++c.querySeq;
  const plain = !c.filter && !c.cond && !c.sort.length;
  if (resetLimit) c.limit = ROW_PAGE;
  c.querying = true;
  if (plain && pick === null && !one) {
    // The view's own order needs no question: row j is the view's row j.
    c.matches = null;
    let show = -1;
    if (at >= 0 && (at < totalRows(c))) {
      c.selected = at;
      show = at;
      c.limit = Math.max(c.limit, Math.ceil((at + 1) / ROW_PAGE) * ROW_PAGE);
    }
    await afterQuery(c, seq, show);
    if (!first) announce(c);
    return;
  }
  drawFoot(c);
  let res;
  try {
    res = await c.rows.query({ filter: c.filter, where: c.cond, sort: c.sort, nameCol: c.nameCol, pick, at });
  } catch (err) {
    if (cur !== c || seq !== c.querySeq) return;
    c.querying = false;
    drawFoot(c);
    c.app.handleError(err);
    return;
  }
  if (cur !== c || seq !== c.querySeq) return;
  c.loaded = res.count;
  c.complete = true;
  c.matches = plain ? null : res.matches;
  let show = -1;
  if (pick !== null && res.picked < 0 && or) {
    // Not in this view: the address of the one to look in next, in place of this one.
    history.replaceState(history.state, '', location.pathname + location.search + routeHash({ page: 'view', id: or, pick }));
    c.app.showRoute();
    return;
  }
  if (pick !== null && res.picked < 0) c.app.toast('No row named “' + pick + '” in ' + c.meta.label + '.');
  if (pick !== null || at >= 0) show = res.picked;
  else if (one && res.one) show = 0;
  if (show >= 0) {
    c.selected = res.matches[show];
    c.limit = Math.max(c.limit, Math.ceil((show + 1) / ROW_PAGE) * ROW_PAGE);
  } else if (at >= 0 && at < res.count) {
    c.selected = at; // selected, though the filter hides it: its detail stays open
  }
  await afterQuery(c, seq, show);
  announce(c);
}

// Draws the rows a query gave, from the top (or around the row to show),
// once the rows to draw first have been read; until then the table counts
// as busy.
async function afterQuery(c, seq, show = -1) {
  const top = show >= 0 ? scrollTopFor(c, show, true, 0) : 0;
  await readWindow(c, top);
  if (cur !== c || seq !== c.querySeq) return;
  c.querying = false;
  c.els.wrap.scrollTop = top;
  c.win = { a: 0, b: 0 };
  paint(c, true);
  if (show >= 0) c.cursor = show;
  drawFoot(c);
  drawChips(c);
  drawDetail(c, detailHooks);
  syncAddress(c);
}

function announce(c) {
  const n = matchingCount(c);
  c.els.live.textContent = narrowed(c) ? (n === 1 ? '1 row matches' : fmt(n) + ' rows match') : '';
}

function applyFilter(text) {
  const c = cur;
  if (!c) return;
  const f = normFilter(text);
  c.filterText = text;
  if (f === c.filter) { syncAddress(c); return; }
  c.filter = f;
  runQuery(c, { resetLimit: true });
}

// ---------------------------------------------------------------- columns and head

function drawColumns(c) {
  const avail = c.els.wrap.clientWidth || c.els.body.clientWidth || 960;
  c.widths = fitColumns(c.sizes, avail, c.manual);
  const nodes = c.widths.map((w) => styled(h('col'), { width: w + 'px' }));
  mount(c.els.cols, nodes);
  styled(c.els.table, { width: c.widths.reduce((a, w) => a + w, 0) + 'px', '--pin1': (c.widths[0] || 0) + 'px' });
}

function drawHead(c) {
  const keyOf = (col) => c.sort.findIndex((k) => k.col === col);
  mount(c.els.thead, h('tr', { 'aria-rowindex': '1' }, c.header.map((title, col) => {
    const at = keyOf(col);
    const dir = at >= 0 ? c.sort[at].dir : 0;
    const primary = at === 0;
    const cls = [c.numeric[col] ? 'num' : '', col < c.pinned ? 'pin pin' + col : '', at >= 0 ? 'sorted' : ''].filter(Boolean).join(' ');
    const handle = resizeHandle(title, () => c.widths[col], (px) => setWidth(c, col, px), () => resetWidth(c, col));
    return h('th', { scope: 'col', class: cls || null, 'aria-sort': primary ? (dir > 0 ? 'ascending' : 'descending') : null },
      h('button', { type: 'button', class: 'th-btn', 'data-col': String(col), title: title + ' — click to sort, Shift-click to sort by it as well',
        onClick: (e) => sortBy(c, col, e.shiftKey) },
      h('span', { class: 'th-text' }, title),
      icon(dir > 0 ? 'up' : dir < 0 ? 'down' : 'sort', 13),
      c.sort.length > 1 && at >= 0 ? h('span', { class: 'sort-rank', 'aria-hidden': 'true' }, String(at + 1)) : null),
      handle);
  })));
  c.headH = 0;
}

function sortBy(c, col, shift) {
  if (cur !== c) return;
  c.sort = nextSort(c.sort, col, shift);
  drawHead(c);
  const again = c.els.thead.querySelector(`[data-col="${col}"]`);
  if (again) again.focus();
  runQuery(c);
}

function setWidth(c, col, px) {
  c.manual.set(col, Math.max(COL_MIN_PX, Math.round(px)));
  drawColumns(c);
}

function resetWidth(c, col) {
  c.manual.delete(col);
  drawColumns(c);
}

function drawChips(c) {
  const el = c.els.filters;
  const chips = c.chips;
  el.hidden = chips.length === 0;
  c.els.rowsCsv.hidden = !narrowed(c);
  if (!chips.length) { el.replaceChildren(); return; }
  const remove = (chip) => {
    if (chip.kind === 'rules') c.rules = [];
    else c.where = c.where.filter((_, k) => k !== chip.index);
    resolveConditions(c);
    runQuery(c, { resetLimit: true });
  };
  mount(el,
    h('span', { class: 'filters-label' }, 'Showing only:'),
    chips.map((chip) => h('span', { class: 'filter-chip' + (chip.failed ? ' filter-chip-failed' : '') },
      h('span', { class: 'filter-chip-text' }, chip.failed ? chip.text + ' (not found in this view, so every row is shown)' : chip.text),
      h('button', { type: 'button', class: 'filter-chip-x', 'aria-label': 'Show every row again, not only: ' + chip.text, title: 'Remove',
        onClick: () => remove(chip) }, icon('close', 14)))),
    chips.length > 1 ? h('button', { type: 'button', class: 'btn btn-quiet btn-small', onClick: () => {
      c.rules = [];
      c.where = [];
      resolveConditions(c);
      runQuery(c, { resetLimit: true });
    } }, 'Show every row') : null);
}

// ---------------------------------------------------------------- drawing rows

function schedulePaint(c) {
  if (c.painting) return;
  c.painting = true;
  requestAnimationFrame(() => {
    c.painting = false;
    if (cur === c) paint(c);
  });
}

function spacer(cols) {
  const td = h('td', { colspan: String(cols) });
  return h('tr', { class: 'spacer', 'aria-hidden': 'true' }, td);
}

// Draws the rows that are on screen (and a margin), adding and removing
// rows at the edges as the window moves.
function paint(c, rebuild = false) {
  if (cur !== c) return;
  const { tbody, wrap } = c.els;
  if (!c.els.top) {
    c.els.top = spacer(c.header.length);
    c.els.bottom = spacer(c.header.length);
    tbody.replaceChildren(c.els.top, c.els.bottom);
  }
  const n = drawnCount(c);
  const { a, b } = windowAt(c, wrap.scrollTop);
  const w = c.win;
  const focused = document.activeElement && tbody.contains(document.activeElement) ? document.activeElement.closest('tr') : null;
  if (rebuild || b <= w.a || a >= w.b || w.a === w.b) {
    while (c.els.top.nextSibling !== c.els.bottom) c.els.top.nextSibling.remove();
    const frag = document.createDocumentFragment();
    for (let j = a; j < b; j++) frag.appendChild(rowNode(c, j));
    c.els.bottom.before(frag);
  } else {
    for (let j = w.a; j < a; j++) c.els.top.nextSibling.remove();
    for (let j = w.b - 1; j >= b; j--) c.els.bottom.previousSibling.remove();
    if (a < w.a) {
      const frag = document.createDocumentFragment();
      for (let j = a; j < w.a; j++) frag.appendChild(rowNode(c, j));
      c.els.top.after(frag);
    }
    if (b > w.b) {
      const frag = document.createDocumentFragment();
      for (let j = Math.max(w.b, a); j < b; j++) frag.appendChild(rowNode(c, j));
      c.els.bottom.before(frag);
    }
  }
  c.win = { a, b };
  styled(c.els.top.firstChild, { height: a * c.rowH + 'px' });
  styled(c.els.bottom.firstChild, { height: (n - b) * c.rowH + 'px' });
  c.els.table.setAttribute('aria-rowcount', String(n + 1));
  if (focused && !focused.isConnected) wrap.focus({ preventScroll: true });
  else if (document.activeElement === wrap && c.cursor >= a && c.cursor < b) {
    const tr = rowEl(c, c.cursor);
    if (tr) tr.focus({ preventScroll: true });
  }
  markTabbable(c);
  drawEmpty(c, n);
  fetchRows(c, a, b, n);
  if (!c.measured && b > a && !c.measuring) {
    // Measured once the browser has laid the rows out anyway.
    c.measuring = true;
    requestAnimationFrame(() => { c.measuring = false; if (cur === c) measureRow(c); });
  }
}

// The rows to draw with the table scrolled to top: those on screen and a margin.
function windowAt(c, top) {
  if (!c.headH) c.headH = c.els.thead.offsetHeight || 34;
  const n = drawnCount(c);
  const view = Math.max(c.els.wrap.clientHeight - c.headH, c.rowH * 12);
  const a = Math.min(n, Math.max(0, Math.floor(top / c.rowH) - MARGIN_ROWS));
  const b = Math.min(n, Math.ceil((top + view) / c.rowH) + MARGIN_ROWS);
  return { a, b };
}

// Reads the rows of the window at top that are not in the page yet, so
// that they are drawn once, filled in.
async function readWindow(c, top) {
  const { a, b } = windowAt(c, top);
  const limit = c.complete ? Infinity : c.loaded;
  const want = [];
  for (let j = a; j < b; j++) { const i = posAt(c, j); if (i < limit && !c.rows.has(i)) want.push(i); }
  if (want.length) await c.rows.fetch(want).catch(() => {});
}

function measureRow(c) {
  const tr = c.els.top.nextSibling;
  if (!tr || tr === c.els.bottom || tr.classList.contains('pending')) return;
  const px = tr.getBoundingClientRect().height;
  if (px <= 0) return;
  c.measured = true;
  if (Math.abs(px - c.rowH) > 0.25) {
    c.rowH = px;
    paint(c, true);
  }
}

function rowEl(c, j) {
  if (j < c.win.a || j >= c.win.b) return null;
  return c.els.tbody.querySelector(`tr[data-j="${j}"]`);
}

function markTabbable(c) {
  const { a, b } = c.win;
  let j = -1;
  if (c.selected >= 0) {
    for (let k = a; k < b; k++) if (posAt(c, k) === c.selected) { j = k; break; }
  }
  if (j < 0 && c.cursor >= a && c.cursor < b) j = c.cursor;
  if (j < 0 && b > a) j = a;
  const tr = j >= 0 ? rowEl(c, j) : null;
  if (c.tabbable && c.tabbable !== tr) c.tabbable.tabIndex = -1;
  if (tr) tr.tabIndex = 0;
  c.tabbable = tr;
}

function rowNode(c, j) {
  const i = posAt(c, j);
  const tr = document.createElement('tr');
  tr.dataset.j = String(j);
  tr.dataset.i = String(i);
  tr.setAttribute('aria-rowindex', String(j + 2));
  tr.tabIndex = -1;
  if (i === c.selected) {
    tr.className = 'selected';
    tr.setAttribute('aria-selected', 'true');
  }
  fillRow(c, tr, i);
  return tr;
}

function fillRow(c, tr, i) {
  const cells = c.rows.get(i);
  const frag = document.createDocumentFragment();
  tr.classList.toggle('pending', !cells);
  for (let k = 0; k < c.header.length; k++) frag.appendChild(cellNode(c, k, cells ? cells[k] : null));
  tr.replaceChildren(frag);
}

function cellNode(c, k, cell) {
  const td = document.createElement('td');
  let cls = c.numeric[k] ? 'num' : '';
  if (k < c.pinned) cls += (cls ? ' ' : '') + 'pin pin' + k;
  if (cls) td.className = cls;
  if (!cell) return td;
  isolated(td);
  const [text, code] = cell;
  const tone = TONES[code];
  const ref = c.refs[k];
  if (ref && text && text !== '—') {
    td.appendChild(h('a', { href: objectHash(ref, text), class: 'cell-link' }, shown(text)));
  } else if (PILL_TONES.has(tone)) {
    td.appendChild(pill(text, tone));
  } else if (text) {
    td.append(shown(text));
  }
  return td;
}

async function fetchRows(c, a, b, n) {
  const from = Math.max(0, a - PREFETCH_ROWS);
  const to = Math.min(n, b + PREFETCH_ROWS);
  const limit = c.complete ? Infinity : c.loaded;
  const want = [];
  // Those drawn first, then the margin beyond them.
  for (let j = a; j < b; j++) { const i = posAt(c, j); if (i < limit && !c.rows.has(i)) want.push(i); }
  for (let j = b; j < to; j++) { const i = posAt(c, j); if (i < limit && !c.rows.has(i)) want.push(i); }
  for (let j = a - 1; j >= from; j--) { const i = posAt(c, j); if (i < limit && !c.rows.has(i)) want.push(i); }
  if (!want.length) return;
  let any;
  try {
    any = await c.rows.fetch(want);
  } catch (err) {
    if (cur === c) c.app.handleError(err);
    return;
  }
  if (!any || cur !== c) return;
  for (const tr of c.els.tbody.querySelectorAll('tr.pending')) {
    const i = Number(tr.dataset.i);
    if (c.rows.has(i)) fillRow(c, tr, i);
  }
  if (c.selected >= 0 && c.els.detail.dataset.heading === '' && c.rows.has(c.selected)) drawDetail(c, detailHooks);
}

function drawEmpty(c, n) {
  const els = c.els;
  if (n === 0 && !c.querying) {
    const text = c.filter ? 'No rows match “' + c.filter + '”.'
      : narrowed(c) ? 'No rows match these conditions.'
        : c.meta.collected ? 'Nothing to show — this scan has no rows for this view.' : 'Not collected for this scan.';
    if (!els.empty) {
      els.empty = h('p', { class: 'empty table-empty' });
      els.wrap.after(els.empty);
    }
    els.empty.textContent = text;
  } else if (els.empty) {
    els.empty.remove();
    els.empty = null;
  }
}

function drawFoot(c) {
  if (cur !== c) return;
  const total = totalRows(c);
  const matching = matchingCount(c);
  const drawn = drawnCount(c);
  const remaining = matching - drawn;
  let text = 'Showing ' + fmt(drawn) + ' of ' + fmt(matching);
  if (matching < total) text += ' matching (' + fmt(total) + ' total)';
  text += ' rows';
  const busy = c.querying ? h('span', { class: 'foot-busy' }, spinner(), c.complete ? 'Working…' : 'Reading every row first…')
    : !c.complete ? h('span', { class: 'foot-busy' }, spinner(), 'Read ' + fmt(c.loaded) + ' of ' + fmt(total) + ' rows')
      : null;
  mount(c.els.foot,
    h('span', { class: 'foot-count' }, text),
    remaining > 0 ? h('button', { type: 'button', class: 'btn', onClick: () => showMore(c, ROW_PAGE) },
      'Show ' + fmt(Math.min(ROW_PAGE, remaining)) + ' more') : null,
    remaining > ROW_PAGE ? h('button', { type: 'button', class: 'btn btn-quiet', onClick: () => showMore(c, Infinity) }, 'Show all') : null,
    busy,
    total > 0 ? h('span', { class: 'foot-hint' }, 'Click a row (or press Enter) for full details') : null);
}

// Makes more rows reachable and puts the focus on the first of them.
async function showMore(c, count) {
  if (cur !== c) return;
  const from = drawnCount(c);
  c.limit = count === Infinity ? matchingCount(c) : c.limit + count;
  drawFoot(c);
  if (from >= drawnCount(c)) return;
  const seq = c.querySeq;
  // The spacer grows first, so that the table can scroll to the new rows.
  paint(c);
  const top = scrollTopFor(c, from, false);
  await readWindow(c, top);
  if (cur !== c || seq !== c.querySeq) return;
  c.els.wrap.scrollTop = top;
  paint(c);
  c.cursor = from;
  const tr = rowEl(c, from);
  if (tr) tr.focus({ preventScroll: true });
}

// Where the table is scrolled to show row j (in the middle, when asked),
// from where it is now (or from at).
function scrollTopFor(c, j, middle, at = c.els.wrap.scrollTop) {
  if (!c.headH) c.headH = c.els.thead.offsetHeight || 34;
  const view = Math.max(c.rowH, c.els.wrap.clientHeight - c.headH);
  const top = j * c.rowH;
  if (middle) return Math.max(0, top - view / 2);
  if (top < at) return top;
  if (top + c.rowH > at + view) return top + c.rowH - view;
  return at;
}


// ---------------------------------------------------------------- rows and keys

function rowOf(c, target) {
  const tr = target && target.closest ? target.closest('tr[data-j]') : null;
  return tr && cur === c && c.els.tbody.contains(tr) ? tr : null;
}

function onRowClick(c, e) {
  if (e.target.closest && e.target.closest('a')) return; // a link to another object
  const tr = rowOf(c, e.target);
  if (!tr) return;
  c.cursor = Number(tr.dataset.j);
  selectRow(c, Number(tr.dataset.i), tr);
  if (narrow.matches) c.els.detail.scrollIntoView({ behavior: smooth(), block: 'start' });
}

function onRowKey(c, e) {
  const tr = rowOf(c, e.target);
  if (!tr || e.target !== tr) return;
  const j = Number(tr.dataset.j);
  const page = Math.max(1, Math.floor((c.els.wrap.clientHeight - c.headH) / c.rowH) - 1);
  const moves = { ArrowDown: j + 1, ArrowUp: j - 1, PageDown: j + page, PageUp: j - page, Home: 0, End: drawnCount(c) - 1 };
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    selectRow(c, Number(tr.dataset.i), tr);
    const heading = c.els.detail.querySelector('.detail-title');
    if (heading) heading.focus();
  } else if (Object.hasOwn(moves, e.key)) {
    e.preventDefault();
    moveTo(c, moves[e.key], j);
  } else if (e.key === 'Escape') {
    if (c.selected >= 0) {
      e.preventDefault();
      closeDetail();
    }
  }
}

// Moves the focus (and the selection) to row j of those drawn, drawing it
// first when it lies beyond the rows in the page.
async function moveTo(c, j, from) {
  const n = drawnCount(c);
  const to = Math.max(0, Math.min(n - 1, j));
  if (to === from || n === 0) return;
  const top = scrollTopFor(c, to, false);
  if (!c.rows.has(posAt(c, to))) {
    // A jump beyond the rows read: read those to show first.
    const seq = c.querySeq;
    await readWindow(c, top);
    if (cur !== c || seq !== c.querySeq) return;
  }
  c.els.wrap.scrollTop = top;
  paint(c);
  const tr = rowEl(c, to);
  if (!tr) return;
  c.cursor = to;
  selectRow(c, Number(tr.dataset.i), tr);
  tr.focus({ preventScroll: true });
}

function selectRow(c, i, tr) {
  if (cur !== c) return;
  for (const old of c.els.tbody.querySelectorAll('tr.selected')) {
    old.classList.remove('selected');
    old.removeAttribute('aria-selected');
  }
  c.selected = i;
  if (tr) {
    tr.classList.add('selected');
    tr.setAttribute('aria-selected', 'true');
  }
  markTabbable(c);
  drawDetail(c, detailHooks);
  syncAddress(c);
}

function closeDetail(refocus = true) {
  const c = cur;
  if (!c || c.selected < 0) return;
  const i = c.selected;
  c.selected = -1;
  const tr = c.els.tbody.querySelector(`tr[data-i="${i}"]`);
  if (tr) {
    tr.classList.remove('selected');
    tr.removeAttribute('aria-selected');
  }
  drawDetail(c, detailHooks);
  syncAddress(c);
  if (tr && refocus) tr.focus();
}

// ---------------------------------------------------------------- the detail panel's width

function storedWidth() {
  try { return Number(localStorage.getItem(DETAIL_KEY)) || 0; } catch { return 0; }
}

function setupDetailWidth(c) {
  const { body, splitter } = c.els;
  const apply = (px, save) => {
    const max = Math.max(DETAIL_MIN_PX, Math.floor(body.clientWidth * 0.6));
    const w = Math.max(DETAIL_MIN_PX, Math.min(max, Math.round(px)));
    styled(body, { '--detail-w': w + 'px' });
    splitter.setAttribute('aria-valuenow', String(w));
    if (save) { try { localStorage.setItem(DETAIL_KEY, String(w)); } catch { /* storage blocked */ } }
    return w;
  };
  let width = DETAIL_DEFAULT_PX;
  styled(body, { '--detail-w': width + 'px' });
  // (the first reading of the browser's storage is slow: not before the rows are drawn)
  setTimeout(() => {
    const saved = storedWidth();
    if (saved && cur === c) { width = saved; styled(body, { '--detail-w': width + 'px' }); }
  }, 0);
  splitter.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const w0 = c.els.detail.getBoundingClientRect().width;
    dragX(splitter, e, (dx) => { width = apply(w0 - dx, false); }, () => apply(width, true));
  });
  splitter.addEventListener('keydown', (e) => {
    const step = e.shiftKey ? 80 : 20;
    if (e.key === 'ArrowLeft') width = apply(width + step, true);
    else if (e.key === 'ArrowRight') width = apply(width - step, true);
    else return;
    e.preventDefault();
  });
}

// ---------------------------------------------------------------- CSV of the rows shown

async function exportRows(c) {
  try {
    const { blob } = await c.rows.csv({ filter: c.filter, where: c.cond, sort: c.sort });
    const server = (c.app.overview && str(c.app.overview.server)) || 'scan';
    const safe = server.replace(/[^A-Za-z0-9._-]/g, '_');
    api.saveBlob(blob, `glimmerfold-${safe}-${c.id}-filtered.csv`);
    c.app.toast('Saved ' + plural(matchingCount(c), 'row', 'rows') + ' of ' + c.meta.label + '.');
  } catch (err) {
    c.app.handleError(err);
  }
}
