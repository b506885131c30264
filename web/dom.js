// Element builders. Inventory data (VM names, annotations, paths…) may be
// hostile, so it only ever reaches the page as text nodes: nothing here parses
// HTML, and attributes outside a short list are refused outright.

const ATTRS = new Set([
  'id', 'type', 'for', 'name', 'placeholder', 'autocomplete', 'title', 'role', 'tabindex',
  'disabled', 'checked', 'required', 'accept', 'scope', 'colspan', 'spellcheck', 'hidden',
  'href', 'inputmode', 'maxlength',
]);

function append(node, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(node, c);
    else if (typeof c === 'string' || typeof c === 'number') node.appendChild(document.createTextNode(String(c)));
    else node.appendChild(c);
  }
}

// h('button', { class: 'btn', onClick: fn, 'aria-label': 'Close' }, 'text', child…)
export function h(tag, props, ...children) {
  const node = document.createElement(tag);
  if (props) {
    for (const key of Object.keys(props)) {
      const value = props[key];
      if (value === null || value === undefined || value === false) continue;
      if (key === 'class') {
        node.className = String(value);
      } else if (key.length > 2 && key.startsWith('on') && typeof value === 'function') {
        node.addEventListener(key.slice(2).toLowerCase(), value);
      } else if (key === 'href') {
        if (typeof value !== 'string' || !value.startsWith('#')) throw new Error('only in-page hrefs are allowed');
        node.setAttribute('href', value);
      } else if (ATTRS.has(key) || key.startsWith('aria-') || key.startsWith('data-')) {
        node.setAttribute(key, value === true ? '' : String(value));
      } else {
        throw new Error('attribute not allowed: ' + key);
      }
    }
  }
  append(node, children);
  return node;
}

// Replaces every child of an element.
export function mount(element, ...children) {
  element.replaceChildren();
  append(element, children);
  return element;
}

const SVG = 'http://www.w3.org/2000/svg';
const SVG_TAGS = new Set(['svg', 'path', 'text', 'g', 'title']);
const SVG_ATTRS = new Set([
  'viewBox', 'width', 'height', 'd', 'x', 'y', 'class', 'role', 'text-anchor', 'stroke-width',
  'stroke-linecap', 'fill', 'aria-label', 'aria-hidden', 'focusable',
]);

// The chart builder: a few SVG elements and attributes, texts as text nodes.
export function s(tag, props, ...children) {
  if (!SVG_TAGS.has(tag)) throw new Error('svg element not allowed: ' + tag);
  const node = document.createElementNS(SVG, tag);
  if (props) {
    for (const key of Object.keys(props)) {
      const value = props[key];
      if (value === null || value === undefined || value === false) continue;
      if (!SVG_ATTRS.has(key)) throw new Error('svg attribute not allowed: ' + key);
      node.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(node, children);
  return node;
}

// Outline icons on a 24-unit grid. The path data is constant.
const ICONS = {
  search: 'M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13M20 20l-4.9-4.9',
  refresh: 'M20 11a8 8 0 0 0-14.6-4.5M4 4v4h4M4 13a8 8 0 0 0 14.6 4.5M20 20v-4h-4',
  download: 'M12 4v11M7 10l5 5 5-5M5 20h14',
  upload: 'M12 20V9M7 14l5-5 5 5M5 4h14',
  chevron: 'M9 6l6 6-6 6',
  close: 'M6 6l12 12M18 6L6 18',
  sort: 'M8 4v16M4 8l4-4 4 4M16 20V4M12 16l4 4 4-4',
  up: 'M6 15l6-6 6 6',
  down: 'M6 9l6 6 6-6',
  home: 'M4 11l8-7 8 7M6 9.5V20h4.5v-6h3v6H18V9.5',
  info: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M12 11v6M12 7.5v.5',
  log: 'M5 5h14M5 10h14M5 15h9M5 20h6',
  top: 'M5 4h14M12 20V9M7 13l5-5 5 5',
  power: 'M12 3v8M7.05 6.05a7 7 0 1 0 9.9 0',
  caret: 'M7 10l5 5 5-5',
  more: 'M5 12h.01M12 12h.01M19 12h.01',
  compare: 'M8 4v16M16 4v16M4 8h4M16 16h4M4 16h4M16 8h4',
  history: 'M3 12a9 9 0 1 0 3-6.7M3 4v5h5M12 8v4l3 2',
  server: 'M5 4h14v6H5zM5 14h14v6H5zM8 7h.01M8 17h.01',
  calendar: 'M5 6h14v14H5zM5 10h14M9 3v5M15 3v5',
  report: 'M7 3h7l5 5v13H7zM14 3v5h5M10 13h6M10 17h6',
  table: 'M4 5h16v14H4zM4 10h16M4 15h16M10 5v14',
  save: 'M5 4h11l3 3v13H5zM8 4v5h7V4M8 20v-6h8v6',
  exit: 'M10 5H5v14h5M14 8l4 4-4 4M18 12H9',
  menu: 'M4 6h16M4 12h16M4 18h16',
  link: 'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
};

let logoCount = 0;

function svgNode(tag, attrs) {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

// icon('search') draws one icon of the set; icon('logo', 22) the program's mark.
export function icon(name, size = 19, viewBox = 24) {
  if (name === 'logo') return logo(size);
  const svg = svgNode('svg', {
    width: size, height: size, viewBox: `0 0 ${viewBox} ${viewBox}`, fill: 'none', stroke: 'currentColor',
    'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
    focusable: 'false', class: 'icon',
  });
  const d = Object.hasOwn(ICONS, name) ? ICONS[name] : '';
  if (d) svg.appendChild(svgNode('path', { d }));
  return svg;
}

// The mark: a sheet folded twice, catching the light on its middle fold. Its
// colours come from the style sheet, so it follows the theme.
function logo(height) {
  const id = 'logo-clip-' + (++logoCount);
  const svg = svgNode('svg', {
    width: Math.round((height * 32) / 18.8), height, viewBox: '0 0 32 18.8', 'aria-hidden': 'true',
    focusable: 'false', class: 'logo',
  });
  const clip = svgNode('clipPath', { id });
  clip.appendChild(svgNode('rect', { x: 0, y: 0, width: 32, height: 18.8, rx: 4.2 }));
  svg.appendChild(clip);
  const g = svgNode('g', { 'clip-path': `url(#${id})` });
  g.appendChild(svgNode('path', { class: 'logo-a', d: 'M0 0h13.2L7.4 18.8H0z' }));
  g.appendChild(svgNode('path', { class: 'logo-b', d: 'M13.2 0h9.4l-5.8 18.8H7.4z' }));
  g.appendChild(svgNode('path', { class: 'logo-c', d: 'M22.6 0H32v18.8H16.8z' }));
  svg.appendChild(g);
  return svg;
}
