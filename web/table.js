// The table model of a report view, free of the page: a view as served
// prepared for the table (the lead column expanded, a search text per row),
// its sort orders, the rows a query matches, and the cache of recently shown
// views. Rows are referred to by their position in the view as sent, so a
// selection or a row detail means the same row in every order.
//
// A query is { filter, sort }: filter the lower-cased text to look for ('' for
// none), sort a list of keys { col, dir } (dir 1 ascending, -1 descending),
// the first deciding, the next breaking its ties; [] keeps the view's order.

import { str } from './text.js';

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// The filter text as typed, in the form the search texts are in.
export function normFilter(text) {
  return str(text).trim().toLowerCase();
}

// A view as served (GET /api/views/{id}), with the lead column expanded and
// room for search texts, sort orders and row details.
export function prepareView(v) {
  const columns = Array.isArray(v.columns) ? v.columns.map(str) : [];
  const raw = Array.isArray(v.rows) ? v.rows : [];
  const lead = v.lead && typeof v.lead === 'object' ? v.lead : null;
  let header = columns;
  const rows = new Array(raw.length);
  const first = new Array(raw.length); // each row's own first cell, for the detail heading
  for (let i = 0; i < raw.length; i++) {
    const cells = raw[i] && Array.isArray(raw[i].cells) ? raw[i].cells : [];
    rows[i] = cells;
    first[i] = cells[0];
  }
  if (lead) {
    // Each row gets the value of the last run that starts at or before it.
    header = [str(lead.column), ...columns];
    const starts = Array.isArray(lead.starts) ? lead.starts : [];
    const values = Array.isArray(lead.values) ? lead.values : [];
    const empty = { t: '' };
    let k = -1;
    for (let i = 0; i < rows.length; i++) {
      while (k + 1 < starts.length && starts[k + 1] <= i) k++;
      const cell = k >= 0 && k < values.length ? values[k] : empty;
      rows[i] = [cell, ...rows[i]];
    }
  }
  return {
    id: str(v.id), group: str(v.group), label: str(v.label), tab: str(v.tab), description: str(v.description),
    collected: v.collected !== false, note: str(v.note), partial: str(v.partial), rev: v.rev,
    header, rows, first, search: new Array(rows.length), searched: 0,
    cells: rows.length * Math.max(1, header.length),
    ranks: new Map(), orders: new Map(), details: new Map(), identity: null,
  };
}

// Each row's search text up to row upTo: its cell texts, lower-cased, joined
// with U+0001 (so no match spans two cells). Made in slices, so a large view
// shows its first rows before all are made; a filter finishes the rest.
export function searchSlice(entry, upTo) {
  const { rows, search } = entry;
  const end = Math.min(upTo, rows.length);
  for (let i = entry.searched; i < end; i++) {
    const cells = rows[i];
    let text = '';
    for (let c = 0; c < cells.length; c++) {
      if (c) text += '\u0001';
      text += cells[c] ? str(cells[c].t) : '';
    }
    search[i] = text.toLowerCase();
  }
  entry.searched = Math.max(entry.searched, end);
}

// Ranks of one column: numbered cells first by number, then the others by a
// collation that reads digit runs as numbers and ignores case and accents.
// Equal cells share a rank, so ties keep row order.
export function columnRanks(entry, col) {
  let r = entry.ranks.get(col);
  if (r) return r;
  const n = entry.rows.length;
  const numbered = [];
  const texts = new Map();
  for (let i = 0; i < n; i++) {
    const cell = entry.rows[i][col];
    if (cell && typeof cell.n === 'number') numbered.push(i);
    else {
      const t = cell ? str(cell.t) : '';
      if (!texts.has(t)) texts.set(t, 0);
    }
  }
  const rank = new Float64Array(n);
  const isNum = new Uint8Array(n);
  for (const i of numbered) { rank[i] = entry.rows[i][col].n; isNum[i] = 1; }
  const unique = collationSort([...texts.keys()]);
  let k = 0;
  for (let j = 0; j < unique.length; j++) {
    if (j > 0 && collator.compare(unique[j - 1], unique[j]) !== 0) k++;
    texts.set(unique[j], k);
  }
  for (let i = 0; i < n; i++) {
    if (!isNum[i]) { const cell = entry.rows[i][col]; rank[i] = texts.get(cell ? str(cell.t) : ''); }
  }
  r = { rank, isNum };
  entry.ranks.set(col, r);
  return r;
}

