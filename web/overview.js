// The overview page: key figures, capacity by cluster with the host load,
// the attention list and the dashboard panels, and tasks to start from.
import { h, mount } from './dom.js';
import { fmt, plural, str, shown, pageHead } from './ui.js';
import { viewHash } from './router.js';
import { pluginCall } from './plugins.js';
import { GAUGE_WATCH, GAUGE_ACT, splitBar, legend, gauge, heatTile, bars, ageColumns } from './charts.js';
import { attentionRoute, kpiRoute, areaRoute, ageRoute, guestRoute, objectRoute, toolsRoute } from './drill.js';

// Large estates: the panels show a bounded part and say so.
const CLUSTER_CHIPS_MAX = 12;
const CLUSTERS_SHOWN = 12;
const HOSTS_SHOWN = 120;
const SEVERITY_WORD = new Map([['crit', 'Critical: '], ['warn', 'Warning: '], ['muted', 'Info: ']]);

const TASKS = [
  { title: 'Plan a migration', text: 'Size, placement and network layout of everything that has to move.',
    views: ['vms', 'disks', 'nics', 'overcommit'] },
  { title: 'Reclaim storage', text: 'Find space held by snapshots, orphans and VMs nobody uses.',
    views: ['snapshots', 'orphans', 'poweredoff', 'partitions'] },
  { title: 'Audit VM hygiene', text: 'Tools, hardware versions and leftovers that cause trouble later.',
    views: ['tools', 'hwversion', 'media', 'health'] },
  { title: 'Check compliance', text: 'Versions, licensing and what was scanned, for the audit file.',
    views: ['builds', 'licenses', 'hosts', 'source'] },
];

// The cluster picked for the capacity panels ('' for all), kept while the
// report stays open.
let dashCluster = '';

export function reset() {
  dashCluster = '';
}

export function render(app, main) {
  const ov = app.overview;
  if (!ov) return;
  const server = str(ov.server) || str(app.info && app.info.source && app.info.source.server);
  const kpis = Array.isArray(ov.kpis) ? ov.kpis : [];
  const node = h('div', { class: 'page overview' },
    pageHead(null, h('h1', {}, 'Overview'), 'What is in ' + server + ', and what needs a look. Click any panel, bar or finding to jump to the rows behind it.'),
    pluginCall('overviewTop', app),
    h('div', { class: 'kpis' }, kpis.map((k) => kpiTile(app, k))),
    capacitySection(app, ov, main),
    h('section', { class: 'ov-section', 'aria-labelledby': 'ov-health' }, h('h2', { id: 'ov-health' }, 'Inventory health'),
      h('div', { class: 'panels' }, attentionPanel(app, ov), findingAreasPanel(app, ov))),
    h('div', { class: 'panels' }, datastoresPanel(app, ov), snapshotPanel(app, ov)),
    h('div', { class: 'panels' }, guestPanel(app, ov), toolsPanel(app, ov)),
    tasksSection(app));
  mount(main, node);
}

// Draws the overview again in place (a cluster was picked), keeping the
// scroll position and the focus.
function redraw(app, main, focusKey) {
  if (!main.querySelector(':scope > .overview')) return;
  const y = main.scrollTop;
  const wy = window.scrollY;
  render(app, main);
  main.scrollTop = y;
  window.scrollTo(0, wy);
  const again = focusKey && main.querySelector(`[data-key="${CSS.escape(focusKey)}"]`);
  if (again) again.focus({ preventScroll: true });
}

// A figure the server sends as digits is written with its thousands grouped.
const figure = (v) => (/^\d+$/.test(str(v)) ? fmt(Number(v)) : str(v));

function kpiTile(app, k) {
  const parts = Array.isArray(k.parts) ? k.parts : [];
  return h('button', { type: 'button', class: 'kpi', onClick: () => app.open(kpiRoute(k)) },
    h('span', { class: 'kpi-label' }, str(k.label)),
    h('span', { class: 'kpi-value' }, figure(k.value)),
    h('span', { class: 'kpi-sub' }, str(k.sub)),
    parts.length ? [splitBar(parts, false), legend(parts)] : null);
}

function panel(app, title, { note, link, cls } = {}, ...body) {
  const id = 'p-' + title.replace(/[^A-Za-z]+/g, '-').toLowerCase();
  let linkNode = null;
  if (link && app.viewSummary(link.view)) {
    linkNode = h('a', { href: viewHash(link.view), class: 'panel-link' }, link.text + ' →');
  }
  return h('section', { class: 'panel' + (cls ? ' ' + cls : ''), 'aria-labelledby': id },
    h('div', { class: 'panel-head' }, h('h3', { id }, title), note ? h('span', { class: 'panel-note' }, note) : null, linkNode),
    body);
}

