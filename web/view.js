// A report view's page: its head and notice, the table of its rows drawn a
// page at a time (sorting, filtering, "Show N more", keyboard moves), and
// the detail panel of the selected row (detail.js). The rows and their
// orders come from the table model (table.js).
import * as api from './api.js';
import { AuthError } from './api.js';
import { h, mount, icon } from './dom.js';
import { fmt, str, pill, styled, spinner, smooth, narrow, pageHead, PILL_TONES } from './ui.js';
import { prepareView, searchSlice, columnRanks, identity, matchRows, normFilter, ViewCache } from './table.js';
import { drawDetail } from './detail.js';

const ROW_PAGE = 500;
const FILTER_DELAY_MS = 150;
const BACKGROUND_RANKS_FROM = 5000;

const cache = new ViewCache({ views: 12, cells: 1500000 });
const widthsOf = new WeakMap(); // prepared view → its column widths

// The view on screen: { entry, filter, sort, selected, limit, matches, els, drawSeq, tabbableAt, app }.
let cur = null;

const detailHooks = {
  current: () => cur,
  close: () => closeDetail(),
  stale: () => cache.clear(),
};

export function render(app, main, route) {
  const visit = { left: false, timer: 0 };
  showView(app, route.id, main, visit);
  return {
    leave() {
      visit.left = true;
      clearTimeout(visit.timer);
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
  };
}

async function showView(app, id, main, visit) {
  const sum = app.viewSummary(id);
  if (!sum) {
    mount(main, h('div', { class: 'page' }, h('h1', {}, 'View not found'), h('p', {}, h('a', { href: '#/overview' }, 'Back to Overview'))));
    return;
  }
  cache.follow(app.generation);
  let entry = cache.get(id);
  if (!entry) {
    mount(main, h('div', { class: 'page loading' }, spinner(), h('span', {}, 'Loading ' + str(sum.label) + '…')));
    const since = cache.generation;
    try {
      entry = prepareView(await api.view(id));
    } catch (err) {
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
    cache.follow(app.generation);
    cache.put(id, entry, since);
  }
  if (visit.left) return;
  drawView(app, entry, main);
  main.focus({ preventScroll: true });
}

const idle = window.requestIdleCallback ? (fn) => requestIdleCallback(fn, { timeout: 500 }) : (fn) => setTimeout(fn, 0);

// After a view is drawn: its search texts, then (for large views) each
// column's sort ranks, one task at a time while the page is idle.
function prepareInBackground(app, entry) {
  if (entry.background) return;
  entry.background = true;
  let col = 0;
  const step = () => {
    cache.follow(app.generation);
    if (!cache.has(entry.id) && !(cur && cur.entry === entry)) return; // dropped meanwhile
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
function columnWidths(entry) {
  let widths = widthsOf.get(entry);
  if (widths) return widths;
  const { header, rows } = entry;
  const stride = Math.max(1, Math.floor(rows.length / WIDTH_SAMPLE));
  widths = header.map((title, c) => {
    let px = title.length * 7.6 + CELL_PAD_PX + 20;
    for (let i = 0; i < rows.length; i += stride) {
      const cell = rows[i][c];
      if (!cell) continue;
      const w = str(cell.t).length * CHAR_PX + CELL_PAD_PX + (PILL_TONES.has(cell.tone) ? PILL_PAD_PX : 0);
      if (w > px) px = w;
    }
    return Math.round(Math.max(COL_MIN_PX, Math.min(COL_MAX_PX, px)));
  });
  widthsOf.set(entry, widths);
  return widths;
}

function drawView(app, entry, main) {
  const pending = !!(app.info && Array.isArray(app.info.pending) && app.info.pending.includes(entry.id));
  let notice = null;
  if (entry.collected && entry.partial) notice = h('p', { class: 'notice notice-warn' }, icon('info', 17), entry.partial);
  if (!entry.collected) {
    notice = h('p', { class: 'notice' + (pending ? ' notice-pending' : '') }, pending ? spinner() : icon('info', 17),
      pending ? 'Still listing files on your datastores. This view fills in by itself when that is done, and you will get a notice.'
        : 'Not collected in this scan. ' + (entry.note || 'This scan did not include this information.'));
  }
  const c = { app, entry, filter: '', sort: [], selected: -1, limit: ROW_PAGE, matches: identity(entry), els: null, drawSeq: 0 };
  const widths = columnWidths(entry);
  const thead = h('thead');
  const tbody = h('tbody', { onClick: onRowClick, onKeydown: onRowKey });
  const cols = h('colgroup', {}, widths.map((w) => styled(h('col'), { width: w + 'px' })));
  const table = styled(h('table', { class: 'grid', 'aria-label': entry.label }, cols, thead, tbody),
    { width: widths.reduce((a, w) => a + w, 0) + 'px' });
  const wrap = h('div', { class: 'table-wrap' }, table);
  const foot = h('div', { class: 'table-foot' });
  const live = h('div', { class: 'sr-only', 'aria-live': 'polite', role: 'status' });
  const detail = h('aside', { class: 'detail', hidden: true, 'aria-labelledby': 'detail-title' });
  c.els = { thead, tbody, wrap, foot, live, detail, empty: null };
  cur = c;
  mount(main, h('div', { class: 'page view-page' },
    pageHead(entry.group, h('h1', {}, entry.label, ' ', h('span', { class: 'badge' }, entry.tab)), entry.description,
      entry.collected ? h('button', { type: 'button', class: 'btn', onClick: () => app.download('api/export/csv/' + encodeURIComponent(entry.id)) },
        icon('download', 17), 'Export CSV') : null),
    notice,
    h('div', { class: 'view-body' }, h('div', { class: 'table-col' }, wrap, foot), detail),
    live));
  drawHead();
  drawRows();
  prepareInBackground(app, entry);
}

function drawHead() {
  const { entry, els, sort } = cur;
  const key = sort[0];
  mount(els.thead, h('tr', {}, entry.header.map((title, c) => {
    const dir = key && key.col === c ? key.dir : 0;
    return h('th', { scope: 'col', 'aria-sort': dir > 0 ? 'ascending' : dir < 0 ? 'descending' : null },
      h('button', { type: 'button', class: 'th-btn', 'data-col': String(c), onClick: () => cycleSort(c) },
        h('span', {}, title), icon(dir > 0 ? 'up' : dir < 0 ? 'down' : 'sort', 14)));
  })));
}

// A header press cycles its column through ascending, descending and unsorted.
function cycleSort(c) {
  if (!cur) return;
  const key = cur.sort[0];
  if (!key || key.col !== c) cur.sort = [{ col: c, dir: 1 }];
  else if (key.dir > 0) cur.sort = [{ col: c, dir: -1 }];
  else cur.sort = [];
  recompute();
  drawHead();
  drawRows();
  const again = cur.els.thead.querySelector(`[data-col="${c}"]`);
  if (again) again.focus();
}

function recompute() {
  cur.matches = matchRows(cur.entry, { filter: cur.filter, sort: cur.sort });
}

function applyFilter(text) {
  if (!cur) return;
  const f = normFilter(text);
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

function rowNode(c, i, tabbable) {
  const cells = c.entry.rows[i];
  const tr = document.createElement('tr');
  tr.dataset.i = String(i);
  tr.tabIndex = tabbable ? 0 : -1;
  if (i === c.selected) {
    tr.className = 'selected';
    tr.setAttribute('aria-selected', 'true');
  }
  for (let k = 0; k < c.entry.header.length; k++) tr.appendChild(cellNode(cells[k]));
  return tr;
}

// Rows are drawn a slice at a time: the first slice at once, the rest of the
// page in the frames after it, so a sort or filter shows its first rows
// without waiting for the browser to lay out hundreds of them.
const FIRST_SLICE = 60;
const NEXT_SLICE = 120;

function appendRows(c, from, to, tabbableAt) {
  const seq = ++c.drawSeq;
  const m = c.matches;
  const slice = (a, b) => {
    const frag = document.createDocumentFragment();
    for (let j = a; j < b; j++) frag.appendChild(rowNode(c, m[j], j === tabbableAt));
    c.els.tbody.appendChild(frag);
  };
  const first = Math.min(to, from + FIRST_SLICE);
  slice(from, first);
  let at = first;
  const more = () => {
    if (c.drawSeq !== seq || cur !== c || c.matches !== m) return;
    const end = Math.min(to, at + NEXT_SLICE);
    slice(at, end);
    at = end;
    if (at < to) requestAnimationFrame(more);
  };
  if (at < to) requestAnimationFrame(more);
}

function drawRows() {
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
    for (let j = before; j < from; j++) frag.appendChild(rowNode(cur, m[j], j === cur.tabbableAt));
    cur.els.tbody.appendChild(frag);
  }
  appendRows(cur, from, to, -1);
  drawFoot();
  const firstAdded = cur.els.tbody.children[from];
  if (firstAdded) firstAdded.focus();
}

function rowOf(target) {
  const tr = target && target.closest ? target.closest('tr[data-i]') : null;
  return tr && cur && cur.els.tbody.contains(tr) ? tr : null;
}

function onRowClick(e) {
  const tr = rowOf(e.target);
  if (!tr) return;
  selectRow(Number(tr.dataset.i), tr);
  if (narrow.matches) cur.els.detail.scrollIntoView({ behavior: smooth(), block: 'start' });
}

function onRowKey(e) {
  const tr = rowOf(e.target);
  if (!tr || e.target !== tr) return;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    selectRow(Number(tr.dataset.i), tr);
    const heading = cur.els.detail.querySelector('.detail-title');
    if (heading) heading.focus();
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    const next = e.key === 'ArrowDown' ? tr.nextElementSibling : tr.previousElementSibling;
    if (next) {
      selectRow(Number(next.dataset.i), next);
      next.focus();
    }
  } else if (e.key === 'Escape') {
    if (cur.selected >= 0) {
      e.preventDefault();
      closeDetail();
    }
  }
}

function selectRow(i, tr) {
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
  drawDetail(cur, detailHooks);
}

function closeDetail() {
  if (!cur || cur.selected < 0) return;
  const i = cur.selected;
  cur.selected = -1;
  const tr = cur.els.tbody.querySelector(`tr[data-i="${i}"]`);
  if (tr) {
    tr.classList.remove('selected');
    tr.removeAttribute('aria-selected');
  }
  drawDetail(cur, detailHooks);
  if (tr) tr.focus();
}
