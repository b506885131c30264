// The live log page. The received entries stay in the tab while the user is
// on other pages, so the log is complete when they come back; polling runs
// only while the page is shown.
import * as api from './api.js';
import { h, mount } from './dom.js';
import { str, pill, pageHead, OWN_GROUP } from './ui.js';

const LOG_POLL_MS = 1500;
const LOG_KEEP = 5000;
const LOG_PAGE = 1000;
const LEVELS = ['DEBUG', 'INFO', 'WARN', 'ERROR'];
const LEVEL_TONE = new Map([['DEBUG', 'muted'], ['INFO', 'ok'], ['WARN', 'warn'], ['ERROR', 'crit']]);

const L = { entries: [], last: 0, level: 'INFO', paused: false, timer: 0, out: false, view: null, query: '' };

function stopPolling() {
  clearTimeout(L.timer);
  L.timer = 0;
  L.view = null;
}

function logTime(t) {
  const d = new Date(str(t));
  if (Number.isNaN(d.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

export function render(app, main) {
  L.query = '';
  if (app.mode === 'login' || (app.info && app.info.network)) {
    mount(main, h('div', { class: 'page' }, pageHead(OWN_GROUP, h('h1', {}, 'Live log'),
      'This server’s log is in its service log (journalctl / service.log) on the server, not in the browser.')));
    return null;
  }
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'local time';
  const levels = h('div', { class: 'seg-switch', role: 'group', 'aria-label': 'Lowest level shown' },
    LEVELS.map((lv) => h('button', { type: 'button', 'data-level': lv, 'aria-pressed': String(lv === L.level),
      onClick: () => {
        L.level = lv;
        for (const b of levels.querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.level === lv));
        drawRows();
      } }, lv[0] + lv.slice(1).toLowerCase())));
  const pause = h('button', { type: 'button', class: 'btn', onClick: () => {
    L.paused = !L.paused;
    pause.textContent = L.paused ? 'Resume' : 'Pause';
    if (!L.paused) poll(app);
  } }, L.paused ? 'Resume' : 'Pause');
  const list = h('ul', { class: 'log-list', 'aria-label': 'Log lines' });
  const empty = h('p', { class: 'empty' });
  L.view = { list, empty, rendered: [] };
  mount(main, h('div', { class: 'page log-page' },
    pageHead(OWN_GROUP, h('h1', {}, 'Live log'),
      'What Glimmerfold is doing right now, newest at the bottom. Debug detail, such as every request, shows when you lower the level to Debug. ' +
      'Times are in this browser’s time zone (' + zone + ').'),
    h('div', { class: 'log-tools' }, levels, pause),
    h('div', { class: 'log-box', role: 'log' }, list, empty)));
  drawRows();
  list.scrollTop = list.scrollHeight;
  if (!L.paused) poll(app);
  return {
    leave: stopPolling,
    filter(text) {
      L.query = text.trim().toLowerCase();
      drawRows();
    },
  };
}

function shown(e, level, q) {
  const lv = LEVELS.indexOf(str(e.level));
  if ((lv < 0 ? 0 : lv) < level) return false;
  return !q || (str(e.msg) + ' ' + str(e.attrs)).toLowerCase().includes(q);
}

function logRow(e) {
  const level = str(e.level);
  return h('li', { class: 'log-row' },
    h('span', { class: 'log-time mono' }, logTime(e.time)),
    h('span', { class: 'log-level' }, pill(level, LEVEL_TONE.get(level) || 'muted')),
    h('span', { class: 'log-msg' }, str(e.msg)),
    h('span', { class: 'log-attrs mono' }, str(e.attrs)));
}

function drawRows() {
  const v = L.view;
  if (!v) return;
  const level = LEVELS.indexOf(L.level);
  const frag = document.createDocumentFragment();
  v.rendered = [];
  for (const e of L.entries) {
    if (!shown(e, level, L.query)) continue;
    const node = logRow(e);
    v.rendered.push({ seq: e.seq, node });
    frag.appendChild(node);
  }
  v.list.replaceChildren(frag);
  drawEmpty();
}

function drawEmpty() {
  const v = L.view;
  v.empty.textContent = v.rendered.length ? '' : L.entries.length ? 'No log lines match.' : 'Waiting for log lines…';
  v.empty.hidden = v.rendered.length > 0;
}

function append(fresh) {
  L.entries.push(...fresh);
  if (L.entries.length > LOG_KEEP) L.entries.splice(0, L.entries.length - LOG_KEEP);
  const v = L.view;
  if (!v) return;
  const list = v.list;
  const atBottom = list.scrollHeight - list.scrollTop - list.clientHeight <= 40;
  const oldest = L.entries.length ? L.entries[0].seq : Infinity;
  let drop = 0;
  while (drop < v.rendered.length && v.rendered[drop].seq < oldest) v.rendered[drop++].node.remove();
  if (drop) v.rendered.splice(0, drop);
  const level = LEVELS.indexOf(L.level);
  const frag = document.createDocumentFragment();
  for (const e of fresh) {
    if (e.seq < oldest || !shown(e, level, L.query)) continue;
    const node = logRow(e);
    v.rendered.push({ seq: e.seq, node });
    frag.appendChild(node);
  }
  list.appendChild(frag);
  drawEmpty();
  if (atBottom) list.scrollTop = list.scrollHeight;
}

async function poll(app) {
  clearTimeout(L.timer);
  L.timer = 0;
  if (L.paused || L.out || !L.view) return;
  const view = L.view;
  L.out = true;
  let again = LOG_POLL_MS;
  try {
    const page = await api.logs(L.last);
    const entries = page && Array.isArray(page.entries) ? page.entries : [];
    if (page && typeof page.last === 'number' && page.last >= L.last) L.last = page.last;
    if (entries.length) append(entries);
    if (entries.length >= LOG_PAGE) again = 0;
  } catch (err) {
    L.out = false;
    if (L.view === view) stopPolling();
    app.handleError(err);
    return;
  }
  L.out = false;
  if (L.view === view && !L.paused) L.timer = setTimeout(() => poll(app), again);
}
