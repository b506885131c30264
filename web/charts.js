// The overview's charts: split bars with their legends, gauges, heat tiles,
// horizontal bars and the columns of the snapshot ages. Each takes what the
// server sent and, for the parts that open the rows behind them, a function
// called with the part.
import { h, s } from './dom.js';
import { fmt, plural, str, shown, chartTone, styled } from './ui.js';

export const GAUGE_WATCH = 75;
export const GAUGE_ACT = 90;

const clamp = (v) => Math.max(0, Math.min(100, Number(v) || 0));

// pick(part): when given, each segment opens the rows behind it.
export function splitBar(parts, tall, pick) {
  const total = parts.reduce((a, p) => a + (Number(p.n) || 0), 0);
  const bar = h('span', { class: 'splitbar' + (tall ? ' splitbar-tall' : ''), role: pick ? 'group' : 'img',
    'aria-label': parts.map((p) => `${fmt(Number(p.n) || 0)} ${str(p.label)}`).join(', ') });
  if (total <= 0) return bar;
  for (const p of parts) {
    const n = Number(p.n) || 0;
    if (n <= 0) continue;
    const share = n / total;
    const title = `${fmt(n)} ${str(p.label)}`;
    const inner = tall && share >= 0.12 ? Math.round(share * 100) + '%' : null;
    const cls = 'seg tone-' + chartTone(p.tone);
    const seg = pick
      ? h('button', { type: 'button', class: cls, title, 'aria-label': title, onClick: () => pick(p) }, inner)
      : h('span', { class: cls, title }, inner);
    styled(seg, { 'flex-grow': String(n) });
    bar.appendChild(seg);
  }
  return bar;
}

export function legend(parts, pick) {
  return h('span', { class: 'legend' }, parts.map((p) => {
    const inner = [h('span', { class: 'swatch tone-' + chartTone(p.tone), 'aria-hidden': 'true' }), str(p.label) + ' ', h('b', {}, fmt(Number(p.n) || 0))];
    return pick && Number(p.n) > 0
      ? h('button', { type: 'button', class: 'legend-item legend-btn', onClick: () => pick(p) }, inner)
      : h('span', { class: 'legend-item' }, inner);
  }));
}

export function loadTone(v) {
  return v >= GAUGE_ACT ? 'crit' : v >= GAUGE_WATCH ? 'warn' : 'ok';
}

// A half circle for a percentage, with ticks at the watch and act marks;
// with pick, a button to the cluster's row.
export function gauge(cluster, label, value, pick) {
  const v = clamp(value);
  const tone = loadTone(v);
  const word = tone === 'crit' ? 'Act' : tone === 'warn' ? 'Watch' : '';
  const cx = 60; const cy = 58; const r = 46;
  const at = (pct, radius) => {
    const a = Math.PI * (1 - pct / 100);
    return [cx + radius * Math.cos(a), cy - radius * Math.sin(a)];
  };
  const [ex, ey] = at(v, r);
  const p = (n) => n.toFixed(2);
  const tick = (pct) => { const [x1, y1] = at(pct, r - 9); const [x2, y2] = at(pct, r + 7); return `M${p(x1)} ${p(y1)}L${p(x2)} ${p(y2)}`; };
  const title = `${str(cluster)} ${label}: ${v}% used (${word || 'OK'})`;
  const inner = [
    s('svg', { viewBox: '0 0 120 66', width: '120', height: '66', role: 'img', 'aria-label': title, class: 'gauge-svg' },
      s('title', {}, title),
      s('path', { d: `M${cx - r} ${cy}A${r} ${r} 0 0 1 ${cx + r} ${cy}`, class: 'gauge-track', fill: 'none', 'stroke-width': '10', 'stroke-linecap': 'round' }),
      v > 0 ? s('path', { d: `M${cx - r} ${cy}A${r} ${r} 0 0 1 ${p(ex)} ${p(ey)}`, class: 'gauge-value tone-' + tone, fill: 'none', 'stroke-width': '10', 'stroke-linecap': 'round' }) : null,
      s('path', { d: tick(GAUGE_WATCH) + tick(GAUGE_ACT), class: 'gauge-tick', fill: 'none', 'stroke-width': '2' }),
      s('text', { x: cx, y: cy - 6, 'text-anchor': 'middle', class: 'gauge-text' }, v + '%')),
    h('div', { class: 'gauge-label' }, label, word ? h('span', { class: 'gauge-word tone-text-' + tone }, word) : null),
  ];
  return pick
    ? h('button', { type: 'button', class: 'gauge gauge-btn', title, onClick: pick }, inner)
    : h('div', { class: 'gauge' }, inner);
}

