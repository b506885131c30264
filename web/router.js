// Addresses and the pages they show. A route is a plain object:
//   { page: 'overview' }            #/overview (and any address not below)
//   { page: 'view', id }            #/view/<id>, a report view
//   { page: 'logs' }                #/logs, the live log
//   { page: 'support' }             #/support, help and feedback
//   { page: 'x', id }               #/x/<id>, a plug-in's page
// parseRoute and routeHash are each other's inverse; whatever a route comes
// to carry later (a filter, a sort, a selected row) goes into both, as a
// query after the path, and nowhere else.

const ID = '([a-z0-9-]+)';
const PATHS = [
  { page: 'view', re: new RegExp('^#/view/' + ID + '$') },
  { page: 'x', re: new RegExp('^#/x/' + ID + '$') },
];
const FIXED = new Map([['#/logs', 'logs'], ['#/support', 'support']]);

// hasPage(name): whether a plug-in has a page of that name; an address of
// any other shows the overview, as an unknown address does.
export function parseRoute(hash, hasPage = () => false) {
  const fixed = FIXED.get(hash);
  if (fixed) return { page: fixed };
  for (const p of PATHS) {
    const m = p.re.exec(hash);
    if (!m) continue;
    if (p.page === 'x' && !hasPage(m[1])) break;
    return { page: p.page, id: m[1] };
  }
  return { page: 'overview' };
}

export function routeHash(route) {
  switch (route && route.page) {
    case 'view': return '#/view/' + route.id;
    case 'x': return '#/x/' + route.id;
    case 'logs': return '#/logs';
    case 'support': return '#/support';
    default: return '#/overview';
  }
}

export const viewHash = (id) => routeHash({ page: 'view', id });

export function sameRoute(a, b) {
  return a.page === b.page && (a.id || '') === (b.id || '');
}
