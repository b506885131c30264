// The CSV of some rows of a view, as the program writes a whole view's.
import { str } from './text.js';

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
