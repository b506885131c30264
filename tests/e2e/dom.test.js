'use strict';
// The element builders are the client's one guard against hostile inventory
// data (a VM named <img onerror=…>): run them in the real browser and try
// every attribute and element the browser knows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setup } = require('./lib/browser');

const H_ALLOWED = ['id', 'type', 'for', 'name', 'placeholder', 'autocomplete', 'title', 'role', 'tabindex',
  'disabled', 'checked', 'required', 'accept', 'scope', 'colspan', 'spellcheck', 'hidden', 'inputmode',
  'maxlength'];
const S_ELEMENTS = ['svg', 'path', 'text', 'g', 'title'];
const S_ATTRS = ['viewBox', 'width', 'height', 'd', 'x', 'y', 'class', 'role', 'text-anchor', 'stroke-width',
  'stroke-linecap', 'fill', 'aria-label', 'aria-hidden', 'focusable'];

// Every SVG element name, and HTML ones that must not sneak into a chart.
const SVG_ELEMENTS = ['a', 'animate', 'animateMotion', 'animateTransform', 'circle', 'clipPath', 'defs', 'desc',
  'ellipse', 'feBlend', 'feColorMatrix', 'feComponentTransfer', 'feComposite', 'feConvolveMatrix',
  'feDiffuseLighting', 'feDisplacementMap', 'feDistantLight', 'feDropShadow', 'feFlood', 'feFuncA', 'feFuncB',
  'feFuncG', 'feFuncR', 'feGaussianBlur', 'feImage', 'feMerge', 'feMergeNode', 'feMorphology', 'feOffset',
  'fePointLight', 'feSpecularLighting', 'feSpotLight', 'feTile', 'feTurbulence', 'filter', 'foreignObject', 'g',
  'image', 'line', 'linearGradient', 'marker', 'mask', 'metadata', 'mpath', 'path', 'pattern', 'polygon',
  'polyline', 'radialGradient', 'rect', 'script', 'set', 'stop', 'style', 'svg', 'switch', 'symbol', 'text',
  'textPath', 'title', 'tspan', 'use', 'view', 'iframe', 'div', 'img', 'object', 'embed'];

// Every SVG attribute name worth trying, presentation and linking ones included.
const SVG_ATTRIBUTES = ['href', 'xlink:href', 'style', 'onload', 'onclick', 'onerror', 'onmouseover', 'onbegin',
  'transform', 'stroke', 'stroke-dasharray', 'stroke-linejoin', 'stroke-opacity', 'fill-opacity', 'opacity',
  'clip-path', 'mask', 'filter', 'marker-start', 'cursor', 'id', 'lang', 'tabindex', 'xmlns', 'xmlns:xlink',
  'externalResourcesRequired', 'requiredExtensions', 'systemLanguage', 'attributeName', 'values', 'to', 'from',
  'begin', 'dur', 'cx', 'cy', 'r', 'rx', 'ry', 'x1', 'x2', 'y1', 'y2', 'points', 'preserveAspectRatio',
  'font-family', 'font-size', 'color', 'display', 'visibility', 'pointer-events', 'target', 'data-x', 'src',
  'innerHTML', 'textContent', 'constructor', '__proto__'];

