// Several vCenters in one report: "Add vCenter…" signs in to one more server
// (with the same certificate check as the first) and scans it beside the
// others; the vCenters page lists every server with its state, and rescans
// or removes one; the refresh button rescans them all side by side; the
// overview starts with a tile per vCenter. While a live report is shown the
// servers' states are read every few seconds, and when the report the
// program shows is newer than this tab's (a server finished its scan), the
// report is read again and the page the user is on shown again.
import { register } from '../plugins.js';
import { GROUP } from './compare.js';
import { showTrust } from '../connect.js';

const PAGE = 'vcenters';
const POLL_BUSY_MS = 1500;
const POLL_IDLE_MS = 8000;
const FINGERPRINT_RE = /^[0-9A-F]{2}(:[0-9A-F]{2}){31}$/;

let latest = null; // the last answer of GET api/vcenters
let timer = 0;
let polling = false;
let refreshing = false; // a rescan of every server is under way: its end reloads
let pageRedraw = null; // redraws the vCenters page while it is shown
const announced = new Set(); // ids of servers added in this tab whose first scan has not ended

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const scanning = (s) => s.state === 'queued' || s.state === 'scanning' || s.state === 'listing';

function listOf(app) {
  const v = latest ? latest.vcenters : app.info && app.info.ext && app.info.ext.vcenters;
  return v && Array.isArray(v.servers) ? v.servers : [];
}
function maxOf(app) {
  const v = latest ? latest.vcenters : app.info && app.info.ext && app.info.ext.vcenters;
  return v && Number.isInteger(v.max) ? v.max : 10;
}
const added = (app) => listOf(app).filter((s) => !s.live);
const text = (v) => (typeof v === 'string' ? v : '');
const count = (n, one, many) => (Number.isFinite(n) ? n.toLocaleString() + ' ' + (n === 1 ? one : many) : '');
function when(iso) {
  const d = new Date(text(iso));
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString([], { dateStyle: 'medium', timeStyle: 'short' });
}
function pageHash(app) {
  return app.href({ page: 'x', id: PAGE });
}

// ---------------------------------------------------------------- the watch

function watch(app) {
  if (timer || !app.info || !app.info.live) return;
  const tick = async () => {
    timer = 0;
    if (!app.info || !app.info.live) return;
    await poll(app);
    const busy = listOf(app).some(scanning);
    timer = setTimeout(tick, busy ? POLL_BUSY_MS : POLL_IDLE_MS);
  };
  timer = setTimeout(tick, POLL_BUSY_MS);
}

async function poll(app) {
  if (polling) return;
  polling = true;
  try {
    latest = await app.call('GET', 'api/vcenters');
    if (pageRedraw) pageRedraw();
    tellEnded(app);
    const shown = app.info && app.info.ext ? app.info.ext.report : undefined;
    // The client's own overlays and dialogs finish first; the next poll sees it again.
    const inUse = refreshing || document.querySelector('dialog[open], .busy');
    if (!inUse && typeof latest.report === 'number' && latest.report !== shown && latest.report !== 0) await reloadHere(app);
  } catch {
    // The next poll tries again; a signed-out tab is handled by the client's own requests.
  } finally {
    polling = false;
  }
}

// The end of an added server's first scan replaces the toast that said it started.
function tellEnded(app) {
  for (const s of latest && latest.vcenters && Array.isArray(latest.vcenters.servers) ? latest.vcenters.servers : []) {
    const id = text(s.id);
    if (!announced.has(id) || scanning(s)) continue;
    announced.delete(id);
    if (s.state === 'scanned') app.toast(text(s.server) + ' is in the report.');
    else if (s.state === 'failed') {
      app.toast(text(s.server) + (pageRedraw ? ' could not be scanned.' : ' could not be scanned: the vCenters page says why.'));
    }
  }
}

// Reads the report again and shows the page the user is on when it arrives
// (they may have moved on while it was read).
async function reloadHere(app) {
  await app.reload({ keepRoute: true });
}

