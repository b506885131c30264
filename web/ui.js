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

// A text in a coloured pill for a known tone, the plain text otherwise.
export function pill(text, tone) {
  return PILL_TONES.has(tone) ? h('span', { class: 'pill pill-' + tone }, str(text)) : str(text);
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
