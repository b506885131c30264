// Comparing scans: "Compare…" in the top bar compares the scan shown with a
// kept scan or a scan file the user picks (the older one is "from", the
// newer "to"); the Changes page shows the last comparison: what was added,
// removed and changed per kind, how the totals moved, the findings that
// came and went, and a table per kind with its CSV, and every table in one
// workbook.
import './style.js';
import { h, mount, icon } from '../dom.js';
import { pageHead, spinner } from '../ui.js';
import { fmt, str, plural } from '../text.js';
import { bytes, signed, localTime } from './format.js';
import { prepareView, dataTable, filterBox } from './grid.js';
import { openDialog, actionsRow } from './dialog.js';
import { shownID } from './keep.js';

export const CHANGES = 'changes';
const PICKS_SHOWN = 10;
// The sidebar group of the Pro pages of scans (history.js, trends.js).
export const GROUP = 'Scans';

// The totals the summary gives the deltas of, in order.
const DELTAS = [
  ['vms', 'VMs', fmt],
  ['hosts', 'ESXi hosts', fmt],
  ['vcpu', 'vCPUs', fmt],
  ['memoryMb', 'Configured memory', (mb) => bytes(mb * 2 ** 20)],
  ['storageProvisioned', 'Provisioned storage', bytes],
  ['storageUsed', 'Used storage', bytes],
  ['snapshots', 'Snapshots', fmt],
];

// The last comparison: the answer and its prepared tables, kept while the
// page is open (the program keeps the same one for the downloads).
let last = null;

function prepare(answer) {
  const tables = Array.isArray(answer.tables) ? answer.tables.map(prepareView) : [];
  return { answer, tables, picked: '' };
}

// Compares under the busy overlay and shows the Changes page.
export async function runCompare(app, request) {
  let answer;
  try {
    answer = await app.busy('Comparing the scans…', request);
  } catch (err) {
    app.handleError(err);
    return;
  }
  if (!answer || typeof answer.id !== 'string') return;
  last = prepare(answer);
  const target = app.href({ page: 'x', id: CHANGES });
  if (location.hash === target) app.showRoute();
  else location.hash = target;
}

export const compareKept = (app, id) => runCompare(app, () => app.call('POST', 'api/compare/history/' + encodeURIComponent(id)));

function compareFile(app, file) {
  if (file.size > app.maxScanFile) {
    app.toast('That file is larger than 2 GB.');
    return;
  }
  runCompare(app, () => app.call('POST', 'api/compare/file', file));
}

// ---------------------------------------------------------------- the dialog

function pickList(app, list, close) {
  const shown = shownID(app.info);
  const picks = list.filter((e) => e && e.id !== shown && !e.damaged).slice(0, PICKS_SHOWN);
  if (!picks.length) return h('p', { class: 'muted' }, 'No other scans are kept yet. Every scan you open is kept, so there will be soon.');
  return [
    h('ul', { class: 'pro-picks', 'aria-label': 'Kept scans' }, picks.map((e) => h('li', {},
      h('button', { type: 'button', class: 'pro-pick', onClick: () => { close(); compareKept(app, e.id); } },
        h('span', { class: 'pro-pick-time' }, localTime(e.takenAt)),
        h('span', { class: 'pro-pick-server' }, str(e.server)),
        h('span', { class: 'pro-pick-meta' }, plural(Number(e.vms) || 0, 'VM', 'VMs') + ' · ' + plural(Number(e.findings) || 0, 'finding', 'findings')))))),
    list.length > picks.length + 1 ? h('p', { class: 'muted small' }, 'The newest are listed; the History page has every kept scan.') : null,
  ];
}