// ---------------------------------------------------------------- rescans

// Follows the live connection's refresh to its end.
async function followRefresh(app) {
  let answer = await app.call('POST', 'api/refresh');
  while (answer && answer.scanning === true) {
    await sleep(1000);
    answer = await app.call('GET', 'api/scan?id=' + encodeURIComponent(text(answer.id)));
  }
  return answer;
}

// Starts scans of the servers with these ids (all for none); the live
// connection among them is refreshed, and waited for, here.
async function rescan(app, ids) {
  const r = await app.call('POST', 'api/vcenters/rescan', { ids });
  if (r && r.refresh) await followRefresh(app);
  return r && r.refresh;
}

async function rescanWithOverlay(app, ids, message) {
  refreshing = true;
  try {
    const waited = await app.busy(message, () => rescan(app, ids), () => { app.call('POST', 'api/scan/cancel').catch(() => {}); });
    if (waited) await reloadHere(app);
    else await poll(app);
  } catch (err) {
    app.handleError(err);
    await poll(app);
  } finally {
    refreshing = false;
  }
  watch(app);
}

// ---------------------------------------------------------------- Add vCenter…

function addDialog(app) {
  const { h } = app;
  if (!app.info || !app.info.live) {
    app.toast('Add vCenter adds to a live scan: connect to a vCenter first, then add the others.');
    return;
  }
  const list = listOf(app);
  if (list.length >= maxOf(app)) {
    app.toast('This report has ' + maxOf(app) + ' vCenters already, as many as one report holds.');
    return;
  }
  const recent = app.info.prefs && Array.isArray(app.info.prefs.recent) ? app.info.prefs.recent : [];
  const inReport = new Set(list.map((s) => text(s.server).toLowerCase()));
  const offer = recent.find((r) => !inReport.has(text(r.server).toLowerCase()));
  const server = h('input', { id: 'av-server', name: 'server', required: true, maxlength: 260, placeholder: 'vcenter2.example.com',
    autocomplete: 'off', spellcheck: 'false', inputmode: 'url' });
  const user = h('input', { id: 'av-user', name: 'username', required: true, maxlength: 256,
    placeholder: 'administrator@vsphere.local', autocomplete: 'username', spellcheck: 'false' });
  const pass = h('input', { id: 'av-pass', name: 'password', type: 'password', autocomplete: 'current-password' });
  if (offer) {
    server.value = text(offer.server);
    user.value = text(offer.username);
  } else if (list[0]) {
    user.value = text(list[0].username);
  }
  const trust = h('div', { class: 'trust-slot' });
  const problem = h('p', { class: 'alert', role: 'alert', hidden: true });
  const submit = h('button', { type: 'submit', class: 'btn btn-primary' }, 'Add and scan');
  const cancel = h('button', { type: 'button', class: 'btn', onClick: () => dialog.close() }, 'Cancel');
  let working = false;

  async function send(fingerprint) {
    if (working) return;
    working = true;
    submit.disabled = true;
    submit.textContent = 'Signing in…';
    problem.hidden = true;
    trust.replaceChildren();
    const creds = { server: server.value.trim(), username: user.value.trim(), password: pass.value, fingerprint: fingerprint || '' };
    try {
      const made = await app.call('POST', 'api/vcenters', creds);
      if (made && typeof made.id === 'string') announced.add(made.id);
      pass.value = '';
      dialog.close();
      app.toast('Scanning ' + creds.server + ' beside the others. Its rows join the report when it is done.');
      await poll(app);
      watch(app);
      if (location.hash !== pageHash(app)) location.hash = pageHash(app);
    } catch (err) {
      const cert = err && err.certificate;
      if (cert && typeof cert === 'object' && FINGERPRINT_RE.test(text(cert.fingerprint))) {
        showTrust(trust, cert, err.message, creds.server, () => { send(cert.fingerprint); });
      } else if (err && err.status === 401) {
        dialog.close();
        app.handleError(err);
      } else {
        problem.textContent = err && err.message ? err.message : 'The vCenter could not be added.';
        problem.hidden = false;
      }
    } finally {
      working = false;
      submit.disabled = false;
      submit.textContent = 'Add and scan';
    }
  }

  const form = h('form', { class: 'form', onSubmit: (e) => { e.preventDefault(); send(''); } },
    h('label', { for: 'av-server' }, 'Server'), server,
    h('label', { for: 'av-user' }, 'Username'), user,
    h('label', { for: 'av-pass' }, 'Password'), pass,
    problem,
    h('div', { class: 'dialog-actions' }, cancel, submit));
  const dialog = h('dialog', { class: 'dialog pro-form-dialog', 'aria-labelledby': 'av-title' },
    h('div', { class: 'dialog-icon' }, app.icon('server', 22)),
    h('h2', { id: 'av-title' }, 'Add a vCenter'),
    h('p', { class: 'muted' }, 'It is scanned beside the ' + (list.length === 1 ? 'one' : list.length) + ' in this report (up to ' +
      maxOf(app) + ' in all), read-only like the first. The password stays in memory until Glimmerfold quits.'),
    trust, form);
  dialog.addEventListener('keydown', (e) => { if (e.key === 'Escape') e.stopPropagation(); });
  dialog.addEventListener('close', () => dialog.remove());
  document.body.appendChild(dialog);
  dialog.showModal();
  (offer ? pass : server).focus();
}

