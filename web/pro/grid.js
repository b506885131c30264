// A table of the Pro pages, sorted and filtered as the report's views are:
// the rows live in the client's table store (table.js), headers cycle their
// column through ascending, descending and unsorted (Shift-click adds a
// column to the sort), columns are as wide as their texts and can be
// resized, the name column stays in view, and a cut cell shows its text as a
// tooltip. The pages' tables are small, so a page of rows is drawn at a time.
import { h, mount, icon } from '../dom.js';
import { fmt, pill, shown, isolated, styled, PILL_TONES } from '../ui.js';
import { storeOf, rowCells, numericColumn, tonedColumn, widthSample, TONES } from '../table.js';
import { nextSort, identity } from '../table-sort.js';
import { matchRows, normFilter } from '../table-search.js';
import { columnSizes, fitColumns, resizeHandle, titleIfCut, COL_MIN_PX } from '../columns.js';

const ROW_PAGE = 500;
const FILTER_DELAY_MS = 150;
const WRAP_MAX_PX = 640;

// A view as served (columns, rows of { cells }, a lead column) as a table store.
export const prepareView = storeOf;

// A view-like object for prepareView from column titles and rows of cells
// ({ t, n, tone }).
export function tableOf(id, label, columns, rows) {
  return storeOf({ id, label, columns, rows: rows.map((cells) => ({ cells })) });
}

