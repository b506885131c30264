// Text forms the Pro pages share: sizes, times, signed changes, and the
// file names of what the pages save themselves.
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

// The name parts the program's own exports use: the server with every
// character but letters, digits, "-" and "." as "_" (at most 64), and the
// local time as YYYYMMDD-hhmm.
export function fileName(server, content, ext, at = new Date()) {
  const part = [...str(server)].slice(0, 64).map((c) => (/^[A-Za-z0-9.-]$/.test(c) ? c : '_')).join('');
  const two = (v) => String(v).padStart(2, '0');
  const stamp = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}-${two(at.getHours())}${two(at.getMinutes())}`;
  return `glimmerfold-${part}-${content}-${stamp}.${ext}`;
}

// Saves text made in the page as a file.
export function saveText(name, text, type) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.hidden = true;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
