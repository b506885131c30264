// The sort orders of a view's rows (see table.js for the model and the
// sort keys of a query).
import { collationRanks } from './table-collation.js';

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
