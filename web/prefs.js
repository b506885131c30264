// The two preferences: the theme and the recent connections. The program
// keeps them when it has a preferences store (the page then says
// data-prefs="server"); otherwise this browser's local storage does.
import * as api from './api.js';
import { session } from './state.js';

export const THEMES = ['system', 'light', 'dark'];
const RECENT_MAX = 5;

export function normTheme(t) {
  return THEMES.includes(t) ? t : 'system';
}

function localGet(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}

function localSet(key, value) {
  try { localStorage.setItem(key, value); } catch { /* storage blocked */ }
}

function keepsPrefs() {
  return document.documentElement.dataset.prefs === 'server' || !!(session.info && session.info.prefs);
}

export function currentTheme() {
  return normTheme(document.documentElement.dataset.theme || 'system');
}

export function applyTheme(theme) {
  const t = normTheme(theme);
  if (t === 'system') delete document.documentElement.dataset.theme;
  else document.documentElement.dataset.theme = t;
  for (const b of document.querySelectorAll('.theme-switch button')) {
    b.setAttribute('aria-pressed', String(b.dataset.value === t));
  }
}

// onError: what a failed save is handed to.
export async function chooseTheme(theme, onError) {
  applyTheme(theme);
  if (keepsPrefs()) {
    if (!session.signedIn) return; // before signing in the choice is for this page only
    try {
      const saved = await api.setPrefs({ theme });
      if (session.info && saved) session.info.prefs = saved;
    } catch (err) {
      onError(err);
    }
  } else {
    localSet('glimmerfold.theme', theme);
  }
}

export function initialTheme() {
  if (document.documentElement.dataset.prefs === 'server') return currentTheme();
  return normTheme(localGet('glimmerfold.theme'));
}

function cleanRecent(list) {
  const out = [];
  if (!Array.isArray(list)) return out;
  for (const e of list) {
    if (e && typeof e.server === 'string' && typeof e.username === 'string' && e.server && e.username) {
      if (!out.some((o) => o.server === e.server)) out.push({ server: e.server, username: e.username });
    }
    if (out.length === RECENT_MAX) break;
  }
  return out;
}

export function getRecent() {
  if (session.info && session.info.prefs) return cleanRecent(session.info.prefs.recent);
  try { return cleanRecent(JSON.parse(localGet('glimmerfold.recent') || '[]')); } catch { return []; }
}

export async function rememberConnection(server, username, onError) {
  const list = cleanRecent([{ server, username }, ...getRecent().filter((e) => e.server !== server)]);
  if (keepsPrefs() && session.info && session.info.prefs) {
    session.info.prefs.recent = list;
    try { await api.setPrefs({ recent: list }); } catch (err) { onError(err); }
  } else {
    localSet('glimmerfold.recent', JSON.stringify(list));
  }
}
