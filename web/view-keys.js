// Clicks and keys on the rows of the view on screen.
import { smooth, narrow } from './ui.js';
import { cur, drawnCount, posAt } from './view-state.js';
import { rowEl, selectRow, closeDetail } from './view-select.js';
import { paint, readWindow, scrollTopFor } from './view-rows.js';

function rowOf(c, target) {
  const tr = target && target.closest ? target.closest('tr[data-j]') : null;
  return tr && cur === c && c.els.tbody.contains(tr) ? tr : null;
}

export function onRowClick(c, e) {
  if (e.target.closest && e.target.closest('a')) return; // a link to another object
  const tr = rowOf(c, e.target);
  if (!tr) return;
  c.cursor = Number(tr.dataset.j);
  selectRow(c, Number(tr.dataset.i), tr);
  if (narrow.matches) c.els.detail.scrollIntoView({ behavior: smooth(), block: 'start' });
}

export function onRowKey(c, e) {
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