// Sorts texts by the collation. Large lists are first put in a close order
// by a cheap key (lower case, digit runs padded to one width), so that the
// collation's own merge sort finds them nearly sorted and compares each text
// about once; the collation alone decides the final order.
const PRESORT_FROM = 1000;

function collationSort(texts) {
  if (texts.length < PRESORT_FROM) return texts.sort(collator.compare);
  const keyed = texts.map((t) => ({ k: t.toLowerCase().replace(/\d+/g, (d) => d.padStart(20, '0')), t }));
  keyed.sort((a, b) => (a.k < b.k ? -1 : a.k > b.k ? 1 : 0));
  return keyed.map((x) => x.t).sort(collator.compare);
}

// The rows in the view's own order.
export function identity(entry) {
  if (!entry.identity) {
    const o = new Int32Array(entry.rows.length);
    for (let i = 0; i < o.length; i++) o[i] = i;
    entry.identity = o;
  }
  return entry.identity;
}

// The rows in the order of the sort keys, computed once per list of keys.
// A numbered cell comes before one without in both directions.
export function sortedOrder(entry, sort) {
  if (!sort.length) return identity(entry);
  const key = sort.map((k) => k.col + ':' + k.dir).join(',');
  let order = entry.orders.get(key);
  if (order) return order;
  const keys = sort.map((k) => ({ dir: k.dir, ...columnRanks(entry, k.col) }));
  order = identity(entry).slice();
  if (keys.length === 1) {
    const [{ dir, rank, isNum }] = keys;
    order.sort((a, b) => (isNum[b] - isNum[a]) || (dir > 0 ? rank[a] - rank[b] : rank[b] - rank[a]) || a - b);
  } else {
    order.sort((a, b) => {
      for (const { dir, rank, isNum } of keys) {
        const c = (isNum[b] - isNum[a]) || (dir > 0 ? rank[a] - rank[b] : rank[b] - rank[a]);
        if (c) return c;
      }
      return a - b;
    });
  }
  entry.orders.set(key, order);
  return order;
}

// The rows a query matches, in its order.
export function matchRows(entry, { filter = '', sort = [] } = {}) {
  const order = sortedOrder(entry, sort);
  if (!filter) return order;
  searchSlice(entry, entry.rows.length);
  const search = entry.search;
  const out = new Int32Array(order.length);
  let k = 0;
  for (let j = 0; j < order.length; j++) {
    const i = order[j];
    if (search[i].includes(filter)) out[k++] = i;
  }
  return out.subarray(0, k);
}

// The recently shown views, least recently shown first. Inserting a view
// drops the least recently shown ones until at most `views` remain and their
// cells add up to at most `cells`, never the view just inserted.
export class ViewCache {
  constructor({ views = 12, cells = 1500000 } = {}) {
    this.limits = { views, cells };
    this.map = new Map();
    this.generation = 0; // goes up with every clear
    this.reportGeneration = 0;
  }

  // Empties the cache when the report it holds views of has been replaced.
  follow(reportGeneration) {
    if (reportGeneration !== this.reportGeneration) {
      this.reportGeneration = reportGeneration;
      this.clear();
    }
  }

  clear() {
    this.map.clear();
    this.generation++;
  }

  has(id) {
    return this.map.has(id);
  }

  // The view, which becomes the most recently shown.
  get(id) {
    const v = this.map.get(id);
    if (v) {
      this.map.delete(id);
      this.map.set(id, v);
    }
    return v;
  }

  // since: the cache's generation when the view's loading began; a view
  // loaded across a clear is not kept.
  put(id, entry, since = this.generation) {
    if (since !== this.generation) return;
    this.map.delete(id);
    this.map.set(id, entry);
    let cells = 0;
    for (const e of this.map.values()) cells += e.cells;
    for (const [key, e] of this.map) {
      if (this.map.size <= this.limits.views && cells <= this.limits.cells) break;
      if (key === id) continue;
      this.map.delete(key);
      cells -= e.cells;
    }
  }

  // The ids, least recently shown first.
  ids() {
    return [...this.map.keys()];
  }
}
