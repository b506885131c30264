// Where the overview's parts lead (web/drill.js) and how columns share the
// table's width (web/columns.js), outside the browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  attentionRoute, kpiRoute, areaRoute, ageRoute, guestRoute, toolsRoute, objectRoute, rulesCondition, resolveCondition, namesOf,
  refFor, nameColumn, RULE_ROWS,
} from '../../web/drill.js';
import { fitColumns } from '../../web/columns.js';

test("an attention line leads to its rule's rows, or to the names it lists when its view does not mark them", () => {
  const cases = [
    [{ view: 'snapshots', rule: 'snap-old', sub: 'a, b and 3 more' }, { page: 'view', id: 'snapshots', rules: ['snap-old'], one: true }],
    [{ view: 'datastores', rule: 'ds-down', sub: 'ds-1, ds-2' },
      { page: 'view', id: 'datastores', where: [{ col: 'Name', op: 'is', values: ['ds-1', 'ds-2'] }], one: true }],
    [{ view: 'datastores', rule: 'ds-down', sub: 'ds-1, ds-2, ds-3 and 1 more' }, { page: 'view', id: 'datastores' }],
    [{ view: 'files', sub: 'ds-1' }, { page: 'view', id: 'files' }], // the unlisted-files line has no rule
    [{ view: 'memory', rule: 'no-such-rule' }, { page: 'view', id: 'memory' }],
  ];
  for (const [line, want] of cases) assert.deepEqual(attentionRoute(line), want, JSON.stringify(line));
  assert.deepEqual(namesOf('a, b and 1,200 more'), null);
  assert.deepEqual(namesOf('one'), ['one']);
});

test('every rule of the table has its rows, and they are told apart by the columns of its view', () => {
  const ids = ['snap-old', 'snap-aging', 'path-dead', 'esxi-eos', 'ds-full', 'ds-down', 'guest-full', 'tools-down', 'mem-swap',
    'license-lapsed', 'license-over', 'host-state', 'ds-low', 'ds-overprov', 'guest-low', 'tools-old', 'mem-balloon', 'host-uptime',
    'cpu-overcommit', 'mem-overcommit', 'media', 'license-expiry', 'vswitch-promisc', 'orphan', 'e1000', 'hw-behind'];
  assert.deepEqual([...RULE_ROWS.keys()].sort(), ids.sort());
  const memory = ['VM', 'Configured', 'Active', 'Ballooned', 'Swapped', 'Reservation', 'Limit'];
  assert.deepEqual(rulesCondition(['mem-swap'], memory), { cond: { col: 4, op: 'tone', values: ['crit'] }, missing: [] });
  assert.deepEqual(rulesCondition(['mem-swap', 'mem-balloon'], memory).cond, { any: [
    { col: 4, op: 'tone', values: ['crit'] },
    { all: [{ col: 3, op: 'tone', values: ['warn'] }, { col: 4, op: 'nottone', values: ['crit'] }] }] });
  // Every row of the orphans view is a finding.
  assert.deepEqual(rulesCondition(['orphan'], ['Datastore', 'File']), { cond: null, missing: [] });
  // A view without the column: nothing can be picked out (an empty any matches no row).
  assert.deepEqual(rulesCondition(['mem-swap'], ['VM']), { cond: { any: [] }, missing: ['mem-swap'] });
  assert.equal(resolveCondition({ all: [{ col: 'Age', op: 'tone', values: [] }, { col: 'Nope', op: 'is', values: [] }] }, ['Age']), null);
});

