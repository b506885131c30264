// The Trends page: line charts per server of the figures of its kept scans
// over 30 days, 90 days, a year or all of them, with their values on hover
// and keyboard focus, and the same numbers as a table and a CSV file. The
// figures are the history's rows; nothing is decompressed for them.
import './style.js';
import { h, s, mount, icon } from '../dom.js';
import { pageHead, spinner } from '../ui.js';
import { fmt, str } from '../text.js';
import { bytes, localTime, timeOf } from './format.js';
import { tableOf, dataTable } from './grid.js';
import { GROUP, HISTORY, TRENDS } from './history.js';

const DAY = 86400000;
const PERIODS = [['30d', '30 days', 30], ['90d', '90 days', 90], ['1y', 'A year', 365], ['all', 'All', 0]];
const CHART_H = 190;
const MIB = 2 ** 20;
const BYTE_UNITS = [[2 ** 50, 'PiB'], [2 ** 40, 'TiB'], [2 ** 30, 'GiB'], [2 ** 20, 'MiB'], [2 ** 10, 'KiB']];

const share = (a, b) => (b > 0 ? Math.round((1000 * a) / b) / 10 : null);
const capacity = (p) => (p.capacity && typeof p.capacity === 'object' ? p.capacity : null);
const pct = (v) => (v === null ? '—' : v + '%');
const count = (v) => (v === null ? '—' : fmt(v));
const size = (v) => (v === null ? '—' : bytes(v));
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// Every figure of a point: its label, its value (null when the scan does
// not have it) and how the page writes it; in the order of the CSV's
// columns (routes.cc), which give the same values as plain numbers.
const FIGURES = [
  { key: 'vms', label: 'VMs', form: count },
  { key: 'vmsOn', label: 'Powered on', form: count },
  { key: 'templates', label: 'Templates', form: count },
  { key: 'hosts', label: 'ESXi hosts', form: count },
  { key: 'clusters', label: 'Clusters', form: count },
  { key: 'datastores', label: 'Datastores', form: count },
  { key: 'vcpu', label: 'vCPUs', form: count },
  { key: 'memory', label: 'Memory', form: size, get: (p) => num(p.memoryMb) === null ? null : p.memoryMb * MIB },
  { key: 'storageCapacity', label: 'Capacity', form: size },
  { key: 'storageProvisioned', label: 'Provisioned', form: size },
  { key: 'storageUsed', label: 'Used', form: size },
  { key: 'cpuPct', label: 'CPU', form: pct,
    get: (p) => { const c = capacity(p); return c ? share(Number(c.cpuUsedMhz) || 0, Number(c.cpuMhz) || 0) : null; } },
  { key: 'memPct', label: 'Memory', form: pct,
    get: (p) => { const c = capacity(p); return c ? share(Number(c.memoryUsedBytes) || 0, Number(c.memoryBytes) || 0) : null; } },
  { key: 'snapshots', label: 'Snapshots', form: count },
  { key: 'snapshotsOld', label: 'Older than 30 days', form: count },
  { key: 'snapshotBytes', label: 'Snapshots', form: size },
  { key: 'orphanBytes', label: 'Orphaned files', form: size },
  { key: 'findingsCrit', label: 'Critical', form: count },
  { key: 'findingsWarn', label: 'Warning', form: count },
  { key: 'findingsInfo', label: 'Info', form: count },
];
const FIG = new Map(FIGURES.map((f) => [f.key, f]));
const valueOf = (f, p) => (f.get ? f.get(p) : num(p[f.key]));

// The table's column titles where they are not the charts' labels.
const TABLE_TITLES = new Map([['memory', 'Memory'], ['storageCapacity', 'Storage capacity'], ['storageProvisioned', 'Provisioned'],
  ['storageUsed', 'Storage used'], ['cpuPct', 'CPU in use'], ['memPct', 'Memory in use'], ['snapshotBytes', 'Snapshot size'],
  ['snapshotsOld', 'Snapshots > 30 days'], ['findingsCrit', 'Critical'], ['findingsWarn', 'Warnings'], ['findingsInfo', 'Info']]);

