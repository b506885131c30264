// The selected row of the view on screen and its detail panel (detail.js):
// selecting, closing, the one row the Tab key reaches, and the panel's width.
import { styled } from './ui.js';
import { forgetViews } from './viewdata.js';
import { drawDetail, forgetDetails } from './detail.js';
import { dragX } from './columns.js';
import { cur, posAt, headingOf, syncAddress } from './view-state.js';

const DETAIL_KEY = 'glimmerfold.detailWidth';
const DETAIL_DEFAULT_PX = 380;
const DETAIL_MIN_PX = 300;

export const detailHooks = {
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

export function rowEl(c, j) {
  if (j < c.win.a || j >= c.win.b) return null;
  return c.els.tbody.querySelector(`tr[data-j="${j}"]`);
}

export function markTabbable(c) {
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

export function selectRow(c, i, tr) {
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

export function closeDetail(refocus = true) {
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

function storedWidth() {
  try { return Number(localStorage.getItem(DETAIL_KEY)) || 0; } catch { return 0; }
}

export function setupDetailWidth(c) {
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
