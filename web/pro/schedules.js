// Schedules: scans of the connected vCenters that run on their own while
// Glimmerfold Pro runs (hourly, daily or weekly), each keeping its scan in
// the history and saving the files chosen into a folder. The page lists each
// schedule with its next and last run; a schedule whose servers are not
// signed in "needs sign-in". A scheduled run that fails is shown once as a
// toast, in any page of the report.
import { register } from '../plugins.js';
import { GROUP } from './compare.js';

const PAGE = 'schedules';
const POLL_MS = 15000;
const SEEN_KEY = 'glimmerfold-pro-schedule-failures';
const DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const STATES = new Map([
  ['scheduled', { label: 'Scheduled', tone: 'ok' }],
  ['running', { label: 'Running', tone: 'muted' }],
  ['needs sign-in', { label: 'Needs sign-in', tone: 'warn' }],
  ['paused', { label: 'Paused', tone: 'muted' }],
]);

let latest = null; // the last answer of GET api/schedules
let timer = 0;
let pageRedraw = null;

const text = (v) => (typeof v === 'string' ? v : '');
// A time as the program's clock shows it (the one a schedule's times of day
// are on), whatever this browser's zone: the text's own date and time.
function when(iso) {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)/.exec(text(iso));
  if (!m) return '';
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5])));
  return d.toLocaleString([], { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit', timeZone: 'UTC' });
}
function pageHash(app) {
  return app.href({ page: 'x', id: PAGE });
}

// The failures of scheduled runs this tab has shown already.
function seenFailures() {
  const n = Number(sessionStorage.getItem(SEEN_KEY));
  return Number.isFinite(n) ? n : 0;
}

async function load(app) {
  latest = await app.call('GET', 'api/schedules');
  const failures = Number.isInteger(latest.failures) ? latest.failures : 0;
  if (failures > seenFailures()) {
    sessionStorage.setItem(SEEN_KEY, String(failures));
    app.toast(text(latest.failure) || 'A scheduled scan failed. Schedules has the details.');
  }
  if (pageRedraw) pageRedraw();
  return latest;
}

// Keeps an eye on the schedules while there are any.
function watch(app) {
  const summary = app.info && app.info.ext && app.info.ext.schedules;
  if (timer || !summary || !summary.count) return;
  const tick = async () => {
    timer = 0;
    try {
      await load(app);
    } catch {
      // Tried again at the next tick.
    }
    if (latest && Array.isArray(latest.schedules) && latest.schedules.length) timer = setTimeout(tick, POLL_MS);
  };
  timer = setTimeout(tick, 1000);
}

// ---------------------------------------------------------------- the form

function viewChoices(app) {
  return (Array.isArray(app.views) ? app.views : []).map((v) => ({ id: text(v.id), label: text(v.label) }));
}

function field(app, id, label, control, hint) {
  const { h } = app;
  return h('div', { class: 'pro-form-field' }, h('label', { for: id }, label), control, hint ? h('p', { class: 'small muted' }, hint) : null);
}

function option(app, value, label, chosen) {
  const o = app.h('option', {}, label);
  o.value = value;
  o.selected = value === chosen;
  return o;
}

function checkbox(app, id, label, checked) {
  const box = app.h('input', { id, type: 'checkbox', checked: checked || null });
  return { box, node: app.h('label', { class: 'pro-check', for: id }, box, app.h('span', {}, label)) };
}

function editDialog(app, existing) {
  const { h } = app;
  const s = existing || { every: 'daily', at: '06:00', minute: 0, day: 'Monday', folder: '', xlsx: true, csv: [], scan: true, pdf: false, keep: 10, enabled: true };
  const every = h('select', { id: 'sc-every', class: 'pro-select' },
    option(app, 'hourly', 'Every hour', s.every), option(app, 'daily', 'Every day', s.every), option(app, 'weekly', 'Every week', s.every));
  const minute = h('input', { id: 'sc-minute', type: 'number', inputmode: 'numeric' });
  minute.min = '0';
  minute.max = '59';
  minute.value = String(Number.isInteger(s.minute) ? s.minute : 0);
  const at = h('input', { id: 'sc-at', type: 'time', required: true });
  at.value = text(s.at) || '06:00';
  const day = h('select', { id: 'sc-day', class: 'pro-select' }, DAYS.map((d) => option(app, d, d, text(s.day) || 'Monday')));
  const folder = h('input', { id: 'sc-folder', placeholder: '/home/you/glimmerfold-scans', spellcheck: 'false', autocomplete: 'off' });
  folder.value = text(s.folder);
  const keep = h('input', { id: 'sc-keep', type: 'number', inputmode: 'numeric' });
  keep.min = '1';
  keep.max = '1000';
  keep.value = String(Number.isInteger(s.keep) ? s.keep : 10);
  const xlsx = checkbox(app, 'sc-xlsx', 'Excel workbook (every view)', s.xlsx);
  const scan = checkbox(app, 'sc-scan', 'Scan file (.json)', s.scan);
  const pdf = checkbox(app, 'sc-pdf', 'PDF report', s.pdf);
  const enabled = checkbox(app, 'sc-enabled', 'Runs on its schedule (clear to pause it)', s.enabled !== false);
  const reconnect = existing ? checkbox(app, 'sc-reconnect', 'Scan the vCenters connected now instead', false) : null;
  const chosen = new Set(Array.isArray(s.csv) ? s.csv : []);
  const views = viewChoices(app).map((v) => checkbox(app, 'sc-csv-' + v.id, v.label, chosen.has(v.id)));
  const ids = viewChoices(app).map((v) => v.id);
  const whenRow = h('div', { class: 'pro-when' });
  const showWhen = () => {
    const e = every.value;
    whenRow.replaceChildren(...[
      e === 'hourly' ? field(app, 'sc-minute', 'Minutes past the hour', minute) : null,
      e === 'weekly' ? field(app, 'sc-day', 'Day', day) : null,
      e !== 'hourly' ? field(app, 'sc-at', 'Time', at, 'In this computer\'s time zone.') : null].filter(Boolean));
  };
  every.addEventListener('change', showWhen);
  showWhen();
  const problem = h('p', { class: 'alert', role: 'alert', hidden: true });
  const save = h('button', { type: 'submit', class: 'btn btn-primary' }, existing ? 'Save' : 'Add schedule');
  const cancel = h('button', { type: 'button', class: 'btn', onClick: () => dialog.close() }, 'Cancel');
  const connected = latest && Array.isArray(latest.connected) ? latest.connected : [];
  const servers = existing ? (Array.isArray(existing.servers) ? existing.servers : []) : connected;

  async function submit() {
    const body = {
      every: every.value, minute: Number(minute.value), at: at.value, day: day.value, folder: folder.value.trim(),
      xlsx: xlsx.box.checked, scan: scan.box.checked, pdf: pdf.box.checked, keep: Number(keep.value), enabled: enabled.box.checked,
      csv: ids.filter((_, i) => views[i].box.checked),
    };
    if (reconnect) body.reconnect = reconnect.box.checked;
    save.disabled = true;
    problem.hidden = true;
    try {
      await app.call('POST', existing ? 'api/schedules/' + encodeURIComponent(text(existing.id)) : 'api/schedules', body);
      dialog.close();
      app.toast(existing ? 'The schedule is saved.' : 'The schedule is added.');
      await app.refreshInfo();
      await load(app);
      watch(app);
    } catch (err) {
      problem.textContent = err && err.message ? err.message : 'The schedule could not be saved.';
      problem.hidden = false;
    } finally {
      save.disabled = false;
    }
  }

  const form = h('form', { class: 'form pro-form', onSubmit: (e) => { e.preventDefault(); submit(); } },
    h('p', { class: 'muted' }, 'Rescans ' + (servers.length ? servers.map((x) => text(x.server)).join(', ') : 'the connected vCenters') +
      ', keeps the scan in History and saves the files below.'),
    h('div', { class: 'pro-when' }, field(app, 'sc-every', 'How often', every)),
    whenRow,
    field(app, 'sc-folder', 'Folder', folder, 'A full path. Files are named by server and scan time, as the Export menu names them.'),
    h('fieldset', { class: 'pro-set' }, h('legend', {}, 'Files'), xlsx.node, scan.node, pdf.node,
      h('details', { class: 'pro-views' }, h('summary', {}, 'CSV files of views'), h('div', { class: 'pro-view-list' }, views.map((v) => v.node)))),
    field(app, 'sc-keep', 'Keep the newest', keep, 'Of each file; older ones are removed from the folder.'),
    enabled.node,
    reconnect ? reconnect.node : null,
    problem,
    h('div', { class: 'dialog-actions' }, cancel, save));
  const dialog = h('dialog', { class: 'dialog pro-form-dialog pro-form-dialog-wide', 'aria-labelledby': 'sc-title' },
    h('div', { class: 'dialog-icon' }, app.icon('calendar', 22)),
    h('h2', { id: 'sc-title' }, existing ? 'Change the schedule' : 'New schedule'),
    form);
  dialog.addEventListener('keydown', (e) => { if (e.key === 'Escape') e.stopPropagation(); });
  dialog.addEventListener('close', () => dialog.remove());
  document.body.appendChild(dialog);
  dialog.showModal();
  every.focus();
}

// ---------------------------------------------------------------- the page

function filesLine(app, s) {
  const parts = [];
  if (s.xlsx) parts.push('Excel workbook');
  if (Array.isArray(s.csv) && s.csv.length) {
    const labels = new Map(viewChoices(app).map((v) => [v.id, v.label]));
    parts.push('CSV of ' + s.csv.map((id) => labels.get(id) || id).join(', '));
  }
  if (s.scan) parts.push('scan file');
  if (s.pdf) parts.push('PDF report');
  if (!parts.length) return 'No files: the scan is kept in History only.';
  return parts.join(' · ') + ' into ' + text(s.folder) + ', the newest ' + s.keep + ' of each kept';
}

function scheduleCard(app, s) {
  const { h } = app;
  const st = STATES.get(text(s.state)) || { label: text(s.state), tone: 'muted' };
  const last = s.last && typeof s.last === 'object' ? s.last : null;
  const lastLine = !last ? h('span', { class: 'muted' }, 'Not run yet')
    : last.ok ? [app.pill('Done', 'ok'), ' ', when(last.at), ' · ', (Array.isArray(last.files) ? last.files.length : 0) + ' files']
      : [app.pill('Failed', 'crit'), ' ', when(last.at), ' · ', h('span', { class: 'tone-text-crit' }, text(last.message))];
  const missing = Array.isArray(s.missing) ? s.missing : [];
  const act = async (method, path, done) => {
    try {
      await app.call(method, path, method === 'DELETE' ? undefined : {});
      if (done) app.toast(done);
      await load(app);
    } catch (err) {
      app.handleError(err);
    }
  };
  const id = encodeURIComponent(text(s.id));
  return h('li', { class: 'pro-schedule card', 'data-state': text(s.state) },
    h('div', { class: 'pro-schedule-head' },
      app.icon('calendar', 18), h('h2', {}, text(s.describe)), app.pill(st.label, st.tone)),
    missing.length ? h('p', { class: 'notice notice-warn' }, 'Needs sign-in to ' + missing.join(', ') +
      ': connect to ' + (missing.length === 1 ? 'it' : 'them') + ' (Add vCenter… for the others) and this schedule runs again.') : null,
    h('dl', { class: 'kv pro-kv' },
      h('dt', {}, 'vCenters'), h('dd', {}, (Array.isArray(s.servers) ? s.servers : []).map((x) => text(x.server)).join(', ')),
      h('dt', {}, 'Saves'), h('dd', {}, filesLine(app, s)),
      h('dt', {}, 'Next run'), h('dd', {}, s.enabled ? when(s.next) || '—' : 'Paused'),
      h('dt', {}, 'Last run'), h('dd', {}, lastLine)),
    h('div', { class: 'pro-schedule-actions' },
      h('button', { type: 'button', class: 'btn btn-small', disabled: s.state === 'running',
        onClick: () => act('POST', 'api/schedules/' + id + '/run', 'The schedule runs now.') }, 'Run now'),
      h('button', { type: 'button', class: 'btn btn-small', onClick: () => editDialog(app, s) }, 'Change…'),
      h('button', { type: 'button', class: 'btn btn-small btn-quiet', onClick: async () => {
        if (await app.confirmDialog('Delete this schedule?', text(s.describe) + ' stops. Files it saved stay in the folder.', 'Delete')) {
          await act('DELETE', 'api/schedules/' + id, 'The schedule is deleted.');
        }
      } }, 'Delete')));
}

function renderPage(app, root) {
  const { h } = app;
  const draw = () => {
    const list = latest && Array.isArray(latest.schedules) ? latest.schedules : [];
    const connected = latest && Array.isArray(latest.connected) ? latest.connected : [];
    const add = h('button', { type: 'button', class: 'btn btn-primary', disabled: !connected.length, onClick: () => editDialog(app, null) },
      app.icon('calendar', 18), 'New schedule');
    root.replaceChildren(h('div', { class: 'page pro-page' },
      h('header', { class: 'page-head' },
        h('div', { class: 'page-head-text' }, h('div', { class: 'eyebrow' }, 'Scans'), h('h1', {}, 'Schedules'),
          h('p', { class: 'lede' }, 'Scans that run on their own while Glimmerfold Pro runs. Each one rescans the connected vCenters, keeps the scan in History and saves the files you choose.')),
        h('div', { class: 'pro-head-actions' }, add)),
      connected.length ? null : h('p', { class: 'notice' }, 'Connect to a vCenter to add a schedule: it rescans the vCenters connected when you add it.'),
      !latest ? h('p', { class: 'loading' }, h('span', { class: 'spinner', 'aria-hidden': 'true' }), 'Reading the schedules…')
        : list.length ? h('ul', { class: 'pro-schedules', 'aria-label': 'Schedules' }, list.map((s) => scheduleCard(app, s)))
          : h('p', { class: 'empty' }, 'No schedules yet.')));
  };
  pageRedraw = draw;
  draw();
  load(app).catch((err) => app.handleError(err));
  const tick = setInterval(() => { load(app).catch(() => {}); }, 4000);
  return () => {
    clearInterval(tick);
    if (pageRedraw === draw) pageRedraw = null;
  };
}

register({
  name: 'schedules',
  groups: [GROUP],
  actions: (app) => {
    watch(app);
    return [{ key: 'schedules', place: 'more', icon: 'calendar', label: 'Schedules…', sub: 'Scans that run on their own',
      run: () => { location.hash = pageHash(app); } }];
  },
  pages: {
    [PAGE]: { label: 'Schedules', tab: 'schedules', group: GROUP, render: (app, root) => renderPage(app, root) },
  },
});
