// The rows the view on screen shows: asked of the view worker whenever the
// filter, the conditions or the sort change, and the bar of conditions the
// table is narrowed by.
import { h, mount, icon } from './dom.js';
import { fmt } from './ui.js';
import { normFilter } from './table-search.js';
import { routeHash } from './router.js';
import { drawDetail } from './detail.js';
import { cur, ROW_PAGE, totalRows, matchingCount, narrowed, resolveConditions, syncAddress } from './view-state.js';
import { detailHooks } from './view-select.js';
import { paint, readWindow, drawFoot, scrollTopFor } from './view-rows.js';

// Asks the worker for the rows the table shows now. From the address also:
// pick (select the first row of that name; or: the view to look in when
// there is none here), at (select that row) and one (select the first row
// when every row shown is about one object).
export async function runQuery(c, { pick = null, or = null, one = false, at = -1, resetLimit = false, first = false } = {}) {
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

export function applyFilter(text) {
  const c = cur;
  if (!c) return;
  const f = normFilter(text);
  c.filterText = text;
  if (f === c.filter) { syncAddress(c); return; }
  c.filter = f;
  runQuery(c, { resetLimit: true });
}

export function drawChips(c) {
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