export function compareDialog(app) {
  const listBox = h('div', { class: 'pro-pick-box' }, h('p', { class: 'muted pro-loading' }, spinner(), 'Loading the kept scans…'));
  const file = h('input', { id: 'pro-compare-file', type: 'file', accept: '.json,application/json', class: 'file-input' });
  const close = openDialog({
    title: 'Compare scans',
    cls: 'pro-dialog',
    body: (done) => [
      h('p', {}, 'Compare the scan shown with a kept scan or with a scan file. The older of the two is “from”, the newer “to”.'),
      h('h3', { class: 'pro-dialog-sub' }, 'A kept scan'),
      listBox,
      h('div', { class: 'divider' }, 'or'),
      file,
      h('label', { for: 'pro-compare-file', class: 'btn btn-wide file-label' }, icon('upload', 18), 'Choose a scan file (.json)…'),
      actionsRow(h('button', { type: 'button', class: 'btn', onClick: done }, 'Cancel')),
    ],
  });
  file.addEventListener('change', () => {
    const f = file.files && file.files[0];
    file.value = '';
    if (!f) return;
    close();
    compareFile(app, f);
  });
  app.call('GET', 'api/history').then((got) => {
    mount(listBox, pickList(app, got && Array.isArray(got.scans) ? got.scans : [], close));
  }, (err) => {
    mount(listBox, h('p', { class: 'alert' }, 'The kept scans could not be listed: ' + (err && err.message ? err.message : String(err))));
  });
}

// ---------------------------------------------------------------- the Changes page

function side(label, s) {
  return h('div', { class: 'pro-side' },
    h('span', { class: 'eyebrow' }, label),
    h('span', { class: 'pro-side-server' }, str(s && s.server) || '—'),
    h('span', { class: 'muted' }, 'taken ' + localTime(s && s.takenAt)));
}

function countsPanel(c) {
  const summary = c.answer.summary && typeof c.answer.summary === 'object' ? c.answer.summary : {};
  const rows = c.tables.map((t) => ({ t, n: summary[t.id] || {} }))
    .filter(({ n }) => n.added || n.removed || n.changed);
  return h('section', { class: 'panel', 'aria-labelledby': 'pro-counts' },
    h('div', { class: 'panel-head' }, h('h3', { id: 'pro-counts' }, 'Records')),
    rows.length
      ? h('div', { class: 'mini-wrap' }, h('table', { class: 'mini pro-counts' },
        h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, 'Kind'), h('th', { scope: 'col' }, 'Added'),
          h('th', { scope: 'col' }, 'Removed'), h('th', { scope: 'col' }, 'Changed'))),
        h('tbody', {}, rows.map(({ t, n }) => h('tr', {},
          h('th', { scope: 'row' }, t.label),
          h('td', {}, countCell(n.added, 'ok')), h('td', {}, countCell(n.removed, 'crit')), h('td', {}, countCell(n.changed, 'warn')))))))
      : h('p', { class: 'empty' }, 'No records were added, removed or changed.'));
}

function countCell(n, tone) {
  const v = Number(n) || 0;
  return v ? h('span', { class: 'pill pill-' + tone }, fmt(v)) : h('span', { class: 'muted' }, '0');
}

function deltasPanel(c) {
  const d = c.answer.deltas && typeof c.answer.deltas === 'object' ? c.answer.deltas : {};
  return h('section', { class: 'panel', 'aria-labelledby': 'pro-deltas' },
    h('div', { class: 'panel-head' }, h('h3', { id: 'pro-deltas' }, 'Totals'), h('span', { class: 'panel-note' }, 'from → to')),
    h('dl', { class: 'pro-deltas' }, DELTAS.map(([key, label, form]) => {
      const x = d[key] && typeof d[key] === 'object' ? d[key] : { from: 0, to: 0, delta: 0 };
      const delta = Number(x.delta) || 0;
      return [h('dt', {}, label),
        h('dd', { class: 'pro-from-to' }, h('span', {}, form(Number(x.from) || 0)), ' → ', h('span', {}, form(Number(x.to) || 0))),
        h('dd', { class: 'pro-delta pro-delta-' + (delta > 0 ? 'up' : delta < 0 ? 'down' : 'same') }, signed(delta, form))];
    })));
}

function findingsPanel(c) {
  const list = c.answer.deltas && Array.isArray(c.answer.deltas.findings) ? c.answer.deltas.findings : [];
  return h('section', { class: 'panel', 'aria-labelledby': 'pro-findings' },
    h('div', { class: 'panel-head' }, h('h3', { id: 'pro-findings' }, 'Findings'), h('span', { class: 'panel-note' }, 'new and resolved, by check')),
    list.length
      ? h('ul', { class: 'pro-rules' }, list.map((f) => h('li', {},
        h('span', { class: 'pro-rule-title' }, str(f.title) || str(f.rule)),
        Number(f.new) ? h('span', { class: 'pill pill-crit' }, fmt(Number(f.new)) + ' new') : null,
        Number(f.resolved) ? h('span', { class: 'pill pill-ok' }, fmt(Number(f.resolved)) + ' resolved') : null)))
      : h('p', { class: 'empty' }, 'No findings came or went.'));
}

