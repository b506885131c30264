// Which rows lie behind each part of the overview, and where the objects
// that cells and details name are listed. No DOM here.
//
// The rows behind a health rule are told apart in its view by the tone the
// view gives the figure the rule checks (a snapshot's age is marked critical
// past the age snap-old flags, a datastore's free space when it is below
// ds-full's limit…), so the thresholds stay the server's own.
import { viewHash } from './router.js';

const tone = (col, ...values) => ({ col, op: 'tone', values });

// rule id → the condition on its view's rows, by column title; 'all' for a
// view whose every row is a finding; null for a rule its view does not mark
// (the attention line's names are used instead).
export const RULE_ROWS = new Map([
  ['snap-old', tone('Age', 'crit')],
  ['snap-aging', tone('Age', 'warn')],
  ['path-dead', tone('State', 'crit')],
  ['esxi-eos', tone('Status', 'crit')],
  ['ds-full', tone('Free %', 'crit')],
  ['ds-down', null],
  ['guest-full', tone('Free %', 'crit')],
  ['tools-down', tone('Status', 'crit')],
  ['mem-swap', tone('Swapped', 'crit')],
  ['license-lapsed', tone('Expires', 'crit')],
  ['license-over', tone('Used', 'crit')],
  ['host-state', tone('State', 'warn', 'crit')],
  ['ds-low', tone('Free %', 'warn')],
  ['ds-overprov', tone('Provisioned', 'warn')],
  ['guest-low', tone('Free %', 'warn')],
  ['tools-old', tone('Status', 'warn')],
  // A VM that also swaps is a mem-swap finding only.
  ['mem-balloon', { all: [tone('Ballooned', 'warn'), { col: 'Swapped', op: 'nottone', values: ['crit'] }] }],
  ['host-uptime', tone('Uptime', 'warn')],
  ['cpu-overcommit', tone('vCPU : pCore', 'warn', 'crit')],
  ['mem-overcommit', tone('vRAM : pRAM', 'warn', 'crit')],
  ['media', tone('Connected', 'warn')],
  ['license-expiry', tone('Expires', 'warn')],
  ['vswitch-promisc', tone('Promiscuous', 'warn')],
  ['orphan', 'all'],
  ['e1000', tone('Type', 'warn')],
  ['hw-behind', tone('Upgrade', 'warn')],
]);

// The view that lists the objects a view's rows are about: a finding shown
// in the first is about an object of the second.
export const OBJECT_VIEW = new Map([
  ['snapshots', 'vms'], ['partitions', 'vms'], ['tools', 'vms'], ['memory', 'vms'], ['media', 'vms'], ['nics', 'vms'],
  ['hwversion', 'vms'], ['cpu', 'vms'], ['disks', 'vms'], ['poweredoff', 'vms'], ['vms', 'vms'],
  ['multipath', 'hosts'], ['builds', 'hosts'], ['hosts', 'hosts'], ['vswitch', 'hosts'], ['hba', 'hosts'], ['vmk', 'hosts'],
  ['hostnics', 'hosts'], ['portgroups', 'hosts'],
  ['datastores', 'datastores'], ['orphans', 'datastores'], ['files', 'datastores'],
  ['overcommit', 'clusters'], ['clusters', 'clusters'], ['licenses', 'licenses'],
]);

// Columns (and detail fields) that name an object listed in another view:
// title → { view, or } (or: where to look when the first has no such row).
const REFS = new Map([
  ['VM', { view: 'vms' }],
  ['Host', { view: 'hosts' }],
  ['Cluster', { view: 'clusters' }],
  ['Datastore', { view: 'datastores' }],
  ['Network', { view: 'portgroups', or: 'dvport' }],
  ['Port group', { view: 'portgroups', or: 'dvport' }],
]);

// The column of a view that names its rows' objects, by title; else the
// view's own first column (after a lead).
const NAME_TITLES = new Map([['health', 'Object'], ['portgroups', 'Port group']]);

export function nameColumn(viewId, header, lead) {
  const t = NAME_TITLES.get(viewId);
  const at = t ? header.indexOf(t) : -1;
  if (at >= 0) return at;
  return lead && header.length > 1 ? 1 : 0;
}

// Where the object named under this column title is listed, or null (the
// column names the view's own rows, or nothing another view lists).
export function refFor(title, viewId, isNameColumn = false) {
  const ref = REFS.get(title);
  if (!ref || ref.view === viewId || (isNameColumn && ref.or === viewId)) return null;
  return ref;
}

// The address of an object's row in the view that lists it.
export function objectHash(ref, name) {
  return viewHash(ref.view, { pick: name, or: ref.or });
}

// ---------------------------------------------------------------- conditions

function resolveTerm(term, header) {
  const col = header.indexOf(term.col);
  return col < 0 ? null : { col, op: term.op, values: term.values || [] };
}