const CHARTS = [
  { title: 'Virtual machines', series: ['vms', 'vmsOn', 'templates'] },
  { title: 'Hosts, clusters and datastores', series: ['hosts', 'clusters', 'datastores'] },
  { title: 'vCPUs configured', series: ['vcpu'] },
  { title: 'Memory configured', series: ['memory'], bytes: true },
  { title: 'Storage', series: ['storageCapacity', 'storageProvisioned', 'storageUsed'], bytes: true },
  { title: 'CPU and memory in use', series: ['cpuPct', 'memPct'], percent: true },
  { title: 'Snapshots', series: ['snapshots', 'snapshotsOld'] },
  { title: 'Snapshot and orphaned file size', series: ['snapshotBytes', 'orphanBytes'], bytes: true },
  { title: 'Findings', series: ['findingsCrit', 'findingsWarn', 'findingsInfo'], tones: ['crit', 'warn', 'info'] },
];

// What the page shows, kept while the report stays open.
const pick = { server: '', period: '30d', generation: -1 };

// ---------------------------------------------------------------- scales

function niceStep(x) {
  if (!(x > 0)) return 1;
  const p = 10 ** Math.floor(Math.log10(x));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= x) return m * p;
  return 10 * p;
}

// The top of the value axis and its step, in whole steps of a round size
// (of the binary unit that suits bytes).
function valueAxis(max, chart) {
  if (chart.percent) return { top: 100, step: 25 };
  let unit = 1;
  if (chart.bytes) for (const [u] of BYTE_UNITS) if (max >= u) { unit = u; break; }
  const step = niceStep(Math.max(max / unit, chart.bytes ? 0.1 : 1) / 3) * unit;
  return { top: Math.max(step, Math.ceil(max / step) * step), step };
}

// Every label of an axis of sizes in the unit of its top ("0.5 TiB", not "512 GiB").
function axisLabel(v, chart, top) {
  if (chart.percent) return v + '%';
  if (!chart.bytes) return fmt(v);
  if (v === 0) return '0';
  const [scale, unit] = BYTE_UNITS.find(([u]) => top >= u) || [1, 'B'];
  return Math.round((v / scale) * 100) / 100 + ' ' + unit;
}

const dayLabel = (t, withYear) => new Date(t).toLocaleDateString(undefined, withYear ? { year: 'numeric', month: 'short', day: 'numeric' }
  : { month: 'short', day: 'numeric' });

// ---------------------------------------------------------------- one chart

const MARKS = [
  (x, y) => `M${x - 3} ${y}a3 3 0 1 0 6 0a3 3 0 1 0 -6 0`, // circle
  (x, y) => `M${x - 2.8} ${y - 2.8}h5.6v5.6h-5.6z`, // square
  (x, y) => `M${x} ${y - 3.8}l3.8 3.8l-3.8 3.8l-3.8 -3.8z`, // diamond
];
const r1 = (v) => Math.round(v * 10) / 10;