// A heat cell's shade: below the watch mark a share of the chart hue in the
// surface colour, growing with the load; from the watch and act marks the
// gauges' amber and red.
function heatShade(node, value) {
  const v = clamp(value);
  const tone = loadTone(v);
  if (tone !== 'ok') {
    node.classList.add('heat-' + tone);
    return node;
  }
  const mix = 8 + Math.round((v / GAUGE_WATCH) * 54);
  styled(node, { background: `color-mix(in srgb, var(--chart-neutral) ${mix}%, var(--surface))` });
  if (mix >= 40) node.classList.add('heat-deep');
  return node;
}

// A host's tile, a button to its row (pick).
export function heatTile(hl, pick) {
  const name = str(hl.name);
  const short = name.split('.')[0];
  const up = hl.up === true;
  const cpu = up ? clamp(hl.cpu) + '%' : '—';
  const mem = up ? clamp(hl.memory) + '%' : '—';
  const title = `${name}: CPU ${cpu}, memory ${mem}`;
  const tile = h('button', { type: 'button', class: 'heat-tile' + (up ? '' : ' heat-down'), title, 'aria-label': title, onClick: pick },
    h('span', { class: 'heat-name' }, shown(short)));
  const top = h('span', { class: 'heat-cell' }, cpu);
  const bottom = h('span', { class: 'heat-cell' }, mem);
  if (up) { heatShade(top, hl.cpu); heatShade(bottom, hl.memory); }
  tile.append(top, bottom);
  return tile;
}

// Bars relative to the largest value, or to 100 for percentage bars; a bar
// with a view is a button (pick(bar)).
export function bars(list, percent, pick) {
  const max = percent ? 100 : Math.max(1, ...list.map((b) => Number(b.value) || 0));
  return h('ul', { class: 'bars' }, list.map((b) => {
    const v = Number(b.value) || 0;
    const width = Math.max(1, Math.min(100, (v / max) * 100));
    const value = percent && b.note ? str(b.note) : fmt(v);
    const title = [str(b.label), percent ? v + '% used' : fmt(v), str(b.note)].filter(Boolean).join(' · ');
    const fill = styled(h('span', { class: 'bar-fill tone-' + chartTone(b.tone) }), { width: width + '%' });
    const inner = [h('span', { class: 'bar-label' }, shown(str(b.label))), h('span', { class: 'bar-track' }, fill), h('span', { class: 'bar-value' }, value)];
    return h('li', {}, str(b.view)
      ? h('button', { type: 'button', class: 'bar', title, onClick: () => pick(b) }, inner)
      : h('div', { class: 'bar', title }, inner));
  }));
}

// Upright columns of the snapshot ages, each a button to its rows.
export function ageColumns(list, pick) {
  const max = Math.max(1, ...list.map((b) => Number(b.value) || 0));
  return h('div', { class: 'columns' }, list.map((b) => {
    const v = Number(b.value) || 0;
    const col = styled(h('span', { class: 'col-fill tone-' + chartTone(b.tone) }), { height: Math.max(v > 0 ? 3 : 0, (v / max) * 100) + '%' });
    return h('button', { type: 'button', class: 'col', title: `${str(b.label)}: ${plural(v, 'snapshot', 'snapshots')}`, onClick: () => pick(b) },
      h('span', { class: 'col-value' }, fmt(v)), h('span', { class: 'col-track' }, col), h('span', { class: 'col-label' }, str(b.label)));
  }));
}
