// The order of texts the table model sorts by (see table.js for the model).
import { grow } from './table.js';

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