test('h and s refuse every attribute and element outside their lists', async (t) => {
  const { page } = await setup(t);
  const got = await page.evaluate(async ({ hAllowed, sElements, sAttrs, svgElements, svgAttributes }) => {
    const dom = await import(new URL('dom.js', document.baseURI).href);
    const thrown = (fn) => { try { fn(); return null; } catch (e) { return e.message; } };
    const out = { h: [], hHref: [], s: [], sAttr: [], accepted: [] };

    // Every attribute and property name that the browser's elements have.
    const names = new Set();
    const protos = [HTMLElement, HTMLAnchorElement, HTMLInputElement, HTMLFormElement, HTMLButtonElement,
      HTMLIFrameElement, HTMLImageElement, HTMLScriptElement, HTMLLinkElement, HTMLObjectElement,
      HTMLMetaElement, HTMLTextAreaElement, HTMLSelectElement, HTMLVideoElement, HTMLBaseElement, Element, Node,
      EventTarget].map((c) => c.prototype);
    for (const p of protos) for (const k of Object.getOwnPropertyNames(p)) names.add(k.toLowerCase());
    for (const k of ['style', 'srcdoc', 'formaction', 'action', 'src', 'srcset', 'background', 'poster',
      'xlink:href', 'xmlns', 'http-equiv', 'content', 'value', 'innerhtml', 'outerhtml', 'contenteditable',
      'ping', 'target', 'rel', 'download', 'constructor', '__proto__', 'hasownproperty']) names.add(k);
    const allowed = new Set([...hAllowed, 'class', 'href']);
    for (const name of names) {
      if (allowed.has(name) || name.startsWith('aria-') || name.startsWith('data-')) continue;
      // A text value: an "on…" name only counts as a listener with a function.
      const msg = thrown(() => dom.h('div', { [name]: 'x' }));
      if (msg !== 'attribute not allowed: ' + name) out.h.push([name, msg]);
    }
    for (const href of ['https://example.com/', 'javascript:alert(1)', '/api/quit', 'data:text/html,x',
      '//evil', ' #x', '', 5]) {
      const msg = thrown(() => dom.h('a', { href }));
      if (msg !== 'only in-page hrefs are allowed') out.hHref.push([href, msg]);
    }
    for (const tag of svgElements) {
      const msg = thrown(() => dom.s(tag, {}));
      const want = sElements.includes(tag) ? null : 'svg element not allowed: ' + tag;
      if (msg !== want) out.s.push([tag, msg]);
    }
    for (const attr of svgAttributes) {
      const msg = thrown(() => dom.s('path', { [attr]: 'x' }));
      const want = sAttrs.includes(attr) ? null : 'svg attribute not allowed: ' + attr;
      if (msg !== want) out.sAttr.push([attr, msg]);
    }

    // What the lists allow goes through, and markup stays text.
    const props = Object.fromEntries(hAllowed.map((k) => [k, 'v']));
    const el = dom.h('a', { ...props, href: '#/overview', class: 'c', 'aria-label': 'l', 'data-x': '1',
      onClick: () => {}, checked: true, hidden: false, title: null },
    '<img src=x onerror="window.pwned=1">', 7, [['<b>', null], false]);
    out.accepted.push(el.getAttribute('href'), el.getAttribute('class'), el.getAttribute('checked'),
      el.hasAttribute('hidden'), el.hasAttribute('title'), el.children.length, el.textContent,
      hAllowed.filter((k) => k !== 'title' && k !== 'hidden' && k !== 'checked' && el.getAttribute(k) !== 'v'));
    const svg = dom.s('svg', Object.fromEntries(sAttrs.map((k) => [k, '1'])),
      dom.s('text', {}, '<script>window.pwned=1</script>'), dom.s('title', {}, 'a < b'));
    out.accepted.push(svg.namespaceURI, svg.attributes.length, svg.children.length, svg.textContent,
      svg.querySelector('script') === null, window.pwned === undefined);
    return out;
  }, { hAllowed: H_ALLOWED, sElements: S_ELEMENTS, sAttrs: S_ATTRS, svgElements: SVG_ELEMENTS,
    svgAttributes: SVG_ATTRIBUTES });

  assert.deepEqual(got.h, [], 'h accepted or misreported these attributes');
  assert.deepEqual(got.hHref, [], 'h accepted these hrefs');
  assert.deepEqual(got.s, [], 's got these elements wrong');
  assert.deepEqual(got.sAttr, [], 's got these attributes wrong');
  assert.deepEqual(got.accepted, [
    '#/overview', 'c', '', false, false, 0, '<img src=x onerror="window.pwned=1">7<b>', [],
    'http://www.w3.org/2000/svg', S_ATTRS.length, 2, '<script>window.pwned=1</script>a < b', true, true,
  ]);
});
