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

import { str } from './text.js';

export const TONES = ['', 'ok', 'warn', 'crit', 'muted'];
const TONE_CODE = new Map(TONES.map((t, i) => [t, i]).filter(([t]) => t));

export function toneCode(tone) {
  return (typeof tone === 'string' && TONE_CODE.get(tone)) || 0;
}

// The filter text as typed, in the form the model compares.
export function normFilter(text) {
  return str(text).trim().toLowerCase();
}

// ---------------------------------------------------------------- reading a view as it streams

const ROWS_KEY = '"rows":[';
const ROW_BREAK = '},{"cells":';
const ROWS_END = '}],"';
const HEAD_LIMIT = 1 << 20;

// Reads the text of GET /api/views/{id} piece by piece. The server writes a
// view's members in a fixed order with the rows in the middle, so complete
// rows can be parsed while the rest is still arriving: the text between two
// rows is always the same few characters, which cannot occur inside a string
// (their quotation marks would be escaped). Text of any other shape is kept
// whole and parsed at the end.
export class ViewStream {
  constructor() {
    this.state = 'head'; // 'head', 'rows', 'tail' or 'whole'
    this.buf = '';
    this.head = null; // the members before the rows, once read
  }

  // Takes the next piece of text; returns the rows completed by it (as sent).
  push(text) {
    this.buf += text;
    if (this.state === 'head') {
      const at = this.buf.indexOf(ROWS_KEY);
      if (at < 0) {
        if (this.buf.length > HEAD_LIMIT) this.state = 'whole';
        return [];
      }
      try {
        this.head = JSON.parse(this.buf.slice(0, at) + '"rows":[]}');
      } catch {
        this.state = 'whole';
        return [];
      }
      this.buf = this.buf.slice(at + ROWS_KEY.length);
      this.state = 'rows';
    }
    if (this.state !== 'rows') return [];
    if (this.buf.startsWith(']')) { // no rows at all
      this.buf = this.buf.slice(1);
      this.state = 'tail';
      return [];
    }
    const end = this.buf.indexOf(ROWS_END);
    let upTo;
    if (end >= 0) {
      upTo = end + 1;
      this.state = 'tail';
    } else {
      const k = this.buf.lastIndexOf(ROW_BREAK);
      if (k < 0) return [];
      upTo = k + 1;
    }
    const rows = JSON.parse('[' + this.buf.slice(0, upTo) + ']');
    this.buf = this.buf.slice(upTo + 1); // past the comma between rows, or the bracket after the last
    return rows;
  }

  // The view's members other than its rows (and, for text read whole, the rows too).
  end() {
    if (this.state === 'whole' || this.state === 'head') {
      const v = JSON.parse(this.buf);
      this.buf = '';
      return v && typeof v === 'object' ? v : {};
    }
    if (this.state !== 'tail') throw new Error('the view ended inside its rows');
    const rest = this.buf.trim();
    this.buf = '';
    const tail = rest.startsWith(',') ? JSON.parse('{' + rest.slice(1)) : {};
    return { ...this.head, ...tail };
  }
}

// ---------------------------------------------------------------- the columnar store