// The table of a prepared store: { node, filter(text), stop() }. empty is the
// text shown when the table has no rows at all; the columns in wrap break
// their lines and take the room the others leave.
export function dataTable(store, { empty = 'Nothing to show.', wrap = [] } = {}) {
  const wrapCols = new Set(wrap);
  const header = store.header;
  const numeric = header.map((_, c) => numericColumn(store, c));
  const t = { filter: '', sort: [], limit: ROW_PAGE, matches: identity(store), timer: 0, manual: new Map(), widths: [] };
  const sizes = columnSizes({
    header,
    samples: header.map((_, c) => widthSample(store, c, 120, 8)),
    toned: header.map((_, c) => tonedColumn(store, c)),
  }, 1);
  const cols = h('colgroup');
  const thead = h('thead');
  const tbody = h('tbody', { onMouseover: titleIfCut });
  const table = h('table', { class: 'grid pro-grid', 'aria-label': store.label }, cols, thead, tbody);
  const wrapBox = h('div', { class: 'table-wrap pro-table-wrap' }, table);
  const foot = h('div', { class: 'table-foot' });
  const live = h('div', { class: 'sr-only', role: 'status', 'aria-live': 'polite' });
  const emptyNode = h('p', { class: 'empty table-empty', hidden: true });
  const node = h('div', { class: 'table-col' }, wrapBox, emptyNode, foot, live);

  function drawColumns() {
    const room = wrapBox.clientWidth;
    const widths = fitColumns(sizes, room || Infinity, t.manual);
    // What the others leave goes to the first column that wraps its lines.
    const spare = room - widths.reduce((a, w) => a + w, 0);
    const grow = [...wrapCols].find((c) => c < widths.length && !t.manual.has(c));
    if (room && spare > 0 && grow !== undefined) widths[grow] = Math.min(WRAP_MAX_PX, widths[grow] + spare);
    t.widths = widths;
    mount(cols, widths.map((w) => styled(h('col'), { width: w + 'px' })));
    styled(table, { width: widths.reduce((a, w) => a + w, 0) + 'px' });
  }

  function setWidth(c, px) {
    t.manual.set(c, Math.max(COL_MIN_PX, Math.round(px)));
    drawColumns();
  }

  function drawHead() {
    mount(thead, h('tr', {}, header.map((title, c) => {
      const at = t.sort.findIndex((k) => k.col === c);
      const dir = at >= 0 ? t.sort[at].dir : 0;
      const cls = [numeric[c] ? 'num' : '', c === 0 ? 'pin' : '', at >= 0 ? 'sorted' : ''].filter(Boolean).join(' ');
      return h('th', { scope: 'col', class: cls || null, 'aria-sort': at === 0 ? (dir > 0 ? 'ascending' : 'descending') : null },
        h('button', { type: 'button', class: 'th-btn', 'data-col': String(c), title: title + ' — click to sort, Shift-click to sort by it as well',
          onClick: (e) => sortBy(c, e.shiftKey) },
        h('span', { class: 'th-text' }, title),
        icon(dir > 0 ? 'up' : dir < 0 ? 'down' : 'sort', 13),
        t.sort.length > 1 && at >= 0 ? h('span', { class: 'sort-rank', 'aria-hidden': 'true' }, String(at + 1)) : null),
        resizeHandle(title, () => t.widths[c], (px) => setWidth(c, px), () => { t.manual.delete(c); drawColumns(); }));
    })));
  }

  function sortBy(c, shift) {
    t.sort = nextSort(t.sort, c, shift);
    t.matches = matchRows(store, t);
    drawHead();
    drawRows();
    const again = thead.querySelector(`[data-col="${c}"]`);
    if (again) again.focus();
  }

  function rowNode(i) {
    const tr = document.createElement('tr');
    const cells = rowCells(store, i);
    for (let c = 0; c < header.length; c++) {
      const [text, code] = cells[c];
      const cls = [wrapCols.has(c) ? 'wrap' : '', numeric[c] ? 'num' : '', c === 0 ? 'pin' : ''].filter(Boolean).join(' ');
      const td = isolated(h('td', cls ? { class: cls } : null));
      const tone = TONES[code];
      if (PILL_TONES.has(tone)) td.appendChild(pill(text, tone));
      else if (text) td.append(shown(text));
      tr.appendChild(td);
    }
    return tr;
  }

  function drawRows() {
    const drawn = Math.min(t.limit, t.matches.length);
    const frag = document.createDocumentFragment();
    for (let j = 0; j < drawn; j++) frag.appendChild(rowNode(t.matches[j]));
    tbody.replaceChildren(frag);
    wrapBox.hidden = drawn === 0;
    emptyNode.hidden = drawn > 0;
    emptyNode.textContent = t.filter ? 'No rows match “' + t.filter + '”.' : empty;
    drawFoot();
  }

  function drawFoot() {
    const total = store.count;
    const matching = t.matches.length;
    const drawn = Math.min(t.limit, matching);
    let text = 'Showing ' + fmt(drawn) + ' of ' + fmt(matching);
    if (matching < total) text += ' matching (' + fmt(total) + ' total)';
    const remaining = matching - drawn;
    mount(foot, total ? h('span', { class: 'foot-count' }, text + ' rows') : null,
      remaining > 0 ? h('button', { type: 'button', class: 'btn', onClick: more }, 'Show ' + fmt(Math.min(ROW_PAGE, remaining)) + ' more') : null);
  }

  function more() {
    const from = Math.min(t.limit, t.matches.length);
    t.limit += ROW_PAGE;
    drawRows();
    const first = tbody.children[from];
    if (first) {
      first.tabIndex = -1;
      first.focus();
    }
  }

  function applyFilter(text) {
    const f = normFilter(text);
    if (f === t.filter) return;
    t.filter = f;
    t.limit = ROW_PAGE;
    t.matches = matchRows(store, t);
    drawRows();
    const n = t.matches.length;
    live.textContent = f ? (n === 1 ? '1 row matches' : fmt(n) + ' rows match') : '';
  }

  // The room is known once the table is on the page, and changes with it.
  const resized = new ResizeObserver(() => drawColumns());
  resized.observe(wrapBox);
  drawColumns();
  drawHead();
  drawRows();
  return {
    node,
    filter(text) {
      clearTimeout(t.timer);
      t.timer = setTimeout(() => applyFilter(text), FILTER_DELAY_MS);
    },
    stop() {
      clearTimeout(t.timer);
      resized.disconnect();
    },
  };
}

// A search box for one table.
export function filterBox(label, onInput) {
  const input = h('input', { type: 'search', class: 'filter-input pro-filter-input', placeholder: label, 'aria-label': label,
    autocomplete: 'off', spellcheck: 'false', onInput: () => onInput(input.value) });
  return h('div', { class: 'filter pro-filter' }, icon('search', 17), input);
}
