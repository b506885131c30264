// The connect screen: server, username and password, the certificate trust
// panel, a saved scan file, the demo, and the recent connections.
import * as api from './api.js';
import { h, mount, icon } from './dom.js';
import { session, isNetwork } from './state.js';
import { str, pill } from './ui.js';
import { busy, toast, closeMenu } from './dialogs.js';
import { getRecent, rememberConnection } from './prefs.js';
import { root, brandBlock, footer } from './shell.js';
import { pluginCall } from './plugins.js';

export const MAX_SCAN_FILE = 2 * 1024 * 1024 * 1024;
const FINGERPRINT_RE = /^[0-9A-F]{2}(:[0-9A-F]{2}){31}$/;

let connecting = false;

export function showConnect(shell) {
  const { app } = shell;
  shell.leaveReport();
  closeMenu(false);
  const recent = getRecent();
  const server = h('input', { id: 'cx-server', name: 'server', required: true, maxlength: 260, placeholder: 'vcenter.example.com',
    autocomplete: 'off', spellcheck: 'false', inputmode: 'url' });
  const user = h('input', { id: 'cx-user', name: 'username', required: true, maxlength: 256,
    placeholder: 'administrator@vsphere.local', autocomplete: 'username', spellcheck: 'false' });
  const pass = h('input', { id: 'cx-pass', name: 'password', type: 'password', autocomplete: 'current-password' });
  const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-wide' }, 'Connect and scan');
  const trust = h('div', { class: 'trust-slot' });
  const problem = h('div', { class: 'connect-problem' });
  if (recent.length) {
    server.value = recent[0].server;
    user.value = recent[0].username;
  }

  async function run(fingerprint) {
    if (connecting) return;
    const creds = { server: server.value.trim(), username: user.value.trim(), password: pass.value, fingerprint: fingerprint || '' };
    connecting = true;
    submit.disabled = true;
    mount(trust);
    mount(problem);
    let cancelled = false;
    try {
      await busy('Connecting to ' + creds.server + ' and scanning. Large environments can take a few minutes…',
        () => api.connect(creds), () => { cancelled = true; api.cancelScan().catch(() => {}); });
      pass.value = '';
      await rememberConnection(creds.server, creds.username, app.handleError);
      session.info = await api.state();
      await shell.openReport(false);
    } catch (err) {
      const cert = err && err.certificate;
      if (cert && typeof cert === 'object' && typeof cert.fingerprint === 'string' && FINGERPRINT_RE.test(cert.fingerprint)) {
        showTrust(trust, cert, err.message, creds.server, () => { run(cert.fingerprint); });
      } else if (cancelled || err instanceof api.AuthError || !(err && err.status)) {
        app.handleError(err);
      } else {
        showProblem(problem, creds.server, err);
      }
    } finally {
      connecting = false;
      submit.disabled = false;
    }
  }

  const form = h('form', { class: 'form', onSubmit: (e) => { e.preventDefault(); run(''); } },
    h('label', { for: 'cx-server' }, 'Server'), server,
    h('label', { for: 'cx-user' }, 'Username'), user,
    h('label', { for: 'cx-pass' }, 'Password'), pass,
    problem,
    h('div', { class: 'form-actions' }, submit));

  const file = h('input', { id: 'cx-file', type: 'file', accept: '.json,application/json', class: 'file-input',
    onChange: () => { const f = file.files && file.files[0]; file.value = ''; if (f) openScanFile(shell, f); } });
  const fileLabel = h('label', { for: 'cx-file', class: 'btn btn-wide file-label' }, icon('upload', 18), 'Open a saved scan (.json)');
  const demoBtn = h('button', { type: 'button', class: 'btn btn-wide', onClick: () => loadDemo(shell) }, icon('report', 18), 'Explore with demo data');

  const recentBlock = recent.length
    ? h('section', { class: 'recent', 'aria-label': 'Recent' }, h('h2', {}, 'Recent'),
      h('ul', {}, recent.map((r) => h('li', {}, h('button', { type: 'button', class: 'recent-item', onClick: () => {
        server.value = r.server;
        user.value = r.username;
        pass.value = '';
        pass.focus();
      } }, icon('server', 16), h('span', { class: 'recent-server' }, r.server), h('span', { class: 'recent-user' }, r.username))))),
      h('p', { class: 'muted small' }, 'Passwords are never stored.'))
    : null;

  mount(root, h('div', { class: 'screen' },
    h('main', { class: 'screen-main' },
      h('div', { class: 'card screen-card connect' },
        brandBlock(),
        h('h1', {}, 'Connect to vCenter or ESXi'),
        h('p', { class: 'lede' }, 'Read-only. Glimmerfold collects inventory and never changes your environment.'),
        trust, form,
        h('div', { class: 'divider' }, h('span', {}, 'or')),
        h('div', { class: 'alt-actions' }, fileLabel, file, pluginCall('connect', app), demoBtn),
        recentBlock)),
    footer(shell)));
  (recent.length ? pass : server).focus();
}

