// The overview's charts: split bars with their legends, gauges, heat tiles,
// horizontal bars and the columns of the snapshot ages. Each takes what the
// server sent and a go(viewId) for the parts that open a view.
import { h, s } from './dom.js';
import { fmt, plural, str, chartTone, styled } from './ui.js';

export const GAUGE_WATCH = 75;
export const GAUGE_ACT = 90;

const clamp = (v) => Math.max(0, Math.min(100, Number(v) || 0));

export function splitBar(parts, tall) {
  const total = parts.reduce((a, p) => a + (Number(p.n) || 0), 0);
  const bar = h('span', { class: 'splitbar' + (tall ? ' splitbar-tall' : ''), role: 'img',
    'aria-label': parts.map((p) => `${p.n} ${str(p.label)}`).join(', ') });
  if (total <= 0) return bar;
  for (const p of parts) {
    const n = Number(p.n) || 0;
    if (n <= 0) continue;
    const share = n / total;
    const seg = h('span', { class: 'seg tone-' + chartTone(p.tone), title: `${fmt(n)} ${str(p.label)}` },
      tall && share >= 0.12 ? Math.round(share * 100) + '%' : null);
    styled(seg, { 'flex-grow': String(n) });
    bar.appendChild(seg);
  }
  return bar;
}

export function legend(parts) {
  return h('span', { class: 'legend' }, parts.map((p) => h('span', { class: 'legend-item' },
    h('span', { class: 'swatch tone-' + chartTone(p.tone), 'aria-hidden': 'true' }), str(p.label) + ' ', h('b', {}, fmt(Number(p.n) || 0)))));
}

function gaugeTone(v) {
  return v >= GAUGE_ACT ? 'crit' : v >= GAUGE_WATCH ? 'warn' : 'ok';
}

// A half circle for a percentage, with ticks at the watch and act marks.
export function gauge(cluster, label, value) {
  const v = clamp(value);
  const tone = gaugeTone(v);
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
  return h('div', { class: 'gauge' },
    s('svg', { viewBox: '0 0 120 66', width: '120', height: '66', role: 'img', 'aria-label': title, class: 'gauge-svg' },
      s('title', {}, title),
      s('path', { d: `M${cx - r} ${cy}A${r} ${r} 0 0 1 ${cx + r} ${cy}`, class: 'gauge-track', fill: 'none', 'stroke-width': '10', 'stroke-linecap': 'round' }),
      v > 0 ? s('path', { d: `M${cx - r} ${cy}A${r} ${r} 0 0 1 ${p(ex)} ${p(ey)}`, class: 'gauge-value tone-' + tone, fill: 'none', 'stroke-width': '10', 'stroke-linecap': 'round' }) : null,
      s('path', { d: tick(GAUGE_WATCH) + tick(GAUGE_ACT), class: 'gauge-tick', fill: 'none', 'stroke-width': '2' }),
      s('text', { x: cx, y: cy - 6, 'text-anchor': 'middle', class: 'gauge-text' }, v + '%')),
    h('div', { class: 'gauge-label' }, label, word ? h('span', { class: 'gauge-word tone-text-' + tone }, word) : null));
}

function heatShade(node, value) {
  const v = clamp(value);
  const mix = v < GAUGE_WATCH ? 8 + Math.round((v / 75) * 54) : 92 + Math.round(((v - 75) / 25) * 8);
  styled(node, { background: `color-mix(in srgb, var(--chart-neutral) ${mix}%, var(--surface))` });
  if (v >= GAUGE_WATCH) node.classList.add('heat-strong');
  return node;
}

export function heatTile(hl) {
  const name = str(hl.name);
  const short = name.split('.')[0];
  const up = hl.up === true;
  const cpu = up ? clamp(hl.cpu) + '%' : '—';
  const mem = up ? clamp(hl.memory) + '%' : '—';
  const tile = h('div', { class: 'heat-tile' + (up ? '' : ' heat-down'), title: `${name}: CPU ${cpu}, memory ${mem}` },
    h('span', { class: 'heat-name' }, short));
  const top = h('span', { class: 'heat-cell' }, cpu);
  const bottom = h('span', { class: 'heat-cell' }, mem);
  if (up) { heatShade(top, hl.cpu); heatShade(bottom, hl.memory); }
  tile.append(top, bottom);
  return tile;
}

// Bars relative to the largest value, or to 100 for percentage bars.
export function bars(list, percent, go) {
  const max = percent ? 100 : Math.max(1, ...list.map((b) => Number(b.value) || 0));
  return h('ul', { class: 'bars' }, list.map((b) => {
    const v = Number(b.value) || 0;
    const width = Math.max(1, Math.min(100, (v / max) * 100));
    const shown = percent && b.note ? str(b.note) : fmt(v);
    const title = [str(b.label), percent ? v + '% used' : fmt(v), str(b.note)].filter(Boolean).join(' · ');
    const fill = styled(h('span', { class: 'bar-fill tone-' + chartTone(b.tone) }), { width: width + '%' });
    const inner = [h('span', { class: 'bar-label' }, str(b.label)), h('span', { class: 'bar-track' }, fill), h('span', { class: 'bar-value' }, shown)];
    const view = str(b.view);
    return h('li', {}, view
      ? h('button', { type: 'button', class: 'bar', title, onClick: () => go(view) }, inner)
      : h('div', { class: 'bar', title }, inner));
  }));
}

// Upright columns of the snapshot ages, each a button to its view.
export function ageColumns(list, go) {
  const max = Math.max(1, ...list.map((b) => Number(b.value) || 0));
  return h('div', { class: 'columns' }, list.map((b) => {
    const v = Number(b.value) || 0;
    const col = styled(h('span', { class: 'col-fill tone-' + chartTone(b.tone) }), { height: Math.max(v > 0 ? 3 : 0, (v / max) * 100) + '%' });
    return h('button', { type: 'button', class: 'col', title: `${str(b.label)}: ${plural(v, 'snapshot', 'snapshots')}`, onClick: () => go(str(b.view) || 'snapshots') },
      h('span', { class: 'col-value' }, fmt(v)), h('span', { class: 'col-track' }, col), h('span', { class: 'col-label' }, str(b.label)));
  }));
}
