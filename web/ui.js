// Small pieces every screen uses: text and number forms, tone pills, the
// spinner and the page head.
import { h } from './dom.js';
import { str } from './text.js';

export { fmt, plural, str } from './text.js';

const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');

// The sidebar group of the program's own pages (the live log, help).
export const OWN_GROUP = 'Glimmerfold';

// Below this width the layout is one column.
export const narrow = matchMedia('(max-width: 720px)');

// Tone words are looked up in sets and own properties only, so a server text
// such as "constructor" finds nothing.
export const PILL_TONES = new Set(['ok', 'warn', 'crit', 'muted']);
const CHART_TONES = new Map([['ok', 'ok'], ['warn', 'warn'], ['crit', 'crit'], ['muted', 'info']]);

// Characters that let one name pass for another: controls (C0, DEL, C1),
// the bidirectional overrides, embeddings, isolates and marks, and the
// invisible joiners and spaces. Inventory texts show each as a visible mark.
// eslint-disable-next-line no-control-regex -- these are the characters looked for
const HIDDEN_RE = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/;
const HIDDEN_ALL_RE = new RegExp(HIDDEN_RE.source, 'g');
const HIDDEN_NAMES = new Map([
  [0x00ad, 'SHY'], [0x061c, 'ALM'], [0x200b, 'ZWSP'], [0x200c, 'ZWNJ'], [0x200d, 'ZWJ'], [0x200e, 'LRM'], [0x200f, 'RLM'],
  [0x202a, 'LRE'], [0x202b, 'RLE'], [0x202c, 'PDF'], [0x202d, 'LRO'], [0x202e, 'RLO'], [0x2060, 'WJ'], [0x2066, 'LRI'],
  [0x2067, 'RLI'], [0x2068, 'FSI'], [0x2069, 'PDI'], [0xfeff, 'BOM'],
]);

// The C0 controls by their short names (the names their control pictures,
// U+2400…U+241F, show; not every font has those pictures).
const C0_NAMES = ('NUL SOH STX ETX EOT ENQ ACK BEL BS HT LF VT FF CR SO SI DLE DC1 DC2 DC3 DC4 NAK SYN ETB CAN EM SUB ESC ' +
  'FS GS RS US').split(' ');

function hiddenMark(ch) {
  const c = ch.charCodeAt(0);
  const code = 'U+' + c.toString(16).toUpperCase().padStart(4, '0');
  const sign = c < 0x20 ? C0_NAMES[c] : c === 0x7f ? 'DEL' : HIDDEN_NAMES.get(c) || code;
  return h('span', { class: 'hidden-char', title: code + ', a character that is not shown as it is' }, sign);
}

// An inventory text as the page shows it: as it is, or with the characters
// above made visible.
export function shown(text) {
  const t = str(text);
  if (!HIDDEN_RE.test(t)) return t;
  const frag = document.createDocumentFragment();
  let at = 0;
  for (const m of t.matchAll(HIDDEN_ALL_RE)) {
    if (m.index > at) frag.append(t.slice(at, m.index));
    frag.append(hiddenMark(m[0]));
    at = m.index + m[0].length;
  }
  if (at < t.length) frag.append(t.slice(at));
  return frag;
}

// An element holding inventory text: its direction is its own, and it is
// isolated from the text around it, so a right-to-left name cannot reorder
// what stands beside it.
export function isolated(node) {
  node.dir = 'auto';
  return node;
}

// A text in a coloured pill for a known tone, the plain text otherwise.
export function pill(text, tone) {
  return PILL_TONES.has(tone) ? h('span', { class: 'pill pill-' + tone }, shown(text)) : shown(text);
}

export function chartTone(tone) {
  return CHART_TONES.get(tone) || 'neutral';
}

// Sets CSS properties through the object model (the page allows no inline style attributes).
export function styled(node, props) {
  for (const [k, v] of Object.entries(props)) node.style.setProperty(k, v);
  return node;
}

export const spinner = () => h('span', { class: 'spinner', 'aria-hidden': 'true' });

export function smooth() {
  return reducedMotion.matches ? 'auto' : 'smooth';
}

export function pageHead(group, title, lede, extra) {
  return h('header', { class: 'page-head' },
    h('div', { class: 'page-head-text' }, group ? h('div', { class: 'eyebrow' }, group) : null, title, lede ? h('p', { class: 'lede' }, lede) : null),
    extra || null);
}