// ---------------------------------------------------------------- what each server shows

function stateOf(app, s) {
  switch (s.state) {
    case 'queued':
      return { tone: 'muted', label: 'Waiting', detail: 'Waits for a free scan slot.' };
    case 'scanning': {
      const step = Number.isInteger(s.step) ? s.step : 0;
      const steps = Number.isInteger(s.steps) ? s.steps : 9;
      const detail = step > 0 ? 'Step ' + Math.min(step + 1, steps) + ' of ' + steps + ' (after ' + text(s.stepName) + ')'
        : 'Signing in and reading the inventory';
      return { tone: 'muted', label: 'Scanning', detail, busy: true, part: steps ? step / steps : 0 };
    }
    case 'listing': {
      const done = Number.isInteger(s.listed) ? s.listed : 0;
      const all = Number.isInteger(s.toList) ? s.toList : 0;
      return { tone: 'ok', label: 'Listing files', detail: all ? done + ' of ' + all + ' datastores listed' : 'Listing datastore files',
        busy: true, part: all ? done / all : 0 };
    }
    case 'failed':
      return { tone: 'crit', label: 'Failed', detail: text(s.error) || 'The scan failed.' };
    default:
      return { tone: 'ok', label: 'Scanned', detail: when(s.scannedAt) };
  }
}

function figures(s) {
  const parts = [count(s.vms, 'VM', 'VMs'), count(s.hosts, 'host', 'hosts'), count(s.datastores, 'datastore', 'datastores')].filter(Boolean);
  return parts.join(' · ');
}

function findingsLine(app, s) {
  if (!Number.isFinite(s.critical) && !Number.isFinite(s.warnings)) return null;
  const { h } = app;
  return h('span', { class: 'pro-tile-findings' },
    s.critical ? app.pill(count(s.critical, 'critical', 'critical'), 'crit') : null,
    s.warnings ? app.pill(count(s.warnings, 'warning', 'warnings'), 'warn') : null,
    !s.critical && !s.warnings ? app.pill('No findings', 'ok') : null);
}

function meter(app, part) {
  const bar = app.h('span', { class: 'pro-meter-fill' });
  bar.style.setProperty('width', Math.round(Math.max(0.04, Math.min(1, part)) * 100) + '%');
  return app.h('span', { class: 'pro-meter', 'aria-hidden': 'true' }, bar);
}

// ---------------------------------------------------------------- overview tiles

