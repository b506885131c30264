// The columns and the head of the view on screen: widths that fit the
// table, resized by hand, and the sort by a header press.
import { h, mount, icon } from './dom.js';
import { styled } from './ui.js';
import { nextSort } from './table-sort.js';
import { fitColumns, resizeHandle, COL_MIN_PX } from './columns.js';
import { cur } from './view-state.js';
import { runQuery } from './view-query.js';

export function drawColumns(c) {
  const avail = c.els.wrap.clientWidth || c.els.body.clientWidth || 960;
  c.widths = fitColumns(c.sizes, avail, c.manual);
  const nodes = c.widths.map((w) => styled(h('col'), { width: w + 'px' }));
  mount(c.els.cols, nodes);
  styled(c.els.table, { width: c.widths.reduce((a, w) => a + w, 0) + 'px', '--pin1': (c.widths[0] || 0) + 'px' });
}

export function drawHead(c) {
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