// Draws the chart of one group of figures into box, as wide as the box is.
// Returns the chart's cursor handle { set(i) }.
function drawChart(box, chart, points, range, readout) {
  const width = Math.max(260, Math.floor(box.clientWidth || 560));
  const figs = chart.series.map((k) => FIG.get(k));
  let max = 0;
  for (const p of points) for (const f of figs) { const v = valueOf(f, p); if (v !== null && v > max) max = v; }
  const { top, step } = valueAxis(max, chart);
  const ticks = [];
  for (let v = 0; v <= top + step / 2; v += step) ticks.push(v);
  const labels = ticks.map((v) => axisLabel(v, chart, top));
  const left = 10 + Math.max(...labels.map((l) => l.length)) * 6.6;
  const right = 12;
  const topPad = 10;
  const bottom = 26;
  const plotW = width - left - right;
  const plotH = CHART_H - topPad - bottom;
  const x = (t) => r1(left + (plotW * (t - range.from)) / Math.max(1, range.to - range.from));
  const y = (v) => r1(topPad + plotH * (1 - v / top));
  const times = points.map((p) => timeOf(p.takenAt));

  const grid = ticks.map((v, i) => [
    s('path', { d: `M${left} ${y(v)}H${width - right}`, class: 'pro-chart-grid', fill: 'none' }),
    s('text', { x: left - 6, y: y(v) + 4, 'text-anchor': 'end', class: 'pro-chart-axis' }, labels[i]),
  ]);
  const span = range.to - range.from;
  const withYear = span > 300 * DAY || new Date(range.from).getFullYear() !== new Date(range.to).getFullYear();
  const xTicks = [range.from, range.from + span / 2, range.to].map((t, i) =>
    s('text', { x: x(t), y: CHART_H - 8, 'text-anchor': i === 0 ? 'start' : i === 2 ? 'end' : 'middle', class: 'pro-chart-axis' }, dayLabel(t, withYear)));
  const lines = figs.map((f, k) => {
    let d = '';
    let pen = false;
    points.forEach((p, i) => {
      const v = valueOf(f, p);
      if (v === null) { pen = false; return; }
      d += (pen ? 'L' : 'M') + x(times[i]) + ' ' + y(v);
      pen = true;
    });
    const marks = points.map((p, i) => { const v = valueOf(f, p); return v === null ? '' : MARKS[k % MARKS.length](x(times[i]), y(v)); }).join('');
    const tone = chart.tones ? ' tone-line-' + chart.tones[k] : '';
    return s('g', { class: 'pro-series pro-s' + k + tone },
      d ? s('path', { d, class: 'pro-line', fill: 'none', 'stroke-width': '2', 'stroke-linecap': 'round' }) : null,
      marks ? s('path', { d: marks, class: 'pro-marks' }) : null);
  });
  const cursorLine = s('path', { d: '', class: 'pro-cursor', fill: 'none' });
  const cursorMarks = figs.map((f, k) => s('path', { d: '', class: 'pro-cursor-mark pro-s' + k + (chart.tones ? ' tone-line-' + chart.tones[k] : '') }));
  const label = chart.title + ' over time, ' + points.length + (points.length === 1 ? ' scan' : ' scans');
  const svg = s('svg', { viewBox: `0 0 ${width} ${CHART_H}`, width: String(width), height: String(CHART_H), role: 'img', 'aria-label': label, class: 'pro-chart-svg' },
    s('title', {}, label), grid, xTicks, lines, cursorLine, s('g', {}, cursorMarks));
  mount(box, svg);

  const describe = (i) => {
    const p = points[i];
    return h('span', {}, h('b', {}, localTime(p.takenAt)),
      figs.map((f, k) => h('span', { class: 'pro-read' },
        h('span', { class: 'pro-key pro-s' + k + (chart.tones ? ' tone-line-' + chart.tones[k] : ''), 'aria-hidden': 'true' }),
        f.label + ' ', h('b', {}, f.form(valueOf(f, p))))));
  };
  const set = (i) => {
    if (i < 0 || i >= points.length) {
      cursorLine.setAttribute('d', '');
      for (const m of cursorMarks) m.setAttribute('d', '');
      mount(readout, points.length ? [h('span', { class: 'muted' }, 'Latest: '), describe(points.length - 1)] : null);
      return;
    }
    const cx = x(times[i]);
    cursorLine.setAttribute('d', `M${cx} ${topPad}V${topPad + plotH}`);
    figs.forEach((f, k) => {
      const v = valueOf(f, points[i]);
      cursorMarks[k].setAttribute('d', v === null ? '' : MARKS[k % MARKS.length](cx, y(v)));
    });
    mount(readout, describe(i));
  };
  // The point nearest to a pointer position, by time.
  const nearest = (clientX) => {
    const rect = svg.getBoundingClientRect();
    const px = ((clientX - rect.left) * width) / Math.max(1, rect.width);
    let best = -1;
    let dist = Infinity;
    times.forEach((t, i) => { const d = Math.abs(x(t) - px); if (d < dist) { dist = d; best = i; } });
    return best;
  };
  return { set, nearest };
}