function tiles(app) {
  const list = listOf(app);
  if (list.length < 2) return null;
  watch(app);
  const { h } = app;
  return h('section', { class: 'pro-tiles', 'aria-label': 'vCenters' }, list.map((s) => {
    const st = stateOf(app, s);
    return h('a', { class: 'pro-tile', href: pageHash(app), 'data-state': text(s.state) },
      h('span', { class: 'pro-tile-head' }, app.icon('server', 17), h('span', { class: 'pro-tile-name' }, text(s.server))),
      h('span', { class: 'pro-tile-line' }, app.pill(st.label, st.tone),
        h('span', { class: s.state === 'failed' ? 'pro-tile-figures tone-text-crit' : 'pro-tile-figures' },
          s.state === 'failed' || st.busy ? st.detail : figures(s))),
      st.busy ? meter(app, st.part) : findingsLine(app, s));
  }));
}

// ---------------------------------------------------------------- the vCenters page

function renderPage(app, root) {
  const { h } = app;
  // Each server's entry is drawn again only when what it shows changed, so
  // that a button the user is about to press stays where it is.
  const drawn = new Map(); // id → { node, parts: [name, state, actions], sigs }
  let headSig = '';
  const list = h('ul', { class: 'pro-vcs', 'aria-label': 'vCenters in this report' });
  const head = h('div');
  const empty = h('p', { class: 'empty' }, 'No vCenter is connected.');
  root.replaceChildren(h('div', { class: 'page pro-page' }, head, list, empty));
  const draw = () => {
    const servers = listOf(app);
    const live = !!(app.info && app.info.live);
    const sig = JSON.stringify([servers.length, live, maxOf(app)]);
    if (sig !== headSig) {
      headSig = sig;
      const addBtn = h('button', { type: 'button', class: 'btn btn-primary', disabled: !live || servers.length >= maxOf(app),
        onClick: () => addDialog(app) }, app.icon('server', 18), 'Add vCenter…');
      const allBtn = h('button', { type: 'button', class: 'btn', disabled: !live || servers.length === 0,
        onClick: () => rescanWithOverlay(app, [], 'Rescanning ' + listOf(app).length +
          (listOf(app).length === 1 ? ' vCenter…' : ' vCenters side by side…')) },
      app.icon('refresh', 18), 'Rescan all');
      head.replaceChildren(
        h('header', { class: 'page-head' },
          h('div', { class: 'page-head-text' }, h('div', { class: 'eyebrow' }, 'Scans'), h('h1', {}, 'vCenters'),
            h('p', { class: 'lede' }, 'The servers in this report, ' + servers.length + ' of at most ' + maxOf(app) +
              '. Each one is scanned on its own, a few at a time; a server that fails keeps its error here while the others stay in the report.')),
          h('div', { class: 'pro-head-actions' }, allBtn, addBtn)),
        ...(live ? [] : [h('p', { class: 'notice' }, 'This report is not a live scan: connect to a vCenter to add others to it.')]));
    }
    empty.hidden = servers.length > 0;
    const ids = new Set(servers.map((s) => text(s.id)));
    for (const [id, d] of drawn) {
      if (!ids.has(id)) {
        d.node.remove();
        drawn.delete(id);
      }
    }
    let before = null;
    for (const s of servers) {
      const id = text(s.id);
      let d = drawn.get(id);
      if (!d) {
        d = { node: h('li', { class: 'pro-vc card' }), parts: [null, null, null], sigs: ['', '', ''] };
        drawn.set(id, d);
      }
      d.node.dataset.state = text(s.state);
      // Each part of the entry is drawn again only when what it shows
      // changed: a scan's progress redraws its state, not the buttons.
      const st = stateOf(app, s);
      const sigs = [JSON.stringify([s.server, s.username, s.live]), JSON.stringify([s, live]),
        JSON.stringify([s.id, s.server, s.live, live, st.busy])];
      sigs.forEach((partSig, k) => {
        if (partSig === d.sigs[k]) return;
        const part = [serverName, serverState, serverActions][k](app, s, live, st);
        const focused = d.parts[k] && d.parts[k].contains(document.activeElement) ? document.activeElement.getAttribute('aria-label') : null;
        if (d.parts[k]) d.parts[k].replaceWith(part);
        else d.node.appendChild(part);
        d.parts[k] = part;
        d.sigs[k] = partSig;
        if (focused) {
          const again = [...part.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === focused);
          if (again) again.focus({ preventScroll: true });
        }
      });
      const at = before ? before.nextSibling : list.firstChild;
      if (at !== d.node) list.insertBefore(d.node, at);
      before = d.node;
    }
  };
  pageRedraw = draw;
  draw();
  poll(app).then(() => watch(app));
  return () => { if (pageRedraw === draw) pageRedraw = null; };
}