// The server's words for a failed connection, and what they most likely
// mean for the person at the form.
const PROBLEMS = [
  { re: /couldn.t connect|connection refused|failed to connect/i,
    text: 'Nothing answered at that address. Check the server name and port, and that vCenter is running.' },
  { re: /could not find that server|resolve|name or service not known/i, text: 'That server name is not known here. Check its spelling.' },
  { re: /timed? ?out|timeout/i, text: 'The server did not answer in time. Check the address and the network between here and vCenter.' },
  { re: /ssl|tls|handshake/i, text: 'Something answered, but not as a vCenter or ESXi over HTTPS. Check the address and port.' },
  { re: /incorrect user|login|password|credentials|not authenticated/i, text: 'vCenter refused that username or password.' },
];

function showProblem(slot, server, err) {
  const detail = err && err.message ? String(err.message) : String(err);
  const known = PROBLEMS.find((p) => p.re.test(detail));
  mount(slot, h('div', { class: 'alert', role: 'alert' },
    h('p', { class: 'alert-title' }, 'Could not connect to ' + server + '.'),
    known ? h('p', {}, known.text) : null,
    h('p', { class: 'alert-detail' }, known ? 'The server said: ' + detail : detail)));
}

// The certificate check of a connection (also an edition's, for more servers).
export function showTrust(slot, cert, message, server, onTrust) {
  const changed = cert.changed === true;
  const expires = [str(cert.notAfter)];
  if (cert.expired === true) expires.push(' ', pill('(expired)', 'warn'));
  const cancel = h('button', { type: 'button', class: 'btn', onClick: () => mount(slot) }, 'Cancel');
  const trustBtn = h('button', { type: 'button', class: changed ? 'btn btn-danger' : 'btn btn-primary', onClick: () => { mount(slot); onTrust(); } },
    changed ? 'Replace trusted certificate' : 'Trust and connect');
  const row = (k, v, cls) => [h('dt', {}, k), h('dd', { class: cls || null }, v)];
  mount(slot, h('section', { class: 'trust' + (changed ? ' trust-changed' : ''), role: 'alert', 'data-changed': changed ? 'true' : null },
    h('h2', {}, changed ? 'The certificate has changed' : 'Check this certificate'),
    h('p', {}, str(message)),
    h('dl', { class: 'kv' },
      row('SHA-256 fingerprint', str(cert.fingerprint), 'mono fingerprint'),
      row('Subject', str(cert.subject)),
      row('Issuer', str(cert.issuer)),
      row('Expires', expires)),
    h('p', { class: 'small' }, 'Compare the fingerprint with the one your vCenter shows. Trusting pins this exact certificate for ' + server +
      (isNetwork() ? ', for this connection only.' : '. Glimmerfold remembers it, and any other certificate is refused.')),
    h('div', { class: 'form-actions' }, trustBtn, cancel)));
  (changed ? cancel : trustBtn).focus();
}

// The scan file or demo is loaded, then the report opens.
async function loadAndOpen(shell, message, load) {
  try {
    await busy(message, async () => {
      await load();
      session.info = await api.state();
      await shell.openReport(false);
    });
  } catch (err) {
    shell.app.handleError(err);
  }
}

function openScanFile(shell, file) {
  if (file.size > MAX_SCAN_FILE) {
    toast('That file is larger than 2 GB.');
    return;
  }
  return loadAndOpen(shell, 'Opening ' + file.name + '…', () => api.importScan(file));
}

function loadDemo(shell) {
  return loadAndOpen(shell, 'Loading demo data…', () => api.demo());
}