function tablesSection(app, c, handles) {
  const withRows = c.tables.filter((t) => t.rows.length);
  if (!withRows.length) {
    return h('section', { class: 'ov-section' }, h('h2', {}, 'Changes by kind'), h('p', { class: 'empty' }, 'Nothing changed between these scans.'));
  }
  if (!withRows.some((t) => t.id === c.picked)) c.picked = withRows[0].id;
  const body = h('div', { class: 'pro-kind-body' });
  const chips = h('div', { class: 'chips', role: 'group', 'aria-label': 'Kind' }, withRows.map((t) => h('button', {
    type: 'button', class: 'chip', 'aria-pressed': String(t.id === c.picked), 'data-kind': t.id,
    onClick: () => {
      c.picked = t.id;
      for (const b of chips.querySelectorAll('.chip')) b.setAttribute('aria-pressed', String(b.dataset.kind === t.id));
      drawKind(app, c, body, handles);
    },
  }, t.label + ' ', h('b', {}, fmt(t.rows.length)))));
  drawKind(app, c, body, handles);
  return h('section', { class: 'ov-section', 'aria-labelledby': 'pro-kinds' },
    h('div', { class: 'section-head' }, h('h2', { id: 'pro-kinds' }, 'Changes by kind'), chips), body);
}

function drawKind(app, c, body, handles) {
  const t = c.tables.find((x) => x.id === c.picked);
  if (handles.table) handles.table.stop();
  const table = dataTable(t, { wrap: [t.header.length - 1] });
  handles.table = table;
  const id = encodeURIComponent(c.answer.id);
  mount(body, h('div', { class: 'pro-kind' },
    h('div', { class: 'pro-kind-head' },
      h('h3', {}, t.label), h('p', { class: 'muted' }, t.description),
      h('div', { class: 'pro-kind-tools' },
        filterBox('Filter these changes…', table.filter),
        h('button', { type: 'button', class: 'btn', onClick: () => app.download(`api/compare/${id}/csv/${encodeURIComponent(t.id)}`) },
          icon('download', 17), 'Export CSV'))),
    table.node));
}

export function renderChanges(app, root) {
  const c = last;
  const compareBtn = h('button', { type: 'button', class: 'btn', onClick: () => compareDialog(app) }, icon('compare', 17), c ? 'Compare again…' : 'Compare…');
  if (!c) {
    mount(root, h('div', { class: 'page pro-page' },
      pageHead(GROUP, h('h1', {}, 'Changes'), 'What was added, removed or changed between two scans. Compare the scan shown with a kept scan or a scan file to see it here.', compareBtn),
      h('p', { class: 'empty' }, 'Nothing compared yet.')));
    return null;
  }
  const handles = { table: null };
  const xlsx = h('button', { type: 'button', class: 'btn btn-primary', onClick: () => app.download(`api/compare/${encodeURIComponent(c.answer.id)}/xlsx`) },
    icon('table', 17), 'Every table (.xlsx)');
  mount(root, h('div', { class: 'page pro-page' },
    pageHead(GROUP, h('h1', {}, 'Changes'), 'What was added, removed or changed between these two scans. Usage figures and free space move on every scan; they count in the totals, not as changes.',
      h('div', { class: 'pro-head-actions' }, compareBtn, xlsx)),
    h('div', { class: 'pro-sides' }, side('From (older)', c.answer.from), h('span', { class: 'pro-arrow', 'aria-hidden': 'true' }, '→'), side('To (newer)', c.answer.to)),
    h('div', { class: 'pro-panels-3' }, countsPanel(c), deltasPanel(c), findingsPanel(c)),
    tablesSection(app, c, handles)));
  return () => { if (handles.table) handles.table.stop(); };
}

export const comparePlugin = {
  name: 'compare',
  actions: (app) => [{
    key: 'compare',
    node: h('button', { type: 'button', class: 'btn btn-quiet top-placeholder', title: 'Compare scans', 'aria-label': 'Compare…', onClick: () => compareDialog(app) },
      icon('compare', 18), h('span', { class: 'btn-text' }, 'Compare…')),
  }],
  pages: { [CHANGES]: { render: renderChanges, label: 'Changes', tab: 'compare', group: GROUP } },
};