function serverName(app, s) {
  const { h } = app;
  return h('div', { class: 'pro-vc-main' },
    h('div', { class: 'pro-vc-name' }, app.icon('server', 18), h('span', { class: 'pro-vc-text' }, text(s.server)),
      s.live ? h('span', { class: 'pro-badge', title: 'The connection the report was opened with; Disconnect closes it and every other' }, 'live connection') : null),
    h('div', { class: 'pro-vc-meta' }, text(s.username)));
}

function serverState(app, s, live, st) {
  const { h } = app;
  return h('div', { class: 'pro-vc-state' },
    h('div', { class: 'pro-state-line' }, st.busy ? h('span', { class: 'spinner', 'aria-hidden': 'true' }) : null, app.pill(st.label, st.tone),
      h('span', { class: st.tone === 'crit' ? 'pro-state-detail tone-text-crit' : 'pro-state-detail' }, st.detail)),
    st.busy ? meter(app, st.part) : null,
    s.state === 'failed' ? null : h('div', { class: 'pro-vc-figures' }, figures(s), ' ', findingsLine(app, s)));
}

function serverActions(app, s, live, st) {
  const { h } = app;
  const name = text(s.server);
  const rescanOne = h('button', { type: 'button', class: 'btn btn-small', disabled: !live || (st.busy && !s.live),
    'aria-label': 'Rescan ' + name,
    onClick: () => (s.live ? rescanWithOverlay(app, ['live'], 'Rescanning ' + name + '…')
      : rescan(app, [text(s.id)]).then(() => poll(app)).then(() => watch(app)).catch((err) => app.handleError(err))) },
  app.icon('refresh', 16), 'Rescan');
  const remove = s.live ? null : h('button', { type: 'button', class: 'btn btn-small btn-quiet', 'aria-label': 'Remove ' + name,
    onClick: async () => {
      const sure = await app.confirmDialog('Remove ' + name + '?', 'Its rows leave the report, and Glimmerfold signs out of it. Add it again any time.', 'Remove');
      if (!sure) return;
      try {
        await app.call('DELETE', 'api/vcenters/' + encodeURIComponent(text(s.id)));
        await reloadHere(app);
      } catch (err) {
        app.handleError(err);
      }
    } }, 'Remove');
  return h('div', { class: 'pro-vc-actions' }, rescanOne, remove);
}

register({
  name: 'vcenters',
  groups: [GROUP],
  actions: (app) => {
    watch(app);
    return [{
      key: 'vcenters', place: 'more', icon: 'server', label: 'Add vCenter…',
      sub: listOf(app).length > 1 ? listOf(app).length + ' of ' + maxOf(app) + ' in this report' : 'Up to ' + maxOf(app) + ' in one report',
      run: () => addDialog(app),
    }];
  },
  overviewTop: (app) => tiles(app),
  // With other servers in the report the refresh button rescans them all.
  refresh: (app) => {
    const others = added(app).length;
    if (!others) return null;
    return { message: 'Rescanning ' + (others + 1) + ' vCenters side by side…', run: () => rescan(app, []) };
  },
  pages: {
    [PAGE]: { label: 'vCenters', tab: 'vcenters', group: GROUP, render: (app, root) => renderPage(app, root) },
  },
});
