// The rows a query matches: the filter text and the conditions (see
// table.js for the form of a query and of a condition).
import { str } from './text.js';
import { TONES, toneCode } from './table.js';
import { columnRanks, sortedOrder } from './table-sort.js';

// The filter text as typed, in the form the model compares.
export function normFilter(text) {
  return str(text).trim().toLowerCase();
}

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
