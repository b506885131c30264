// A table of the Pro pages, sorted and filtered as the report's views are:
// the rows and their orders come from the client's table model
// (table.js), headers cycle their column through ascending, descending and
// unsorted, and a page of rows is drawn at a time.
import { h, mount, icon } from '../dom.js';
import { fmt, str, pill, styled, PILL_TONES } from '../ui.js';
import { prepareView, matchRows, normFilter, identity } from '../table.js';

const ROW_PAGE = 500;
const FILTER_DELAY_MS = 150;
const CHAR_PX = 7.4;
const COL_MIN_PX = 64;
const COL_MAX_PX = 380;
const WRAP_MAX_PX = 640;

export { prepareView };

// A view-like object for prepareView from column titles and rows of cells
// ({ t, n, tone }).
export function tableOf(id, label, columns, rows) {
  return prepareView({ id, label, columns, rows: rows.map((cells) => ({ cells })) });
}

// Widths from the header and the first rows, fixed for the table's life, so
// that the columns do not jump when it is sorted or filtered. Columns in
// wrap may take more room and break their lines.
function widths(entry, wrap) {
  return entry.header.map((title, c) => {
    let px = title.length * 8 + 50;
    for (let i = 0; i < Math.min(entry.rows.length, 400); i++) {
      const cell = entry.rows[i][c];
      if (!cell) continue;
      const w = str(cell.t).length * CHAR_PX + 22 + (PILL_TONES.has(cell.tone) ? 18 : 0);
      if (w > px) px = w;
    }
    return Math.round(Math.max(COL_MIN_PX, Math.min(wrap.has(c) ? WRAP_MAX_PX : COL_MAX_PX, px)));
  });
}

// The table of a prepared entry: { node, filter(text), count() }. empty is
// the text shown when the table has no rows at all.
export function dataTable(entry, { empty = 'Nothing to show.', wrap = [] } = {}) {
  const wrapCols = new Set(wrap);
  const t = { filter: '', sort: [], limit: ROW_PAGE, matches: identity(entry), timer: 0 };
  const cols = widths(entry, wrapCols);
  const thead = h('thead');
  const tbody = h('tbody');
  const table = styled(h('table', { class: 'grid pro-grid', 'aria-label': entry.label },
    h('colgroup', {}, cols.map((w) => styled(h('col'), { width: w + 'px' }))), thead, tbody),
  { width: cols.reduce((a, w) => a + w, 0) + 'px' });
  const wrapBox = h('div', { class: 'table-wrap pro-table-wrap' }, table);
  const foot = h('div', { class: 'table-foot' });
  const live = h('div', { class: 'sr-only', role: 'status', 'aria-live': 'polite' });
  const emptyNode = h('p', { class: 'empty table-empty', hidden: true });
  const node = h('div', { class: 'table-col' }, wrapBox, emptyNode, foot, live);

  function drawHead() {
    const key = t.sort[0];
    mount(thead, h('tr', {}, entry.header.map((title, c) => {
      const dir = key && key.col === c ? key.dir : 0;
      return h('th', { scope: 'col', 'aria-sort': dir > 0 ? 'ascending' : dir < 0 ? 'descending' : null },
        h('button', { type: 'button', class: 'th-btn', 'data-col': String(c), onClick: () => cycle(c) },
          h('span', {}, title), icon(dir > 0 ? 'up' : dir < 0 ? 'down' : 'sort', 14)));
    })));
  }

  function cycle(c) {
    const key = t.sort[0];
    if (!key || key.col !== c) t.sort = [{ col: c, dir: 1 }];
    else if (key.dir > 0) t.sort = [{ col: c, dir: -1 }];
    else t.sort = [];
    t.matches = matchRows(entry, t);
    drawHead();
    drawRows();
    const again = thead.querySelector(`[data-col="${c}"]`);
    if (again) again.focus();
  }

  function rowNode(i) {
    const tr = document.createElement('tr');
    const cells = entry.rows[i];
    for (let c = 0; c < entry.header.length; c++) {
      const cell = cells[c];
      const td = h('td', wrapCols.has(c) ? { class: 'wrap' } : null, cell ? pill(cell.t, cell.tone) : null);
      if (cell && !wrapCols.has(c) && str(cell.t).length > 24) td.title = str(cell.t);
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
    const total = entry.rows.length;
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
    t.matches = matchRows(entry, t);
    drawRows();
    const n = t.matches.length;
    live.textContent = f ? (n === 1 ? '1 row matches' : fmt(n) + ' rows match') : '';
  }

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
    },
  };
}

// A search box for one table.
export function filterBox(label, onInput) {
  const input = h('input', { type: 'search', class: 'filter-input pro-filter-input', placeholder: label, 'aria-label': label,
    autocomplete: 'off', spellcheck: 'false', onInput: () => onInput(input.value) });
  return h('div', { class: 'filter pro-filter' }, icon('search', 17), input);
}
