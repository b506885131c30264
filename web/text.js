// Text forms shared by the page and the table model (no DOM here, so the
// model's tests run outside a browser).
const numberFormat = new Intl.NumberFormat('en-US');

export const fmt = (n) => numberFormat.format(n);
export const plural = (n, one, many) => fmt(n) + ' ' + (n === 1 ? one : many);
export const str = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
