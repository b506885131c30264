// The view on screen as the other view-*.js modules see it: its state (made
// by newState), its counts of rows, the conditions it is narrowed by and the
// address that says what it shows.
import { str } from './ui.js';
import { ViewRows } from './viewdata.js';
import { routeHash } from './router.js';
import { nameColumn, refFor, resolveCondition, rulesCondition } from './drill.js';

export const ROW_PAGE = 500;
const ROW_PX = 33; // until a row is measured

// The view on screen (see drawView in view.js), or null.
export let cur = null;

export function setCurrent(c) {
  cur = c;
}

export function newState(app, meta, sum, generation) {
  const header = meta.header;
  const nameCol = nameColumn(meta.id, header, meta.lead);
  return {
    app, meta, sum, generation, id: meta.id, header, nameCol,
    numeric: meta.numeric, toned: meta.toned,
    refs: header.map((title, k) => refFor(title, meta.id, k === nameCol)),
    pinned: Math.min(nameCol + 1, 2),
    rows: new ViewRows(meta.id),
    loaded: meta.loaded, complete: meta.complete, expected: Number(sum.count) || 0,
    filterText: '', filter: '', sort: [], rules: [], where: [], cond: null, chips: [],
    selected: -1, limit: ROW_PAGE, matches: null, querying: false, querySeq: 0,
    cursor: -1, win: { a: 0, b: 0 }, rowH: ROW_PX, headH: 0, measured: false, tabbable: null,
    sizes: null, widths: null, manual: new Map(), els: null, left: false,
  };
}

export function totalRows(c) {
  return c.complete ? c.loaded : Math.max(c.expected, c.loaded);
}

export function matchingCount(c) {
  return c.matches ? c.matches.length : totalRows(c);
}

export function drawnCount(c) {
  return Math.min(c.limit, matchingCount(c));
}

export function posAt(c, j) {
  return c.matches ? c.matches[j] : j;
}

export function narrowed(c) {
  return !!(c.filter || c.cond);
}

export function headingOf(c, i) {
  const cells = c.rows.get(i);
  return cells && cells[c.nameCol] ? cells[c.nameCol][0] : null;
}

export function resolveConditions(c) {
  const parts = [];
  c.chips = [];
  if (c.rules.length) {
    const { cond, missing } = rulesCondition(c.rules, c.header);
    const titles = c.rules.map((id) => ruleTitle(c.app, id));
    if (cond) parts.push(cond);
    c.chips.push({ kind: 'rules', text: titles.join(' · '), failed: missing.length > 0 && missing.length === c.rules.length });
  }
  c.where.forEach((w, k) => {
    const resolved = resolveCondition(w, c.header);
    if (resolved) parts.push(resolved);
    c.chips.push({ kind: 'where', index: k, text: describeTerm(w), failed: !resolved });
  });
  c.cond = parts.length === 0 ? null : parts.length === 1 ? parts[0] : { all: parts };
}

function ruleTitle(app, id) {
  const rules = app.overview && Array.isArray(app.overview.rules) ? app.overview.rules : [];
  const r = rules.find((x) => x && x.id === id);
  return r && r.title ? str(r.title) : id;
}

const TONE_WORDS = new Map([['ok', 'OK'], ['warn', 'a warning'], ['crit', 'critical'], ['muted', 'info']]);

function describeTerm(w) {
  const vals = w.values || [];
  const quoted = vals.map((v) => '“' + v + '”').join(' or ');
  switch (w.op) {
    case 'tone': return w.col + ' marked ' + vals.map((v) => TONE_WORDS.get(v) || v).join(' or ');
    case 'nottone': return w.col + ' not marked ' + vals.map((v) => TONE_WORDS.get(v) || v).join(' or ');
    case 'is': return w.col + ' is ' + quoted;
    case 'not': return w.col + ' is not ' + quoted;
    case 'range':
      if (vals[0] && vals[1]) return w.col + ' from ' + vals[0] + ' to ' + vals[1];
      if (vals[0]) return w.col + ' from ' + vals[0];
      return w.col + ' up to ' + (vals[1] || '');
    default: return w.col;
  }
}

export function currentRoute(c) {
  const r = { page: 'view', id: c.id };
  if (c.filterText.trim()) r.q = c.filterText;
  if (c.rules.length) r.rules = c.rules;
  if (c.where.length) r.where = c.where;
  if (c.sort.length) r.sort = c.sort;
  if (c.selected >= 0) r.row = c.selected;
  return r;
}

// The address follows the table without a new history entry: Back leaves
// the view, and comes back to it as it was left.
export function syncAddress(c) {
  if (cur !== c) return;
  const hash = routeHash(currentRoute(c));
  if (location.hash !== hash) history.replaceState(history.state, '', location.pathname + location.search + hash);
}
