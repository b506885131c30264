// A report view's page: its head and notice, the conditions it is narrowed
// by, the table of its rows and the detail panel of the selected row
// (detail.js). The rows live in the view worker (viewdata.js); the table
// holds only the rows on screen and a margin in the page, so paging through
// a view costs the same at its first row and at its last. What the table
// shows (filter, conditions, sort, selected row) is kept in the address.
// This module draws the page; its parts are view-state.js (the view on
// screen and its address), view-query.js (asking the worker for the rows),
// view-head.js (columns and sorting), view-rows.js (drawing the rows),
// view-keys.js (clicks and keys) and view-select.js (the selected row).
import { AuthError } from './api.js';
import * as api from './api.js';
import { h, mount, icon } from './dom.js';
import { plural, str, spinner, pageHead } from './ui.js';
import { normFilter } from './table-search.js';
import { openView, followReport, onLoading } from './viewdata.js';
import { forgetDetails } from './detail.js';
import { columnSizes, titleIfCut } from './columns.js';
import { cur, setCurrent, newState, matchingCount, narrowed, resolveConditions, currentRoute } from './view-state.js';
import { closeDetail, setupDetailWidth } from './view-select.js';
import { schedulePaint, paint, drawFoot } from './view-rows.js';
import { onRowClick, onRowKey } from './view-keys.js';
import { runQuery, applyFilter, drawChips } from './view-query.js';
import { drawColumns, drawHead } from './view-head.js';

const FILTER_DELAY_MS = 150;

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
      setCurrent(null);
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
  setCurrent(c);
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
