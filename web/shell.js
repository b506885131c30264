// The parts of every screen: the centred card of the start-up, sign-in and
// stop screens, the brand, and the footer with its theme switch.
//
// The shell's modules (start-up and sign-in, connect, frame, sidebar) reach
// one another only through `shell`, the object app.js wires together; the
// pages and the edition's modules get its public part, `shell.app`.
import { h, mount, icon } from './dom.js';
import { session, productName } from './state.js';
import { THEMES, currentTheme, chooseTheme } from './prefs.js';
import { closeMenu } from './dialogs.js';

export const root = document.getElementById('app');

export function screen(shell, ...children) {
  closeMenu(false);
  mount(root, h('div', { class: 'screen' },
    h('main', { class: 'screen-main' }, h('div', { class: 'card screen-card' }, children)), footer(shell)));
}

export function brandBlock() {
  return h('div', { class: 'brand brand-screen' }, icon('logo', 26), h('span', {}, productName()));
}

export function footer(shell) {
  const info = session.info;
  const version = info && info.version ? ' ' + info.version : '';
  const network = !!(info && info.network);
  let where;
  if (network && session.signedIn && info.user) {
    const others = Array.isArray(info.users) ? info.users.filter((u) => u !== info.user) : [];
    where = h('span', { title: 'Each user signed in has an open scan of their own, closed when their last session ends' },
      'Signed in as ' + info.user + (others.length ? ' · also signed in: ' + others.join(', ') : ''));
  } else {
    where = h('span', {}, (session.mode === 'login' ? 'Served at ' : 'Served locally at ') + location.origin);
  }
  let action = null;
  if (session.signedIn && (network || session.mode === 'login')) {
    action = h('button', { type: 'button', class: 'btn btn-quiet', onClick: () => shell.signOut() }, icon('exit', 16), 'Sign out');
  } else if (session.signedIn) {
    action = h('button', { type: 'button', class: 'btn btn-quiet', onClick: () => shell.quit() }, icon('power', 16), 'Quit');
  }
  const t = currentTheme();
  const themes = h('div', { class: 'theme-switch', role: 'group', 'aria-label': 'Theme' },
    THEMES.map((name) => h('button', {
      type: 'button', 'data-value': name, 'aria-pressed': String(name === t), onClick: () => chooseTheme(name, shell.app.handleError),
    }, name[0].toUpperCase() + name.slice(1))));
  return h('footer', { class: 'footer' },
    h('span', { class: 'foot-name' }, productName() + version), h('span', { class: 'foot-where' }, where),
    h('span', { class: 'foot-fill' }), action, themes);
}