// How full a cluster or host is: its fullest measure.
const fullness = (x, keys) => (x.up === false ? -1 : Math.max(...keys.map((k) => Number(x[k]) || 0)));

// The fullest first, when a panel can show only some.
function fullestFirst(list, keys, bound) {
  if (list.length <= bound) return list;
  return list.map((x, k) => ({ x, k, f: fullness(x, keys) })).sort((a, b) => b.f - a.f || a.k - b.k).map((e) => e.x).slice(0, bound);
}

function capacitySection(app, ov, main) {
  const clusters = Array.isArray(ov.clusters) ? ov.clusters : [];
  const names = clusters.map((c) => str(c.name));
  const pick = names.includes(dashCluster) ? dashCluster : '';
  let picker = null;
  if (clusters.length >= 2 && clusters.length <= CLUSTER_CHIPS_MAX) {
    picker = h('div', { class: 'chips', role: 'group', 'aria-label': 'Cluster' },
      [['', 'All clusters'], ...names.map((n) => [n, n])].map(([value, label]) => h('button', {
        type: 'button', class: 'chip', 'aria-pressed': String(value === pick),
        onClick: () => { dashCluster = value; redraw(app, main, 'chip:' + value); }, 'data-key': 'chip:' + value,
      }, shown(label))));
  } else if (clusters.length > CLUSTER_CHIPS_MAX) {
    // Too many clusters for a row of chips: the same choice as a list.
    const select = h('select', { class: 'cluster-select', 'aria-label': 'Cluster', 'data-key': 'cluster-select',
      onChange: () => { dashCluster = select.selectedIndex > 0 ? names[select.selectedIndex - 1] : ''; redraw(app, main, 'cluster-select'); } },
    h('option', {}, 'All clusters'), names.map((n) => h('option', {}, n)));
    select.selectedIndex = pick ? names.indexOf(pick) + 1 : 0;
    picker = select;
  }
  const visible = pick ? clusters.filter((c) => str(c.name) === pick) : clusters;
  const hosts = (ov.dashboard && Array.isArray(ov.dashboard.hostLoad) ? ov.dashboard.hostLoad : []).filter((hl) => !pick || str(hl.cluster) === pick);
  const clusterRow = (name) => () => app.open(objectRoute('clusters', 'Cluster', name));
  const capacity = panel(app, 'Cluster capacity', { note: '% used', cls: 'panel-wide' },
    visible.length
      ? h('div', { class: 'clusters' }, fullestFirst(visible, ['cpu', 'memory', 'storage'], CLUSTERS_SHOWN).map((c) => h('div', { class: 'cluster' },
        h('div', { class: 'cluster-head' },
          h('a', { class: 'cluster-name', href: viewHash('clusters', objectRoute('clusters', 'Cluster', str(c.name))) }, shownText(c.name)),
          h('span', { class: 'cluster-meta' }, str(c.meta))),
        h('div', { class: 'gauges' }, ['CPU', 'Memory', 'Storage'].map((label) =>
          gauge(c.name, label, c[label.toLowerCase()], clusterRow(str(c.name))))))))
      : h('p', { class: 'empty' }, 'No clusters in this scan.'),
    visible.length > CLUSTERS_SHOWN
      ? h('p', { class: 'panel-key' }, `Showing the ${fmt(CLUSTERS_SHOWN)} fullest of ${plural(visible.length, 'cluster', 'clusters')}; pick one above to see its own, or open `,
        h('a', { href: viewHash('clusters') }, 'Clusters'), ' for all of them.')
      : null,
    h('div', { class: 'legend gauge-legend' },
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-ok' }), 'Under ' + GAUGE_WATCH + '%'),
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-warn' }), GAUGE_WATCH + '–' + (GAUGE_ACT - 1) + '% · watch'),
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-crit' }), GAUGE_ACT + '%+ · act')));
  const load = panel(app, 'Host load', { link: { text: 'ESXi hosts', view: 'hosts' } },
    hosts.length
      ? h('div', { class: 'heat' }, fullestFirst(hosts, ['cpu', 'memory'], HOSTS_SHOWN).map((hl) =>
        heatTile(hl, () => app.open(objectRoute('hosts', 'Host', str(hl.name))))))
      : h('p', { class: 'empty' }, 'No hosts in this scan.'),
    hosts.length > HOSTS_SHOWN
      ? h('p', { class: 'panel-key' }, `Showing the ${fmt(HOSTS_SHOWN)} fullest of ${plural(hosts.length, 'host', 'hosts')}` +
        (clusters.length >= 2 && !pick ? '; pick a cluster to see its hosts.' : '.'))
      : null,
    h('p', { class: 'panel-key' }, 'Top: CPU · bottom: memory, % used. Teal deepens with the load; amber from ' + GAUGE_WATCH +
      '%, red from ' + GAUGE_ACT + '%, as on the gauges.'));
  return h('section', { class: 'ov-section', 'aria-labelledby': 'ov-capacity' },
    h('div', { class: 'section-head' }, h('h2', { id: 'ov-capacity' }, 'Capacity'), picker),
    h('div', { class: 'panels' }, capacity, load));
}

const shownText = (v) => shown(str(v));

// A scan with neither VMs nor hosts has nothing to check, which is not the
// same as having nothing wrong.
function emptyScan(app) {
  const count = (id) => { const v = app.viewSummary(id); return v ? Number(v.count) || 0 : 0; };
  return count('vms') === 0 && count('hosts') === 0;
}

function attentionPanel(app, ov) {
  const list = Array.isArray(ov.attention) ? ov.attention : [];
  const n = Number(ov.findings) || 0;
  return panel(app, 'Needs attention', { note: plural(n, 'finding', 'findings') + ' · worst first', cls: 'panel-attention' },
    list.length
      ? h('ul', { class: 'attention' }, list.map((a) => {
        const sum = app.viewSummary(str(a.view));
        return h('li', {}, h('button', { type: 'button', class: 'attention-item', onClick: () => app.open(attentionRoute(a)) },
          h('span', { class: 'sev sev-' + (SEVERITY_WORD.has(a.severity) ? a.severity : 'muted'), 'aria-hidden': 'true' }),
          h('span', { class: 'attention-text' },
            h('span', { class: 'sr-only' }, SEVERITY_WORD.get(a.severity) || 'Info: '),
            h('span', { class: 'attention-title' }, str(a.title)),
            h('span', { class: 'attention-sub' }, shown(str(a.sub)))),
          h('span', { class: 'attention-view' }, (sum ? str(sum.label) : str(a.view)) + ' →')));
      }))
      : h('p', { class: 'empty' }, emptyScan(app) ? 'Nothing to check: this scan has no VMs and no hosts.'
        : 'No findings. Everything Glimmerfold checks looks healthy.'));
}

function dash(ov, key) {
  return ov.dashboard && Array.isArray(ov.dashboard[key]) ? ov.dashboard[key] : [];
}

function findingAreasPanel(app, ov) {
  const list = dash(ov, 'findingAreas');
  return panel(app, 'Findings by area', { link: { text: 'Health checks', view: 'health' } },
    list.length ? bars(list, false, (b) => app.open(areaRoute(str(b.view), ov.rules))) : h('p', { class: 'empty' }, 'No findings.'));
}

function datastoresPanel(app, ov) {
  const list = dash(ov, 'datastores');
  return panel(app, 'Fullest datastores', { link: { text: 'Datastores', view: 'datastores' } },
    list.length ? [bars(list, true, (b) => app.open(objectRoute('datastores', 'Name', str(b.label)))), h('div', { class: 'legend' },
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-ok' }), 'OK'),
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-warn' }), '10–15% free'),
      h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-crit' }), 'Under 10% free'))]
      : h('p', { class: 'empty' }, 'No datastores in this scan.'));
}

function snapshotPanel(app, ov) {
  return panel(app, 'Snapshot age', { link: { text: 'Snapshots', view: 'snapshots' } },
    ageColumns(dash(ov, 'snapshotAge'), (b) => app.open(ageRoute(b))),
    h('div', { class: 'legend' }, h('span', { class: 'legend-item' }, h('span', { class: 'swatch tone-crit' }), 'Older than 30 days: consolidate or delete')));
}

function guestPanel(app, ov) {
  const list = dash(ov, 'guestOs');
  return panel(app, 'Guest operating systems', { link: { text: 'Virtual machines', view: 'vms' } },
    list.length ? bars(list, false, (b) => app.open(guestRoute(b))) : h('p', { class: 'empty' }, 'No VMs in this scan.'));
}

function toolsPanel(app, ov) {
  const parts = dash(ov, 'tools');
  const total = parts.reduce((a, p) => a + (Number(p.n) || 0), 0);
  return panel(app, 'VMware Tools', { link: { text: 'VMware Tools', view: 'tools' } },
    total > 0 ? [splitBar(parts, true, (p) => app.open(toolsRoute(p, parts))), legend(parts, (p) => app.open(toolsRoute(p, parts)))]
      : h('p', { class: 'empty' }, 'No VMs in this scan.'));
}

function tasksSection(app) {
  return h('section', { class: 'ov-section', 'aria-labelledby': 'ov-tasks' }, h('h2', { id: 'ov-tasks' }, 'Start from a task'),
    h('div', { class: 'tasks' }, TASKS.map((t) => h('div', { class: 'task' },
      h('h3', {}, t.title), h('p', {}, t.text),
      h('div', { class: 'task-links' }, t.views.map(app.viewSummary).filter(Boolean).map((v) =>
        h('a', { href: viewHash(v.id), class: 'task-link' }, str(v.label))))))));
}