// A chart's card: its title, the drawing, the readout and the key.
function chartCard(chart, points, range) {
  const box = h('div', { class: 'pro-chart-box' });
  const readout = h('p', { class: 'pro-readout', 'aria-live': 'polite' });
  const state = { at: -1, handle: null };
  const card = h('div', {
    class: 'panel pro-chart', tabindex: '0', role: 'group',
    'aria-label': chart.title + ': use the left and right arrow keys to read the values of each scan',
    onPointermove: (e) => { if (state.handle) { state.at = state.handle.nearest(e.clientX); state.handle.set(state.at); } },
    onPointerleave: () => { if (document.activeElement !== card) { state.at = -1; state.handle.set(-1); } },
    onFocus: () => { if (state.at < 0) { state.at = points.length - 1; state.handle.set(state.at); } },
    onBlur: () => { state.at = -1; state.handle.set(-1); },
    onKeydown: (e) => {
      const n = points.length;
      let next;
      if (e.key === 'ArrowLeft') next = Math.max(0, state.at - 1);
      else if (e.key === 'ArrowRight') next = Math.min(n - 1, state.at + 1);
      else if (e.key === 'Home') next = 0;
      else if (e.key === 'End') next = n - 1;
      else return;
      e.preventDefault();
      state.at = next;
      state.handle.set(next);
    },
  },
  h('h3', {}, chart.title), box, readout);
  const draw = () => {
    state.handle = drawChart(box, chart, points, range, readout);
    state.handle.set(state.at);
  };
  return { card, draw };
}

// ---------------------------------------------------------------- the table

function numbersTable(points) {
  const columns = ['Taken', ...FIGURES.map((f) => TABLE_TITLES.get(f.key) || f.label)];
  const rows = points.slice().reverse().map((p) => [
    { t: localTime(p.takenAt), n: timeOf(p.takenAt) },
    ...FIGURES.map((f) => { const v = valueOf(f, p); return v === null ? { t: '—' } : { t: f.form(v), n: v }; }),
  ]);
  return tableOf('trends', 'The numbers', columns, rows);
}

// ---------------------------------------------------------------- the page

function rangeOf(points, period) {
  const p = PERIODS.find((x) => x[0] === period);
  const last = points.length ? timeOf(points[points.length - 1].takenAt) : Date.now();
  if (p && p[2]) {
    const to = Math.max(Date.now(), last);
    return { from: to - p[2] * DAY, to };
  }
  const first = points.length ? timeOf(points[0].takenAt) : last - DAY;
  return first < last ? { from: first, to: last } : { from: first - DAY, to: last + DAY };
}