test('figures, bars, columns and parts lead to their rows', () => {
  assert.deepEqual(kpiRoute({ view: 'vms' }), { page: 'view', id: 'vms', where: [{ col: 'Power', op: 'not', values: ['Template'] }] });
  assert.deepEqual(kpiRoute({ view: 'hosts' }), { page: 'view', id: 'hosts' });
  const rules = [{ id: 'ds-full', view: 'datastores' }, { id: 'ds-down', view: 'datastores' }, { id: 'ds-low', view: 'datastores' },
    { id: 'snap-old', view: 'snapshots' }];
  assert.deepEqual(areaRoute('datastores', rules), { page: 'view', id: 'datastores', rules: ['ds-full', 'ds-low'] });
  assert.deepEqual(areaRoute('vms', rules), { page: 'view', id: 'vms' });
  const ages = [['≤ 7 days', ['', '7']], ['8–30 days', ['8', '30']], ['31–90 days', ['31', '90']], ['> 90 days', ['91', '']]];
  for (const [label, values] of ages) {
    assert.deepEqual(ageRoute({ label, view: 'snapshots' }), { page: 'view', id: 'snapshots', where: [{ col: 'Age', op: 'range', values }] }, label);
  }
  assert.deepEqual(ageRoute({ label: 'whenever' }), { page: 'view', id: 'snapshots' });
  assert.deepEqual(guestRoute({ label: 'Unknown', view: 'vms' }).where[0], { col: 'Guest OS', op: 'is', values: ['Unknown', '—', ''] });
  assert.deepEqual(objectRoute('hosts', 'Host', 'esx1'), { page: 'view', id: 'hosts', where: [{ col: 'Host', op: 'is', values: ['esx1'] }], pick: 'esx1' });
  const parts = [{ label: 'Current', tone: 'ok' }, { label: 'Not installed', tone: 'muted' }, { label: 'VM off', tone: 'muted' },
    { label: 'Unknown', tone: 'muted' }];
  const status = (p) => toolsRoute(p, parts).where.map((w) => [w.op, ...w.values].join(' '));
  assert.deepEqual(status(parts[0]), ['tone ok']);
  assert.deepEqual(status(parts[1]), ['tone muted', 'is Not installed']);
  assert.deepEqual(status(parts[2]), ['tone muted', 'not Not installed Unknown']);
});

test('a column names objects of another view, but not the view\'s own', () => {
  const cases = [
    ['Host', 'vms', false, { view: 'hosts' }],
    ['Host', 'hosts', true, null],
    ['VM', 'snapshots', true, { view: 'vms' }], // a snapshot's VM is another object
    ['Port group', 'dvport', true, null],
    ['Port group', 'vmk', false, { view: 'portgroups', or: 'dvport' }],
    ['Guest OS', 'vms', false, null],
  ];
  for (const [title, view, isName, want] of cases) assert.deepEqual(refFor(title, view, isName), want, `${title} in ${view}`);
  assert.equal(nameColumn('health', ['Severity', 'Object', 'Finding'], false), 1);
  assert.equal(nameColumn('vms', ['vCenter', 'Name'], true), 1);
  assert.equal(nameColumn('vms', ['Name'], false), 0);
});

test('columns wider than the room give way, widest first, never below their titles; the name column and resized ones keep theirs', () => {
  const sizes = [
    { natural: 140, min: 60, pinned: true }, { natural: 300, min: 80, pinned: false },
    { natural: 200, min: 150, pinned: false }, { natural: 88, min: 60, pinned: false },
  ];
  assert.deepEqual(fitColumns(sizes, 1000), [140, 300, 200, 88], 'room enough');
  const tight = fitColumns(sizes, 600);
  assert.equal(tight[0], 140);
  assert.equal(tight[3], 88, 'at its floor already');
  assert.ok(tight[1] < 300 && tight[2] < 200 && tight[2] >= 150, JSON.stringify(tight));
  assert.ok(tight.reduce((a, w) => a + w, 0) <= 601, JSON.stringify(tight));
  assert.ok(300 - tight[1] > 200 - tight[2], 'the widest gives more');
  assert.deepEqual(fitColumns(sizes, 100), [140, 88, 150, 88], 'no room: each at its floor, the table scrolls');
  assert.deepEqual(fitColumns(sizes, 500, new Map([[1, 250]]))[1], 250, 'resized by the user');
});
