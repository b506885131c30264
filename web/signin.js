// Start-up and the screens around a session: the locked screen, network
// sign-in, the start-failed and stopped screens; the shared error handler,
// the heartbeat, signing out and quitting.
import * as api from './api.js';
import { AuthError } from './api.js';
import { h } from './dom.js';
import { session, setTitle } from './state.js';
import { str } from './ui.js';
import { toast, confirmDialog } from './dialogs.js';
import { applyTheme, normTheme } from './prefs.js';
import { screen, brandBlock } from './shell.js';

const HEARTBEAT_MS = 30000;
const SCRIPT_RE = /^\/ext\/[\w./-]+\.js$/;

let heartbeat = 0;

function signOutLocally(shell) {
  clearInterval(heartbeat);
  heartbeat = 0;
  shell.leaveReport();
  session.signedIn = false;
}

function startHeartbeat(shell) {
  clearInterval(heartbeat);
  heartbeat = setInterval(() => {
    api.ping().catch((err) => {
      if (err instanceof AuthError) handleError(shell, err);
    });
  }, HEARTBEAT_MS);
}

async function loadEditionScripts(info) {
  const scripts = info && info.edition && Array.isArray(info.edition.scripts) ? info.edition.scripts : [];
  const name = (info && info.edition && str(info.edition.name)) || session.edition;
  await Promise.all(scripts.map(async (path) => {
    if (typeof path !== 'string' || !SCRIPT_RE.test(path) || path.includes('..')) return;
    try {
      await import(new URL(path.slice(1), document.baseURI).href);
    } catch (err) {
      toast('Could not load part of Glimmerfold ' + name + ': ' + (err && err.message ? err.message : String(err)));
    }
  }));
}

// passBack: a failure goes to the caller (the sign-in form shows it itself).
export async function start(shell, passBack = false) {
  try {
    const auth = await api.authInfo();
    session.mode = auth.mode;
    setTitle(auth.edition);
    const ok = await api.initToken(session.mode === 'login');
    if (!ok) {
      if (session.mode === 'login') {
        showSignIn(shell, api.droppedLink() ? 'Links do not sign you in to this server. Sign in with your own account.' : '',
          { info: true });
      } else {
        showLocked(shell, '');
      }
      return;
    }
    session.signedIn = true;
    startHeartbeat(shell);
    const info = await api.state();
    session.info = info;
    if (info.prefs) applyTheme(normTheme(info.prefs.theme));
    if (info.edition && typeof info.edition.name === 'string') setTitle(info.edition.name);
    await loadEditionScripts(info);
    if (info.loaded) await shell.openReport(true);
    else shell.showConnect();
  } catch (err) {
    if (passBack) throw err;
    if (err instanceof AuthError) handleError(shell, err);
    else showStartFailed(shell, err);
  }
}

export function handleError(shell, err) {
  if (err instanceof AuthError) {
    signOutLocally(shell);
    // The same person most likely signs in again: their name is kept.
    const user = session.info && typeof session.info.user === 'string' ? session.info.user : '';
    if (session.mode === 'login') showSignIn(shell, 'Your session has ended. Sign in again.', { user });
    else showLocked(shell, err.message);
    return;
  }
  console.error(err);
  toast(err && err.message ? err.message : String(err));
}

function showLocked(shell, reason) {
  signOutLocally(shell);
  screen(shell, brandBlock(),
    h('h1', {}, 'Open Glimmerfold from its terminal link'),
    h('p', {}, 'For your safety this page only works when opened with the private link Glimmerfold printed when it started.'),
    h('p', {}, 'Copy that link from the terminal window into this browser, or restart Glimmerfold to open it automatically.'),
    reason && reason !== 'signed out' ? h('p', { class: 'alert', role: 'alert' }, reason) : null);
}

// message: why the screen shows; with info, news rather than a fault (a
// sign-out the user asked for), shown in the neutral colours.
function showSignIn(shell, message, { info = false, user: name = '' } = {}) {
  signOutLocally(shell);
  const alert = h('p', { class: info ? 'alert alert-info' : 'alert', role: 'alert', hidden: !message }, message || '');
  const user = h('input', { id: 'login-user', name: 'username', autocomplete: 'username', required: true, maxlength: 256, spellcheck: 'false' });
  const pass = h('input', { id: 'login-pass', name: 'password', type: 'password', autocomplete: 'current-password', required: true, maxlength: 1024 });
  const submit = h('button', { type: 'submit', class: 'btn btn-primary' }, 'Sign in');
  const form = h('form', { class: 'form', onSubmit: async (e) => {
    e.preventDefault();
    submit.disabled = true;
    try {
      const password = pass.value;
      pass.value = '';
      await api.login(user.value.trim(), password);
      await start(shell, true);
    } catch (err) {
      pass.value = '';
      alert.classList.remove('alert-info');
      alert.textContent = err && err.message ? err.message : String(err);
      alert.hidden = false;
      submit.disabled = false;
      pass.focus();
    }
  } },
  alert,
  h('label', { for: 'login-user' }, 'Username'), user,
  h('label', { for: 'login-pass' }, 'Password'), pass,
  h('div', { class: 'form-actions' }, submit));
  screen(shell, brandBlock(), h('h1', {}, 'Sign in'), h('p', {}, 'This Glimmerfold runs on a server. Sign in with your account on it.'), form);
  user.value = name;
  (name ? pass : user).focus();
}

function showStartFailed(shell, err) {
  signOutLocally(shell);
  const retry = h('button', { type: 'button', class: 'btn btn-primary', onClick: () => start(shell) }, 'Retry');
  screen(shell, brandBlock(),
    h('h1', {}, 'Glimmerfold could not start'),
    h('p', { class: 'alert', role: 'alert' }, err && err.message ? err.message : String(err)),
    h('p', {}, 'Check that Glimmerfold is still running, then try again.'),
    h('div', { class: 'form-actions' }, retry));
  retry.focus();
}

function showStopped(shell) {
  signOutLocally(shell);
  screen(shell, brandBlock(), h('h1', {}, 'Glimmerfold has stopped'), h('p', {}, 'You can close this tab. Start Glimmerfold again to scan more.'));
}

export async function signOut(shell) {
  try { await api.logout(); } catch { /* the token is forgotten anyway */ }
  showSignIn(shell, 'You have signed out.', { info: true });
}

export async function quit(shell) {
  const sure = await confirmDialog('Quit Glimmerfold?', 'Anything not exported or saved with “Save scan” will be gone.', 'Quit');
  if (!sure) return;
  try {
    await api.quit();
  } catch (err) {
    if (err instanceof AuthError) { handleError(shell, err); return; }
    if (err && err.status) { handleError(shell, err); return; }
    // a failed connection means the program has already stopped
  }
  showStopped(shell);
}
