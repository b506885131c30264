// The table model of a report view, free of the page (it runs in the view
// worker, table-worker.js, and in Node's tests): a view as served, read as it
// streams in and kept column by column (each column's distinct texts once,
// each row's text, tone and number as typed arrays), its sort orders, the
// rows a query matches, the CSV of some rows, and the cache of recently shown
// views. Rows are referred to by their position in the view as sent, so a
// selection or a row detail means the same row in every order.
//
// A query is { filter, where, sort }:
//   filter  the lower-cased text to look for ('' for none), matched within
//           one cell at a time;
//   where   a condition on the rows (below), or null for every row;
//   sort    a list of keys { col, dir } (dir 1 ascending, -1 descending), the
//           first deciding, the next breaking its ties; [] keeps the view's order.
// A condition is a term { col, op, values } or { all: [conditions] } or
// { any: [conditions] }. Term ops: 'tone' (the cell's tone is one of values),
// 'nottone', 'is' (the cell's text is one of values), 'not', 'range' (the
// cell has a number from values[0] to values[1], either may be '' for open).
//
// This module holds the columnar store; the other parts are table-stream.js
// (reading a view as it streams in), table-collation.js and table-sort.js
// (the orders), table-search.js (filter and conditions), table-csv.js and
// table-cache.js.

import { str } from './text.js';

export const TONES = ['', 'ok', 'warn', 'crit', 'muted'];
const TONE_CODE = new Map(TONES.map((t, i) => [t, i]).filter(([t]) => t));

export function toneCode(tone) {
  return (typeof tone === 'string' && TONE_CODE.get(tone)) || 0;
}

// Grows (or shrinks) a typed array to size, keeping what fits.
export function grow(a, size) {
  const b = new a.constructor(size);
  b.set(a.subarray(0, Math.min(a.length, size)));
  return b;
}

function newColumn(capacity) {
  return { ids: new Uint32Array(capacity), tones: new Uint8Array(capacity), nums: null, values: [], dict: new Map(), lower: null };
}

// The number of a column's distinct text, added when it is new.
function valueId(col, t) {
  let id = col.dict.get(t);
  if (id === undefined) {
    id = col.values.length;
    col.values.push(t);
    col.dict.set(t, id);
  }
  return id;
}

// A store for a view whose members before the rows are `head` (a view as
// served, its rows left out or not); expect: the number of rows to make room for.
export function createStore(head, expect = 0) {
  const h = head && typeof head === 'object' ? head : {};
  const header = Array.isArray(h.columns) ? h.columns.map(str) : [];
  const capacity = Math.max(16, expect | 0);
  return {
    id: str(h.id), group: str(h.group), label: str(h.label), tab: str(h.tab), description: str(h.description),
    collected: h.collected !== false, note: str(h.note), partial: str(h.partial), rev: h.rev,
    header, lead: false, cols: header.map(() => newColumn(capacity)), count: 0, capacity, complete: false,
    cells: 0, ranks: new Map(), orders: new Map(),
  };
}

// Adds rows as served ({ cells: [{ t, tone, n }] }) at the end.
export function appendRows(store, rows) {
  const need = store.count + rows.length;
  if (need > store.capacity) {
    const size = Math.max(need, store.capacity * 2);
    for (const col of store.cols) {
      col.ids = grow(col.ids, size);
      col.tones = grow(col.tones, size);
      if (col.nums) col.nums = grow(col.nums, size).fill(NaN, store.capacity);
    }
    store.capacity = size;
  }
  const width = store.cols.length;
  let i = store.count;
  for (const r of rows) {
    const cells = r && Array.isArray(r.cells) ? r.cells : [];
    for (let c = 0; c < width; c++) {
      const col = store.cols[c];
      const cell = cells[c];
      col.ids[i] = valueId(col, cell ? str(cell.t) : '');
      if (cell) {
        col.tones[i] = toneCode(cell.tone);
        if (typeof cell.n === 'number') {
          if (!col.nums) col.nums = new Float64Array(store.capacity).fill(NaN);
          col.nums[i] = cell.n;
        }
      }
    }
    i++;
  }
  store.count = i;
  store.cells = store.count * Math.max(1, width);
}

