// Text forms the Pro pages share: sizes, times and signed changes.
import { fmt, str } from '../text.js';

export { fmt, str };

const UNITS = [[2 ** 50, 'PiB'], [2 ** 40, 'TiB'], [2 ** 30, 'GiB'], [2 ** 20, 'MiB'], [2 ** 10, 'KiB']];

// Bytes in binary units, as the report writes them ("1.5 TiB").
export function bytes(n) {
  const v = Number(n) || 0;
  if (v <= 0) return '0 B';
  for (const [size, unit] of UNITS) {
    if (v >= size) {
      const x = v / size;
      return (x >= 100 ? Math.round(x) : Math.round(x * 10) / 10) + ' ' + unit;
    }
  }
  return fmt(v) + ' B';
}

// A number with its sign ("+3", "−2", "±0"), in the given form.
export function signed(n, form = fmt) {
  const v = Number(n) || 0;
  return (v > 0 ? '+' : v < 0 ? '\u2212' : '\u00b1') + form(Math.abs(v));
}

// An instant as the browser's local date and time ("2026-03-15 08:00"), or
// a dash when it cannot be read.
export function localTime(text) {
  const d = new Date(str(text));
  if (Number.isNaN(d.getTime())) return '—';
  const two = (v) => String(v).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function timeOf(text) {
  const t = new Date(str(text)).getTime();
  return Number.isNaN(t) ? 0 : t;
}