export function renderTrends(app, root) {
  if (pick.generation !== app.generation) {
    // Another report: its own server's trends first.
    pick.generation = app.generation;
    pick.server = '';
  }
  const visit = { left: false, seq: 0, observer: null, table: null, frame: 0 };
  const controls = h('div', { class: 'pro-trend-tools' });
  const body = h('div', { class: 'pro-trend-body' });
  mount(root, h('div', { class: 'page pro-page' },
    pageHead(GROUP, h('h1', {}, 'Trends'),
      'How an estate changed, from the figures of its kept scans. Point at a chart, or move to it with Tab and use the arrow keys, to read the values of each scan.',
      h('a', { href: app.href({ page: 'x', id: HISTORY }), class: 'btn' }, icon('history', 17), 'Scan history')),
    controls, body));

  const stopDrawing = () => {
    if (visit.observer) visit.observer.disconnect();
    visit.observer = null;
    cancelAnimationFrame(visit.frame);
    if (visit.table) visit.table.stop();
  };

  const load = async () => {
    const seq = ++visit.seq;
    stopDrawing();
    mount(body, h('p', { class: 'muted pro-loading' }, spinner(), 'Loading the trends…'));
    const q = new URLSearchParams({ period: pick.period });
    if (pick.server) q.set('server', pick.server);
    let data;
    try {
      data = await app.call('GET', 'api/history/trends?' + q.toString());
    } catch (err) {
      if (visit.left || seq !== visit.seq) return;
      mount(body, h('p', { class: 'alert', role: 'alert' }, 'Could not read the trends: ' + (err && err.message ? err.message : String(err))));
      app.handleError(err);
      return;
    }
    if (visit.left || seq !== visit.seq) return;
    const servers = Array.isArray(data.servers) ? data.servers.map(str) : [];
    const server = str(data.server);
    const points = (Array.isArray(data.points) ? data.points : []).filter((p) => p && timeOf(p.takenAt) > 0);
    drawControls(servers, server);
    draw(server, points);
  };

  function drawControls(servers, server) {
    let picker = null;
    if (servers.length > 1) {
      const select = h('select', { class: 'cluster-select', 'aria-label': 'Server', onChange: () => { pick.server = servers[select.selectedIndex]; load(); } },
        servers.map((n) => h('option', {}, n)));
      select.selectedIndex = Math.max(0, servers.indexOf(server));
      picker = select;
    }
    const periods = h('div', { class: 'seg-switch', role: 'group', 'aria-label': 'Period' }, PERIODS.map(([value, label]) => h('button', {
      type: 'button', 'aria-pressed': String(value === pick.period), onClick: () => { pick.period = value; load(); },
    }, label)));
    mount(controls, picker, servers.length === 1 ? h('span', { class: 'pro-trend-server' }, server) : null, periods);
  }

  function draw(server, points) {
    if (!server) {
      mount(body, h('p', { class: 'empty' }, 'No scans kept yet. Every scan you connect to or open is kept, and its figures show here.'));
      return;
    }
    if (!points.length) {
      mount(body, h('p', { class: 'empty' }, 'No scans of ' + server + ' were kept in this period. Choose a longer one.'));
      return;
    }
    const range = rangeOf(points, pick.period);
    const cards = CHARTS.map((c) => chartCard(c, points, range));
    const table = dataTable(numbersTable(points), { empty: 'No scans in this period.' });
    visit.table = table;
    // The CSV, made by the program from the same rows, as its other exports are.
    const csv = () => app.download('api/history/trends/csv?' + new URLSearchParams({ server, period: pick.period }).toString());
    const grid = h('div', { class: 'pro-charts' }, cards.map((c) => c.card));
    mount(body,
      points.length === 1 ? h('p', { class: 'notice' }, icon('info', 17), 'One scan in this period so far: each scan kept adds a point.') : null,
      grid,
      h('section', { class: 'ov-section', 'aria-labelledby': 'pro-numbers' },
        h('div', { class: 'section-head' }, h('h2', { id: 'pro-numbers' }, 'The numbers'),
          h('button', { type: 'button', class: 'btn', onClick: csv }, icon('download', 17), 'Export CSV')),
        table.node));
    const redraw = () => { for (const c of cards) c.draw(); };
    redraw();
    // Charts are drawn at their own width (so their texts keep their size):
    // again whenever that changes.
    let width = grid.clientWidth;
    visit.observer = new ResizeObserver(() => {
      if (grid.clientWidth === width) return;
      width = grid.clientWidth;
      cancelAnimationFrame(visit.frame);
      visit.frame = requestAnimationFrame(redraw);
    });
    visit.observer.observe(grid);
  }

  load();
  return () => { visit.left = true; stopDrawing(); };
}

export const trendsPlugin = {
  name: 'trends',
  pages: { [TRENDS]: { render: renderTrends, label: 'Trends', tab: 'trends', group: GROUP } },
};