// Ends the store with the view's other members (from ViewStream.end): the
// revision and notes, and the lead column, expanded in front of every row
// (each row gets the value of the last run that starts at or before it).
export function finishStore(store, rest = {}) {
  if (rest.rev !== undefined) store.rev = rest.rev;
  if (rest.collected !== undefined) store.collected = rest.collected !== false;
  if (rest.note !== undefined) store.note = str(rest.note);
  if (rest.partial !== undefined) store.partial = str(rest.partial);
  const lead = rest.lead && typeof rest.lead === 'object' ? rest.lead : null;
  if (lead) {
    const col = newColumn(store.capacity);
    const starts = Array.isArray(lead.starts) ? lead.starts : [];
    const cells = Array.isArray(lead.values) ? lead.values : [];
    const runIds = cells.map((cell) => valueId(col, cell ? str(cell.t) : ''));
    let empty = col.dict.get('');
    let k = -1;
    for (let i = 0; i < store.count; i++) {
      while (k + 1 < starts.length && starts[k + 1] <= i) k++;
      if (k >= 0 && k < runIds.length) {
        col.ids[i] = runIds[k];
        col.tones[i] = toneCode(cells[k] && cells[k].tone);
      } else {
        if (empty === undefined) { empty = col.values.length; col.values.push(''); }
        col.ids[i] = empty;
      }
    }
    store.cols.unshift(col);
    store.header.unshift(str(lead.column));
    store.lead = true;
    store.cells = store.count * store.cols.length;
  }
  for (const col of store.cols) col.dict = null;
  store.complete = true;
  return store;
}

// Reads a whole view as served into a finished store.
export function storeOf(view) {
  const v = view && typeof view === 'object' ? view : {};
  const rows = Array.isArray(v.rows) ? v.rows : [];
  const store = createStore(v, rows.length);
  appendRows(store, rows);
  return finishStore(store, v);
}

// The cells of row i: [text, tone code] for each column.
export function rowCells(store, i) {
  return store.cols.map((col) => [col.values[col.ids[i]], col.tones[i]]);
}

export function cellText(store, col, i) {
  const c = store.cols[col];
  return c ? c.values[c.ids[i]] : '';
}

export function cellNumber(store, col, i) {
  const c = store.cols[col];
  return c && c.nums ? c.nums[i] : NaN;
}

// Whether a column holds numbers: most of its cells that say something read
// as one (a count, a size, a percentage, a date), not only sort by one.
const NUMBER_LIKE_RE = /^[-+]?[.\d]/;

export function numericColumn(store, c) {
  const col = store.cols[c];
  if (!col || !col.nums) return false;
  let numbered = 0;
  let texts = 0;
  const step = Math.max(1, Math.floor(store.count / 4000));
  for (let i = 0; i < store.count; i += step) {
    const t = col.values[col.ids[i]];
    if (!Number.isNaN(col.nums[i]) && NUMBER_LIKE_RE.test(t)) numbered++;
    else if (t !== '') texts++;
  }
  return numbered > 0 && numbered >= texts;
}

// Whether a column's cells carry tones (they are drawn as pills).
export function tonedColumn(store, c) {
  const col = store.cols[c];
  if (!col) return false;
  const step = Math.max(1, Math.floor(store.count / 4000));
  for (let i = 0; i < store.count; i += step) if (col.tones[i]) return true;
  return false;
}

// Texts of a column to size it by: a spread of rows and the longest texts.
export function widthSample(store, c, spread = 400, longest = 12) {
  const col = store.cols[c];
  if (!col) return [];
  const out = new Set();
  const step = Math.max(1, Math.floor(store.count / spread));
  for (let i = 0; i < store.count; i += step) out.add(col.values[col.ids[i]]);
  const top = []; // the longest so far, longest first
  for (const t of col.values) {
    if (top.length === longest && t.length <= top[longest - 1].length) continue;
    let k = top.length;
    while (k > 0 && top[k - 1].length < t.length) k--;
    top.splice(k, 0, t);
    if (top.length > longest) top.pop();
  }
  for (const t of top) out.add(t);
  return [...out];
}
