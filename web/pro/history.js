// The History page ("History…" in the ⋯ menu): the kept scans newest first,
// each to open again, compare with the scan shown, save as a scan file or
// delete; the space they take and how much is kept.
import './style.js';
import { h, s, mount, icon } from '../dom.js';
import { pageHead, spinner, styled } from '../ui.js';
import { fmt, str, plural } from '../text.js';
import { bytes, localTime } from './format.js';
import { compareKept, GROUP } from './compare.js';
import { follow, onKept, shownID } from './keep.js';

export const HISTORY = 'history';
export const TRENDS = 'trends';
export { GROUP };
const GIB = 2 ** 30;
const MIN_BYTES = 2 ** 20;
const MAX_DAYS = 36500;

// A bin, for Delete (the client's icon set has none).
function binIcon() {
  return s('svg', { width: '15', height: '15', viewBox: '0 0 24 24', fill: 'none', class: 'icon pro-glyph', 'aria-hidden': 'true', focusable: 'false' },
    s('path', { d: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v5M14 11v5', 'stroke-width': '2', 'stroke-linecap': 'round' }));
}

function scanName(e) {
  return str(e.server) + ' taken ' + localTime(e.takenAt);
}

// ---------------------------------------------------------------- space and retention

function spacePanel(app, data, reload) {
  const used = data.space && Number(data.space.bytes) || 0;
  const count = data.space && Number(data.space.scans) || 0;
  const ret = data.retention && typeof data.retention === 'object' ? data.retention : {};
  const mode = { value: ret.mode === 'days' ? 'days' : 'size' };
  const maxBytes = Number(ret.maxBytes) || 5 * GIB;
  const days = Number(ret.days) || 90;

  const amount = h('input', { type: 'number', class: 'pro-amount', inputmode: 'decimal', required: true });
  const unit = h('span', { class: 'pro-unit' });
  const error = h('p', { class: 'alert', role: 'alert', hidden: true });
  const save = h('button', { type: 'submit', class: 'btn btn-primary' }, 'Save');
  const modes = h('div', { class: 'seg-switch', role: 'group', 'aria-label': 'Keep scans' },
    [['size', 'Up to a size'], ['days', 'For a number of days']].map(([value, label]) => h('button', {
      type: 'button', 'data-value': value, 'aria-pressed': String(value === mode.value),
      onClick: () => { mode.value = value; showMode(); amount.focus(); },
    }, label)));
  function showMode() {
    for (const b of modes.querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.value === mode.value));
    const size = mode.value === 'size';
    amount.value = size ? String(Math.round((maxBytes / GIB) * 100) / 100) : String(days);
    amount.step = size ? '0.5' : '1';
    amount.min = size ? '0.001' : '1';
    amount.max = size ? '' : String(MAX_DAYS);
    unit.textContent = size ? 'GiB' : 'days';
    amount.setAttribute('aria-label', size ? 'Largest total size, in GiB' : 'Number of days');
    error.hidden = true;
  }
  showMode();

  async function submit(e) {
    e.preventDefault();
    const v = Number(amount.value);
    const size = mode.value === 'size';
    const body = { mode: mode.value, maxBytes, days };
    if (size) body.maxBytes = Math.round(v * GIB);
    else body.days = Math.round(v);
    let problem = '';
    if (!Number.isFinite(v) || v <= 0) problem = size ? 'Give the size in GiB.' : 'Give the number of days.';
    else if (size && body.maxBytes < MIN_BYTES) problem = 'Keep at least 1 MiB of scans.';
    else if (!size && (body.days < 1 || body.days > MAX_DAYS)) problem = 'Keep scans for 1 to 36500 days.';
    if (problem) {
      error.textContent = problem;
      error.hidden = false;
      amount.focus();
      return;
    }
    save.disabled = true;
    try {
      const got = await app.call('POST', 'api/history/retention', body);
      const pruned = got && Array.isArray(got.pruned) ? got.pruned.length : 0;
      app.toast(pruned ? 'Saved. ' + plural(pruned, 'older scan was', 'older scans were') + ' removed to fit.' : 'Saved.');
      reload();
    } catch (err) {
      app.handleError(err);
    } finally {
      save.disabled = false;
    }
  }

  const limited = mode.value === 'size';
  const share = limited ? Math.min(100, (used / maxBytes) * 100) : 0;
  const fill = styled(h('span', { class: 'bar-fill tone-' + (share >= 90 ? 'crit' : share >= 75 ? 'warn' : 'neutral') }),
    { width: Math.max(used > 0 ? 1 : 0, share) + '%' });
  return h('section', { class: 'panel pro-space', 'aria-labelledby': 'pro-space' },
    h('div', { class: 'pro-space-used-box' },
      h('div', { class: 'panel-head' }, h('h3', { id: 'pro-space' }, 'Space used'),
        h('span', { class: 'panel-note' }, plural(count, 'scan', 'scans') + ' on this computer')),
      h('div', { class: 'pro-space-figure' },
        h('span', { class: 'pro-space-used' }, bytes(used)),
        h('span', { class: 'muted' }, limited ? 'of ' + bytes(maxBytes) : 'kept for ' + plural(days, 'day', 'days'))),
      limited ? h('span', { class: 'bar-track pro-space-bar', role: 'img', 'aria-label': Math.round(share) + '% of the limit used' }, fill) : null),
    keepForm(h('form', { class: 'pro-keep', onSubmit: submit },
      h('h3', {}, 'Keep scans'),
      modes,
      h('div', { class: 'pro-keep-row' }, amount, unit, save),
      error,
      h('p', { class: 'muted small' }, 'When there is more, the oldest scans go first. The scan shown is never removed.'))));
}

// The form says what is wrong in its own words, not the browser's.
function keepForm(form) {
  form.noValidate = true;
  return form;
}

// ---------------------------------------------------------------- the kept scans

function findingsCell(e) {
  const parts = [['crit', e.findingsCrit, 'critical'], ['warn', e.findingsWarn, 'warnings'], ['muted', e.findingsInfo, 'info']];
  const label = parts.map(([, n, word]) => fmt(Number(n) || 0) + ' ' + word).join(', ');
  return h('span', { class: 'pro-findings', title: label },
    h('b', {}, fmt(Number(e.findings) || 0)),
    h('span', { class: 'sr-only' }, ': ' + label),
    parts.map(([tone, n]) => (Number(n) ? h('span', { class: 'pro-sev', 'aria-hidden': 'true' },
      h('span', { class: 'sev sev-' + tone }), fmt(Number(n))) : null)));
}

function scanRow(app, e, shown, reload) {
  const isShown = e.id === shown;
  const damaged = str(e.damaged);
  // Open and Compare say what they do; Save and Delete are icons with their names as titles.
  const btn = (label, glyph, run, opts = {}) => h('button', {
    type: 'button', class: 'btn btn-small' + (opts.iconOnly ? ' pro-icon-btn' : '') + (opts.danger ? ' btn-danger' : ''),
    disabled: !!opts.off, title: opts.title || label, 'aria-label': label + ': ' + scanName(e), onClick: run,
  }, typeof glyph === 'string' ? icon(glyph, 15) : glyph, opts.iconOnly ? null : h('span', {}, label));
  const open = async () => {
    try {
      await app.busy('Opening the scan of ' + scanName(e) + '…', () => app.call('POST', `api/history/${e.id}/open`));
      await app.reload();
    } catch (err) {
      app.handleError(err);
    }
  };
  const remove = async () => {
    const sure = await app.confirmDialog('Delete this kept scan?',
      'The scan of ' + scanName(e) + ' is removed from this computer. This cannot be undone.', 'Delete');
    if (!sure) return;
    try {
      await app.call('POST', `api/history/${e.id}/delete`);
      app.toast('Deleted the scan of ' + scanName(e) + '.');
    } catch (err) {
      app.handleError(err);
    }
    reload();
  };
  const taken = h('td', { 'data-label': 'Taken' },
    h('span', { class: 'pro-taken' }, localTime(e.takenAt)),
    h('span', { class: 'pro-kind-word' }, e.kind === 'live' ? 'Live scan' : 'Scan file',
      isShown ? h('span', { class: 'pill pill-ok' }, 'Shown') : null));
  const server = h('td', { 'data-label': 'Server', class: 'pro-server' }, str(e.server));
  const tools = h('td', { class: 'pro-row-tools' }, damaged
    ? btn('Delete', binIcon(), remove, { danger: true })
    : [btn('Open', 'report', open, { off: isShown, title: isShown ? 'This is the scan shown' : 'Show this scan' }),
      btn('Compare', 'compare', () => compareKept(app, e.id), { off: isShown, title: isShown ? 'This is the scan shown' : 'Compare with the scan shown' }),
      btn('Save', 'save', () => app.download(`api/history/${e.id}/scan`), { iconOnly: true, title: 'Save as a scan file (.json)' }),
      btn('Delete', binIcon(), remove, { iconOnly: true, off: isShown, title: isShown ? 'The scan shown cannot be deleted; open another first' : 'Delete' })]);
  if (damaged) {
    return h('tr', { class: 'pro-damaged' }, taken, server,
      h('td', { colspan: '4', class: 'pro-damage' }, h('span', { class: 'pill pill-crit' }, 'Damaged'), ' ', damaged), tools);
  }
  return h('tr', isShown ? { class: 'pro-shown' } : null, taken, server,
    h('td', { 'data-label': 'VMs' }, fmt(Number(e.vms) || 0)),
    h('td', { 'data-label': 'Hosts' }, fmt(Number(e.hosts) || 0)),
    h('td', { 'data-label': 'Findings' }, findingsCell(e)),
    h('td', { 'data-label': 'Size', title: 'Scan file ' + bytes(e.jsonBytes) + ', kept compressed' }, bytes(e.fileBytes)),
    tools);
}

function scansTable(app, scans, shown, reload) {
  if (!scans.length) {
    return h('p', { class: 'empty' }, 'No scans kept yet. Every scan you connect to or open appears here; the demo is not kept.');
  }
  return h('div', { class: 'pro-scans-wrap' }, h('table', { class: 'pro-scans', 'aria-label': 'Kept scans' },
    h('thead', {}, h('tr', {}, ['Taken', 'Server', 'VMs', 'Hosts', 'Findings', 'Size'].map((t) => h('th', { scope: 'col' }, t)),
      h('th', { scope: 'col' }, h('span', { class: 'sr-only' }, 'Actions')))),
    h('tbody', {}, scans.map((e) => scanRow(app, e, shown, reload)))));
}

function keeping(app) {
  const info = app.info;
  if (!info || !info.loaded || shownID(info) !== null || (info.source && info.source.kind === 'demo')) return null;
  return h('p', { class: 'notice notice-pending' }, spinner(), 'Keeping the scan shown…');
}

export function renderHistory(app, root) {
  const visit = { left: false, seq: 0 };
  const head = pageHead(GROUP, h('h1', {}, 'Scan history'),
    'Every scan you connect to or open is kept on this computer, compressed: open one again, compare it with the scan shown, or save it as a scan file. The demo is not kept.',
    h('a', { href: app.href({ page: 'x', id: TRENDS }), class: 'btn' }, icon('history', 17), 'Trends'));
  const body = h('div', { class: 'pro-history-body' }, h('p', { class: 'muted pro-loading' }, spinner(), 'Loading the history…'));
  mount(root, h('div', { class: 'page pro-page' }, head, body));
  const load = async () => {
    const seq = ++visit.seq;
    let data;
    try {
      data = await app.call('GET', 'api/history');
    } catch (err) {
      if (visit.left || seq !== visit.seq) return;
      mount(body, h('p', { class: 'alert', role: 'alert' }, 'Could not read the history: ' + (err && err.message ? err.message : String(err))));
      app.handleError(err);
      return;
    }
    if (visit.left || seq !== visit.seq) return;
    const scans = Array.isArray(data.scans) ? data.scans : [];
    const shown = Number.isSafeInteger(data.shown) ? data.shown : null;
    mount(body, shown === null ? keeping(app) : null,
      spacePanel(app, data, load),
      h('section', { class: 'pro-scans-section', 'aria-labelledby': 'pro-kept' },
        h('h2', { id: 'pro-kept' }, 'Kept scans ', h('span', { class: 'badge' }, fmt(scans.length))),
        scansTable(app, scans, shown, load)));
  };
  const off = onKept(load);
  load();
  return () => { visit.left = true; off(); };
}

export const historyPlugin = {
  name: 'history',
  actions: (app) => {
    follow(app);
    return [{ key: 'history', place: 'more', label: 'History…', sub: 'Scans kept on this computer', icon: 'history',
      run: () => { location.hash = app.href({ page: 'x', id: HISTORY }); } }];
  },
  pages: { [HISTORY]: { render: renderHistory, label: 'Scan history', tab: 'history', group: GROUP } },
};
