// Addresses and the pages they show. A route is a plain object:
//   { page: 'overview' }            #/overview (and any address not below)
//   { page: 'view', id, … }         #/view/<id>, a report view
//   { page: 'logs' }                #/logs, the live log
//   { page: 'support' }             #/support, help and feedback
//   { page: 'x', id }               #/x/<id>, a plug-in's page
// A view's route may carry what the table shows, as a query after the path
// (each member left out when it is empty):
//   q      the filter text as typed                      q=sql
//   rules  health rules whose rows are shown             rule=snap-old,ds-low
//   where  conditions on columns, by column title:       w=Age~range~31~90
//          [{ col, op, values }] (op as in table.js)
//   sort   [{ col, dir }] by column number               sort=3d,0a
//   row    the selected row, by its place in the view    row=12
//   pick   select the first row whose name is this      pick=esx01
//   or     the view to look in when pick is not here     or=dvport
//   one    select the row when all shown rows are one object   one=1
// parseRoute and routeHash are each other's inverse.

const ID = '([a-z0-9-]+)';
const FIXED = new Map([['#/logs', 'logs'], ['#/support', 'support']]);
const VIEW_RE = new RegExp('^#/view/' + ID + '(?:\\?(.*))?$');
const X_RE = new RegExp('^#/x/' + ID + '$');
const ID_RE = /^[a-z0-9-]+$/;
const OPS = new Set(['tone', 'nottone', 'is', 'not', 'range']);
const MAX_ROW = 1e9;

function dec(s) {
  try { return decodeURIComponent(s.replace(/\+/g, ' ')); } catch { return null; }
}

const enc = (s) => encodeURIComponent(String(s)).replace(/~/g, '%7E');

function parseQuery(query) {
  const out = {};
  if (!query) return out;
  for (const part of query.split('&')) {
    const eq = part.indexOf('=');
    if (eq <= 0) continue;
    const key = part.slice(0, eq);
    const raw = part.slice(eq + 1);
    if (key === 'w') {
      const bits = raw.split('~').map(dec);
      if (bits.length < 2 || bits.some((b) => b === null) || !OPS.has(bits[1]) || !bits[0]) continue;
      (out.where ||= []).push({ col: bits[0], op: bits[1], values: bits.slice(2) });
      continue;
    }
    const value = dec(raw);
    if (value === null) continue;
    if (key === 'q' && value) out.q = value;
    else if (key === 'rule') {
      const ids = value.split(',').filter((r) => ID_RE.test(r));
      if (ids.length) out.rules = ids;
    } else if (key === 'sort') {
      const keys = [];
      for (const k of value.split(',')) {
        const m = /^(\d{1,3})([ad])$/.exec(k);
        if (m && !keys.some((x) => x.col === Number(m[1]))) keys.push({ col: Number(m[1]), dir: m[2] === 'a' ? 1 : -1 });
      }
      if (keys.length) out.sort = keys;
    } else if (key === 'row' && /^\d{1,10}$/.test(value) && Number(value) <= MAX_ROW) out.row = Number(value);
    else if (key === 'pick' && value) out.pick = value;
    else if (key === 'or' && ID_RE.test(value)) out.or = value;
    else if (key === 'one' && value === '1') out.one = true;
  }
  return out;
}

// hasPage(name): whether a plug-in has a page of that name; an address of
// any other shows the overview, as an unknown address does.
export function parseRoute(hash, hasPage = () => false) {
  const fixed = FIXED.get(hash);
  if (fixed) return { page: fixed };
  const v = VIEW_RE.exec(hash);
  if (v) return { page: 'view', id: v[1], ...parseQuery(v[2]) };
  const x = X_RE.exec(hash);
  if (x && hasPage(x[1])) return { page: 'x', id: x[1] };
  return { page: 'overview' };
}

function viewQuery(r) {
  const parts = [];
  if (r.q) parts.push('q=' + enc(r.q));
  if (Array.isArray(r.rules) && r.rules.length) parts.push('rule=' + r.rules.filter((x) => ID_RE.test(x)).join(','));
  for (const w of Array.isArray(r.where) ? r.where : []) {
    if (w && w.col && OPS.has(w.op)) parts.push('w=' + [w.col, w.op, ...(w.values || [])].map(enc).join('~'));
  }
  if (Array.isArray(r.sort) && r.sort.length) parts.push('sort=' + r.sort.map((k) => k.col + (k.dir < 0 ? 'd' : 'a')).join(','));
  if (Number.isInteger(r.row) && r.row >= 0) parts.push('row=' + r.row);
  if (r.pick) parts.push('pick=' + enc(r.pick));
  if (r.or && ID_RE.test(r.or)) parts.push('or=' + r.or);
  if (r.one) parts.push('one=1');
  return parts.length ? '?' + parts.join('&') : '';
}

export function routeHash(route) {
  switch (route && route.page) {
    case 'view': return '#/view/' + route.id + viewQuery(route);
    case 'x': return '#/x/' + route.id;
    case 'logs': return '#/logs';
    case 'support': return '#/support';
    default: return '#/overview';
  }
}

// The address of a view, with what its table shows (as in a route).
export const viewHash = (id, shows = {}) => routeHash({ ...shows, page: 'view', id });

export function sameRoute(a, b) {
  return a.page === b.page && (a.id || '') === (b.id || '');
}