// A condition by column titles made one by column numbers; null when it
// names a column the view does not have.
export function resolveCondition(cond, header) {
  if (!cond || typeof cond !== 'object') return null;
  if (Array.isArray(cond.all) || Array.isArray(cond.any)) {
    const key = Array.isArray(cond.all) ? 'all' : 'any';
    const parts = cond[key].map((c) => resolveCondition(c, header));
    return parts.some((p) => p === null) ? null : { [key]: parts };
  }
  return resolveTerm(cond, header);
}

// The condition of the rows behind some rules of one view (any of them):
// { cond (null for every row), missing (rules it cannot tell apart) }.
export function rulesCondition(ruleIds, header) {
  const any = [];
  const missing = [];
  for (const id of ruleIds) {
    const c = RULE_ROWS.get(id);
    if (c === 'all') return { cond: null, missing: [] };
    const resolved = c ? resolveCondition(c, header) : null;
    if (resolved) any.push(resolved); else missing.push(id);
  }
  if (!any.length) return { cond: missing.length ? { any: [] } : null, missing };
  return { cond: any.length === 1 ? any[0] : { any }, missing };
}

// ---------------------------------------------------------------- routes of the overview's parts

const NOT_TEMPLATE = { col: 'Power', op: 'not', values: ['Template'] };

// The names in an attention line's sub, when it lists all of them ("a, b
// and 3 more" lists only some).
export function namesOf(sub) {
  if (!sub || / and \d[\d,]* more$/.test(sub)) return null;
  return sub.split(', ');
}

export function attentionRoute(a) {
  const view = String(a.view || '');
  const rule = typeof a.rule === 'string' ? a.rule : '';
  if (!rule || !RULE_ROWS.has(rule)) return { page: 'view', id: view };
  if (RULE_ROWS.get(rule) === null) {
    const names = namesOf(a.sub);
    return names ? { page: 'view', id: view, where: [{ col: 'Name', op: 'is', values: names }], one: true } : { page: 'view', id: view };
  }
  return { page: 'view', id: view, rules: [rule], one: true };
}

// A key figure's view; the VMs' figure counts VMs, not templates.
export function kpiRoute(k) {
  const view = String(k.view || '');
  return view === 'vms' ? { page: 'view', id: view, where: [NOT_TEMPLATE] } : { page: 'view', id: view };
}

// The rules with findings shown in that view.
export function areaRoute(view, rules) {
  const ids = (Array.isArray(rules) ? rules : []).filter((r) => r && r.view === view && RULE_ROWS.get(r.id) !== null).map((r) => r.id);
  return ids.length ? { page: 'view', id: view, rules: ids } : { page: 'view', id: view };
}

// A snapshot-age column: the ages its label names ("≤ 7 days", "8–30 days", "> 90 days").
export function ageRoute(bar) {
  const label = String(bar.label || '');
  let m;
  let values = null;
  if ((m = /^≤\s*(\d+)/.exec(label))) values = ['', m[1]];
  else if ((m = /^(\d+)\s*[–-]\s*(\d+)/.exec(label))) values = [m[1], m[2]];
  else if ((m = /^>\s*(\d+)/.exec(label))) values = [String(Number(m[1]) + 1), ''];
  const view = String(bar.view || 'snapshots');
  return values ? { page: 'view', id: view, where: [{ col: 'Age', op: 'range', values }] } : { page: 'view', id: view };
}

export function guestRoute(bar) {
  const label = String(bar.label || '');
  const values = label === 'Unknown' ? [label, '—', ''] : [label];
  return { page: 'view', id: String(bar.view || 'vms'), where: [{ col: 'Guest OS', op: 'is', values }, NOT_TEMPLATE] };
}

// A datastore's bar, a cluster's gauge, a host's tile: its own row.
export function objectRoute(view, column, name) {
  return { page: 'view', id: view, where: [{ col: column, op: 'is', values: [name] }], pick: name };
}

// A segment of the VMware Tools split, by the tone of the Status cells and,
// for the muted ones, their text; "VM off" is every other muted state.
export function toolsRoute(part, parts) {
  const t = String(part.tone || '');
  const status = (term) => ({ col: 'Status', ...term });
  if (t !== 'muted') return { page: 'view', id: 'tools', where: [status({ op: 'tone', values: [t] })] };
  const label = String(part.label || '');
  const named = parts.filter((p) => p.tone === 'muted' && p.label !== 'VM off').map((p) => String(p.label));
  const text = label === 'VM off' ? { op: 'not', values: named.length ? named : ['Not installed', 'Unknown'] } : { op: 'is', values: [label] };
  return { page: 'view', id: 'tools', where: [status({ op: 'tone', values: ['muted'] }), status(text)] };
}