function grow(a, size) {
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

// ---------------------------------------------------------------- the collation

// The order of texts is the locale's collation that reads digit runs as
// numbers and ignores case and accents. Comparing two texts by it is slow, so
// a text made only of printable ASCII (nearly every name in an inventory) is
// turned into bytes that sort the same way: each character its place in the
// collation's order of those characters (equal places for letters that differ
// only in case), and each digit run a mark, its length without leading zeros
// and its digits, so that longer numbers sort after shorter ones. Other texts
// are placed among those by the collation itself.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const ASCII_PLACE = new Uint8Array(128);
(() => {
  const chars = [];
  for (let c = 0x20; c < 0x7f; c++) chars.push(String.fromCharCode(c));
  chars.sort(collator.compare);
  let place = 0;
  for (let i = 0; i < chars.length; i++) {
    if (i > 0 && collator.compare(chars[i - 1], chars[i]) !== 0) place++;
    ASCII_PLACE[chars[i].charCodeAt(0)] = 0x21 + place;
  }
})();
const DIGIT_MARK = ASCII_PLACE[0x30];
const MAX_RUN = 200;

export const compareTexts = collator.compare;

// The sort bytes of texts: { bytes, off, simple } where text k's bytes are
// bytes[off[k]..off[k+1]) and simple[k] says whether it had any.
export function sortBytes(texts) {
  let bytes = new Uint8Array(texts.length * 12 + 64);
  const off = new Int32Array(texts.length + 1);
  const simple = new Uint8Array(texts.length);
  let n = 0;
  for (let t = 0; t < texts.length; t++) {
    const s = texts[t];
    off[t] = n;
    if (bytes.length - n < s.length * 3 + 8) bytes = grow(bytes, Math.max(bytes.length * 2, n + s.length * 3 + 8));
    let ok = true;
    for (let i = 0; i < s.length; i++) {
      const ch = s.charCodeAt(i);
      if (ch < 0x20 || ch > 0x7e) { ok = false; break; }
      if (ch >= 0x30 && ch <= 0x39) {
        let j = i + 1;
        while (j < s.length && s.charCodeAt(j) >= 0x30 && s.charCodeAt(j) <= 0x39) j++;
        let a = i;
        while (a < j - 1 && s.charCodeAt(a) === 0x30) a++;
        if (j - a > MAX_RUN) { ok = false; break; }
        bytes[n++] = DIGIT_MARK;
        bytes[n++] = 0x21 + (j - a);
        for (let k = a; k < j; k++) bytes[n++] = s.charCodeAt(k);
        i = j - 1;
      } else {
        bytes[n++] = ASCII_PLACE[ch];
      }
    }
    if (!ok) n = off[t];
    simple[t] = ok ? 1 : 0;
  }
  off[texts.length] = n;
  return { bytes, off, simple };
}

// Sorts idx (text numbers) by their sort bytes: a most-significant-byte
// radix sort, small ranges by insertion.
function radixSort(bytes, off, idx) {
  const n = idx.length;
  const tmp = new Int32Array(n);
  const count = new Int32Array(257);
  let lo = new Int32Array(256); let hi = new Int32Array(256); let depth = new Int32Array(256);
  let sp = 0;
  const push = (a, b, d) => {
    if (sp === lo.length) { lo = grow(lo, sp * 2); hi = grow(hi, sp * 2); depth = grow(depth, sp * 2); }
    lo[sp] = a; hi[sp] = b; depth[sp] = d; sp++;
  };
  push(0, n, 0);
  while (sp) {
    sp--;
    const a = lo[sp]; const b = hi[sp]; const d = depth[sp];
    if (b - a < 24) {
      for (let i = a + 1; i < b; i++) {
        const v = idx[i]; const ev = off[v + 1];
        let j = i - 1;
        while (j >= a) {
          const u = idx[j]; const eu = off[u + 1];
          let pu = off[u] + d; let pv = off[v] + d; let c = 0;
          while (pu < eu && pv < ev) { c = bytes[pu++] - bytes[pv++]; if (c) break; }
          if (!c) c = (eu - pu) - (ev - pv);
          if (c <= 0) break;
          idx[j + 1] = u;
          j--;
        }
        idx[j + 1] = v;
      }
      continue;
    }
    count.fill(0);
    let first = -1; let single = true;
    for (let i = a; i < b; i++) {
      const x = idx[i]; const p = off[x] + d;
      const byte = p < off[x + 1] ? bytes[p] : 0;
      if (first < 0) first = byte; else if (byte !== first) single = false;
      count[byte + 1]++;
    }
    if (single) {
      if (first !== 0) push(a, b, d + 1); // all share this byte: look at the next
      continue;
    }
    for (let k = 1; k < 257; k++) count[k] += count[k - 1];
    for (let k = 1; k < 256; k++) if (count[k + 1] - count[k] > 1) push(a + count[k], a + count[k + 1], d + 1);
    for (let i = a; i < b; i++) {
      const x = idx[i]; const p = off[x] + d;
      tmp[a + count[p < off[x + 1] ? bytes[p] : 0]++] = x;
    }
    idx.set(tmp.subarray(a, b), a);
  }
  return idx;
}

function sameBytes(bytes, off, x, y) {
  const lx = off[x + 1] - off[x];
  if (lx !== off[y + 1] - off[y]) return false;
  for (let k = 0; k < lx; k++) if (bytes[off[x] + k] !== bytes[off[y] + k]) return false;
  return true;
}

// Dense ranks of texts in the collation's order: equal texts share a rank.
export function collationRanks(texts) {
  const n = texts.length;
  const rank = new Int32Array(n);
  const { bytes, off, simple } = sortBytes(texts);
  let simpleCount = 0;
  for (let k = 0; k < n; k++) simpleCount += simple[k];
  const others = [];
  for (let k = 0; k < n; k++) if (!simple[k]) others.push(k);
  if (simpleCount === 0 || others.length * 4 > n) {
    // Mostly other texts: the collation alone.
    const all = Array.from({ length: n }, (_, k) => k).sort((x, y) => collator.compare(texts[x], texts[y]));
    let r = -1;
    for (let k = 0; k < n; k++) {
      if (k === 0 || collator.compare(texts[all[k - 1]], texts[all[k]]) !== 0) r++;
      rank[all[k]] = r;
    }
    return rank;
  }
  const sorted = new Int32Array(simpleCount);
  for (let k = 0, j = 0; k < n; k++) if (simple[k]) sorted[j++] = k;
  radixSort(bytes, off, sorted);
  others.sort((x, y) => collator.compare(texts[x], texts[y]));
  // Each other text's place among the sorted ones: the first not before it,
  // and whether the two are equal.
  const place = new Int32Array(others.length);
  const equal = new Uint8Array(others.length);
  for (let j = 0; j < others.length; j++) {
    const t = texts[others[j]];
    let a = j > 0 ? place[j - 1] : 0; let b = simpleCount;
    while (a < b) {
      const m = (a + b) >> 1;
      if (collator.compare(texts[sorted[m]], t) < 0) a = m + 1; else b = m;
    }
    place[j] = a;
    equal[j] = a < simpleCount && collator.compare(texts[sorted[a]], t) === 0 ? 1 : 0;
  }
  let r = -1;
  let j = 0;
  let lastOther = -1; // the other text ranked last, while no sorted text came after it
  for (let k = 0; k <= simpleCount; k++) {
    while (j < others.length && place[j] === k && !equal[j]) {
      if (!(lastOther >= 0 && collator.compare(texts[lastOther], texts[others[j]]) === 0)) r++;
      rank[others[j]] = r;
      lastOther = others[j];
      j++;
    }
    if (k === simpleCount) break;
    const x = sorted[k];
    if (!(k > 0 && lastOther < 0 && sameBytes(bytes, off, sorted[k - 1], x))) r++;
    rank[x] = r;
    lastOther = -1;
    while (j < others.length && place[j] === k && equal[j]) rank[others[j++]] = r;
  }
  return rank;
}

// ---------------------------------------------------------------- sorting

// A column's sort ranks: numbered cells first by number, the others after
// them by the collation; equal cells share a rank. { rank, kn, kt }: kn
// ranks of numbers, then kt ranks of texts.
export function columnRanks(store, c) {
  let r = store.ranks.get(c);
  if (r) return r;
  const col = store.cols[c];
  const n = store.count;
  const rank = new Int32Array(n);
  if (!col) {
    r = { rank, kn: 0, kt: 1 };
    store.ranks.set(c, r);
    return r;
  }
  const nums = col.nums;
  let kn = 0;
  const textUsed = new Uint8Array(col.values.length);
  if (nums) {
    const sorted = new Float64Array(n);
    let m = 0;
    for (let i = 0; i < n; i++) if (!Number.isNaN(nums[i])) sorted[m++] = nums[i];
    sorted.subarray(0, m).sort();
    const unique = new Float64Array(m);
    for (let k = 0; k < m; k++) if (k === 0 || sorted[k] !== sorted[k - 1]) unique[kn++] = sorted[k];
    for (let i = 0; i < n; i++) {
      const v = nums[i];
      if (Number.isNaN(v)) { textUsed[col.ids[i]] = 1; continue; }
      let a = 0; let b = kn - 1;
      while (a < b) { const mid = (a + b) >> 1; if (unique[mid] < v) a = mid + 1; else b = mid; }
      rank[i] = a;
    }
  } else {
    textUsed.fill(1);
  }
  // Only the texts of unnumbered cells are ranked.
  const texts = [];
  const index = new Int32Array(col.values.length).fill(-1);
  for (let v = 0; v < col.values.length; v++) if (textUsed[v]) { index[v] = texts.length; texts.push(col.values[v]); }
  const tr = collationRanks(texts);
  let kt = 0;
  for (let k = 0; k < tr.length; k++) if (tr[k] + 1 > kt) kt = tr[k] + 1;
  for (let i = 0; i < n; i++) if (!nums || Number.isNaN(nums[i])) rank[i] = kn + tr[index[col.ids[i]]];
  r = { rank, kn, kt };
  store.ranks.set(c, r);
  return r;
}

// A stable counting sort of order by key[row], keys from 0 to size - 1.
function countingSort(order, key, size) {
  const count = new Int32Array(size + 1);
  for (let j = 0; j < order.length; j++) count[key[order[j]] + 1]++;
  for (let k = 1; k <= size; k++) count[k] += count[k - 1];
  const out = new Int32Array(order.length);
  for (let j = 0; j < order.length; j++) out[count[key[order[j]]]++] = order[j];
  return out;
}

export function identity(store) {
  if (!store.identity || store.identity.length !== store.count) {
    const o = new Int32Array(store.count);
    for (let i = 0; i < o.length; i++) o[i] = i;
    store.identity = o;
  }
  return store.identity;
}

// The sort keys after a header press: it cycles its column through
// ascending, descending and unsorted; with Shift the column is added to the
// keys (or cycled there) and the others are kept.
export function nextSort(sort, col, shift) {
  const at = sort.findIndex((k) => k.col === col);
  if (shift) {
    if (at < 0) return [...sort, { col, dir: 1 }];
    if (sort[at].dir > 0) return sort.map((k, n) => (n === at ? { col, dir: -1 } : k));
    return sort.filter((_, n) => n !== at);
  }
  if (sort.length !== 1 || at !== 0) return [{ col, dir: 1 }];
  return sort[0].dir > 0 ? [{ col, dir: -1 }] : [];
}

const ORDERS_KEPT = 6;

// The rows in the order of the sort keys, each key a stable pass from the
// last to the first; a numbered cell comes before one without in both
// directions, and ties keep the view's order.
export function sortedOrder(store, sort = []) {
  const keys = sort.filter((k) => k && Number.isInteger(k.col) && k.col >= 0 && k.col < store.cols.length);
  if (!keys.length) return identity(store);
  const name = keys.map((k) => k.col + (k.dir < 0 ? 'd' : 'a')).join(',');
  let order = store.orders.get(name);
  if (order) return order;
  order = identity(store);
  for (let k = keys.length - 1; k >= 0; k--) {
    const { rank, kn, kt } = columnRanks(store, keys[k].col);
    let key = rank;
    if (keys[k].dir < 0) {
      key = new Int32Array(rank.length);
      for (let i = 0; i < rank.length; i++) {
        const v = rank[i];
        key[i] = v < kn ? kn - 1 - v : kn + (kt - 1 - (v - kn));
      }
    }
    order = countingSort(order, key, kn + kt);
  }
  store.orders.set(name, order);
  if (store.orders.size > ORDERS_KEPT) store.orders.delete(store.orders.keys().next().value);
  return order;
}

// ---------------------------------------------------------------- filtering

function lowerOf(col) {
  if (!col.lower) col.lower = col.values.map((v) => v.toLowerCase());
  return col.lower;
}

// Makes a column's sort ranks and filter texts ahead of the first question.
export function prepareColumn(store, c) {
  columnRanks(store, c);
  if (store.cols[c]) lowerOf(store.cols[c]);
}

// Rows with a cell that contains the (normalised) filter text.
export function filterMask(store, filter) {
  const n = store.count;
  const mask = new Uint8Array(n);
  for (const col of store.cols) {
    const lower = lowerOf(col);
    const hit = new Uint8Array(lower.length);
    let any = false;
    for (let v = 0; v < lower.length; v++) if (lower[v].includes(filter)) { hit[v] = 1; any = true; }
    if (!any) continue;
    const ids = col.ids;
    for (let i = 0; i < n; i++) if (hit[ids[i]]) mask[i] = 1;
  }
  return mask;
}

const TERM_OPS = new Set(['tone', 'nottone', 'is', 'not', 'range']);

function termMask(store, term) {
  const n = store.count;
  const mask = new Uint8Array(n);
  const col = store.cols[term.col];
  const values = Array.isArray(term.values) ? term.values.map(str) : [];
  const negate = term.op === 'nottone' || term.op === 'not';
  if (col) {
    if (term.op === 'tone' || term.op === 'nottone') {
      const codes = new Uint8Array(TONES.length);
      for (const v of values) if (toneCode(v)) codes[toneCode(v)] = 1;
      for (let i = 0; i < n; i++) mask[i] = codes[col.tones[i]];
    } else if (term.op === 'is' || term.op === 'not') {
      const wanted = new Set(values);
      const hit = new Uint8Array(col.values.length);
      for (let v = 0; v < col.values.length; v++) if (wanted.has(col.values[v])) hit[v] = 1;
      for (let i = 0; i < n; i++) mask[i] = hit[col.ids[i]];
    } else if (term.op === 'range' && col.nums) {
      const min = values[0] !== undefined && values[0] !== '' ? Number(values[0]) : -Infinity;
      const max = values[1] !== undefined && values[1] !== '' ? Number(values[1]) : Infinity;
      for (let i = 0; i < n; i++) { const v = col.nums[i]; mask[i] = v >= min && v <= max ? 1 : 0; }
    }
  }
  if (negate) for (let i = 0; i < n; i++) mask[i] ^= 1;
  return mask;
}

// Whether a condition only names ops and columns the store has.
export function validCondition(store, cond) {
  if (!cond || typeof cond !== 'object') return false;
  if (Array.isArray(cond.all)) return cond.all.every((c) => validCondition(store, c));
  if (Array.isArray(cond.any)) return cond.any.length > 0 && cond.any.every((c) => validCondition(store, c));
  return TERM_OPS.has(cond.op) && Number.isInteger(cond.col) && cond.col >= 0 && cond.col < store.cols.length;
}

export function conditionMask(store, cond) {
  if (Array.isArray(cond.all)) {
    const mask = new Uint8Array(store.count).fill(1);
    for (const c of cond.all) { const m = conditionMask(store, c); for (let i = 0; i < mask.length; i++) mask[i] &= m[i]; }
    return mask;
  }
  if (Array.isArray(cond.any)) {
    const mask = new Uint8Array(store.count);
    for (const c of cond.any) { const m = conditionMask(store, c); for (let i = 0; i < mask.length; i++) mask[i] |= m[i]; }
    return mask;
  }
  return termMask(store, cond);
}

// The rows a query matches, in its order.
export function matchRows(store, { filter = '', where = null, sort = [] } = {}) {
  const order = sortedOrder(store, sort);
  if (!filter && !where) return order;
  let mask = null;
  if (filter) mask = filterMask(store, filter);
  if (where) {
    const m = conditionMask(store, where);
    if (mask) for (let i = 0; i < mask.length; i++) mask[i] &= m[i];
    else mask = m;
  }
  const out = new Int32Array(order.length);
  let k = 0;
  for (let j = 0; j < order.length; j++) if (mask[order[j]]) out[k++] = order[j];
  return out.slice(0, k);
}

// The first of the rows (in their order) whose cell in col reads text, or -1.
export function findRow(store, rows, col, text) {
  const c = store.cols[col];
  if (!c) return -1;
  for (let j = 0; j < rows.length; j++) if (c.values[c.ids[rows[j]]] === text) return j;
  return -1;
}

// Whether every one of the rows names the same object in col.
export function oneObject(store, rows, col) {
  const c = store.cols[col];
  if (!c || !rows.length) return false;
  const first = c.ids[rows[0]];
  for (let j = 1; j < rows.length; j++) if (c.ids[rows[j]] !== first) return false;
  return true;
}

// ---------------------------------------------------------------- CSV of some rows

const FLOAT_RE = /^[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?\d+)?|inf(?:inity)?|nan)$/i;
const NEEDS_QUOTES_RE = /[",\r\n]|^\s|^\\\.$/u;

// What a cell is written as: its display text, with an apostrophe in front of
// a text that a spreadsheet would take for a formula (a number stays as it is).
export function csvText(text, hasNumber) {
  const t = str(text);
  if (hasNumber && FLOAT_RE.test(t)) return t;
  return t && '=+-@\t\r'.includes(t[0]) ? "'" + t : t;
}

function csvField(t) {
  return NEEDS_QUOTES_RE.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
}

// The CSV file of the rows, as the program writes a view's: a byte-order
// mark, the header, one line per row, LF line ends.
export function csvOf(store, rows) {
  const parts = ['\ufeff' + store.header.map(csvField).join(',') + '\n'];
  let chunk = '';
  for (let j = 0; j < rows.length; j++) {
    const i = rows[j];
    let line = '';
    for (let c = 0; c < store.cols.length; c++) {
      const col = store.cols[c];
      if (c) line += ',';
      line += csvField(csvText(col.values[col.ids[i]], !!col.nums && !Number.isNaN(col.nums[i])));
    }
    chunk += line + '\n';
    if (chunk.length > 1 << 16) { parts.push(chunk); chunk = ''; }
  }
  parts.push(chunk);
  return parts;
}

// ---------------------------------------------------------------- the cache of views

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
