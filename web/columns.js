// Column widths of a view's table: each column as wide as most of its texts
// (measured in the page's own font, on a sample the view worker picks) and
// never narrower than its title; when that is wider than the table's room,
// the widest columns give way first, down to their titles. A column the user
// has resized keeps its width.

export const COL_MIN_PX = 56;
const COL_MAX_PX = 320;
const CELL_PAD_PX = 22; // the cell's padding and border
const PILL_PAD_PX = 18;
const HEAD_PAD_PX = 44; // the header button's padding, its sort icon and the resize handle
const SHRINK_FLOOR_PX = 88;

let ctx = null;
let font = '';

function measure(text, f) {
  if (!ctx) ctx = document.createElement('canvas').getContext('2d');
  if (font !== f) { ctx.font = f; font = f; }
  return ctx.measureText(text).width;
}

const SAMPLE = 120; // texts of a column measured, beside its longest

// A spread of the sample and its longest texts (the worker lists those last).
function pickSample(texts) {
  if (texts.length <= SAMPLE) return texts;
  const step = texts.length / SAMPLE;
  const out = [];
  for (let k = 0; k < SAMPLE; k++) out.push(texts[Math.floor(k * step)]);
  return out.concat(texts.slice(-8));
}

function fonts() {
  const family = getComputedStyle(document.body).fontFamily || 'sans-serif';
  return { cell: '13px ' + family, head: '650 12.5px ' + family };
}

// { natural, min } per column: the width most of its texts fit in, and the
// width its title needs.
export function columnSizes(meta, pinned) {
  const f = fonts();
  return meta.header.map((title, c) => {
    const min = Math.ceil(measure(title, f.head) + HEAD_PAD_PX);
    const sample = pickSample(Array.isArray(meta.samples[c]) ? meta.samples[c] : []);
    const widths = sample.map((t) => measure(t, f.cell)).sort((a, b) => a - b);
    const most = widths.length ? widths[Math.min(widths.length - 1, Math.floor(widths.length * 0.95))] : 0;
    const body = Math.ceil(most + CELL_PAD_PX + (meta.toned[c] ? PILL_PAD_PX : 0));
    const natural = Math.max(min, COL_MIN_PX, Math.min(COL_MAX_PX, body));
    return { natural, min: Math.max(COL_MIN_PX, min), pinned: c < pinned };
  });
}

// The widths to draw with the room there is (manual: column → width).
export function fitColumns(sizes, room, manual = new Map()) {
  const widths = sizes.map((s, c) => (manual.has(c) ? manual.get(c) : s.natural));
  const over = widths.reduce((a, w) => a + w, 0) - room;
  if (over <= 0) return widths;
  // Each column that may give way does so in proportion to what it has
  // beyond its floor; the pinned name column keeps its width.
  const give = sizes.map((s, c) => (manual.has(c) || s.pinned ? 0 : Math.max(0, widths[c] - Math.max(s.min, SHRINK_FLOOR_PX))));
  const total = give.reduce((a, g) => a + g, 0);
  if (total > 0) {
    const share = Math.min(1, over / total);
    for (let c = 0; c < widths.length; c++) widths[c] -= Math.floor(give[c] * share);
  }
  return widths;
}

// Follows a pointer pressed on el (the pointerdown event e) until it is let
// go: move(dx) with its distance from where it was pressed, then done().
export function dragX(el, e, move, done = () => {}) {
  el.setPointerCapture(e.pointerId);
  const x0 = e.clientX;
  const onMove = (ev) => move(ev.clientX - x0);
  const up = () => {
    el.removeEventListener('pointermove', onMove);
    el.removeEventListener('pointerup', up);
    el.removeEventListener('pointercancel', up);
    done();
  };
  el.addEventListener('pointermove', onMove);
  el.addEventListener('pointerup', up);
  el.addEventListener('pointercancel', up);
}

// The handle at a header's right edge that resizes its column by pointer or
// arrow keys (Shift for larger steps); a double click gives the column its
// fitted width back. width() reads the drawn width, set(px) asks for one.
export function resizeHandle(title, width, set, reset) {
  const handle = document.createElement('span');
  handle.className = 'col-resize';
  handle.setAttribute('role', 'separator');
  handle.setAttribute('aria-orientation', 'vertical');
  handle.setAttribute('aria-label', 'Width of ' + title);
  handle.tabIndex = -1;
  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const w0 = width();
    dragX(handle, e, (dx) => set(w0 + dx));
  });
  handle.addEventListener('keydown', (e) => {
    const step = e.shiftKey ? 64 : 16;
    if (e.key === 'ArrowLeft') set(width() - step);
    else if (e.key === 'ArrowRight') set(width() + step);
    else return;
    e.preventDefault();
  });
  handle.addEventListener('dblclick', reset);
  return handle;
}

// A cut cell shows its whole text as a tooltip (a mouseover listener).
export function titleIfCut(e) {
  const td = e.target && e.target.closest ? e.target.closest('td') : null;
  if (!td || td.title) return;
  if (td.scrollWidth > td.clientWidth + 1) td.title = td.textContent;
}
