// Drawing the rows of the view on screen: only those in sight and a margin,
// the spacers that stand for the others, the rows read from the view worker
// ahead of need, and the foot with its counts and "Show more".
import { h, mount } from './dom.js';
import { fmt, pill, shown, isolated, styled, spinner, PILL_TONES } from './ui.js';
import { TONES } from './table.js';
import { objectHash } from './drill.js';
import { drawDetail } from './detail.js';
import { cur, ROW_PAGE, totalRows, matchingCount, drawnCount, posAt, narrowed } from './view-state.js';
import { detailHooks, rowEl, markTabbable } from './view-select.js';

const MARGIN_ROWS = 12; // rows drawn beyond those on screen, above and below
const PREFETCH_ROWS = 240; // rows read from the worker beyond those drawn

export function schedulePaint(c) {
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
export function paint(c, rebuild = false) {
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
export async function readWindow(c, top) {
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

export function drawFoot(c) {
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
export function scrollTopFor(c, j, middle, at = c.els.wrap.scrollTop) {
  if (!c.headH) c.headH = c.els.thead.offsetHeight || 34;
  const view = Math.max(c.rowH, c.els.wrap.clientHeight - c.headH);
  const top = j * c.rowH;
  if (middle) return Math.max(0, top - view / 2);
  if (top < at) return top;
  if (top + c.rowH > at + view) return top + c.rowH - view;
  return at;
}
