// The client's addresses (web/router.js): which page each one shows, and the
// address of each page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseRoute, routeHash, sameRoute } from '../../web/router.js';

const pages = new Set(['history', 'trend-2']);
const hasPage = (name) => pages.has(name);

test('each address shows its page; anything else the overview', () => {
  const cases = [
    ['#/overview', { page: 'overview' }],
    ['#/logs', { page: 'logs' }],
    ['#/support', { page: 'support' }],
    ['#/view/vms', { page: 'view', id: 'vms' }],
    ['#/view/dvport-2', { page: 'view', id: 'dvport-2' }],
    ['#/x/history', { page: 'x', id: 'history' }],
    ['#/x/trend-2', { page: 'x', id: 'trend-2' }],
    ['', { page: 'overview' }],
    ['#/', { page: 'overview' }],
    ['#/x/unknown', { page: 'overview' }], // no plug-in has that page
    ['#/view/VMs', { page: 'overview' }],
    ['#/view/vms/', { page: 'overview' }],
    ['#/view/../logs', { page: 'overview' }],
    ['#/logs?x=1', { page: 'overview' }],
    ['#boot=abc', { page: 'overview' }],
  ];
  for (const [hash, want] of cases) assert.deepEqual(parseRoute(hash, hasPage), want, hash);
  assert.deepEqual(parseRoute('#/x/history'), { page: 'overview' }, 'without plug-ins');
});

test('the address of a page leads back to it', () => {
  for (const route of [{ page: 'overview' }, { page: 'logs' }, { page: 'support' }, { page: 'view', id: 'snapshots' },
    { page: 'x', id: 'history' }]) {
    const hash = routeHash(route);
    assert.ok(sameRoute(parseRoute(hash, hasPage), route), hash);
  }
  assert.equal(routeHash({ page: 'view', id: 'vms' }), '#/view/vms');
  assert.equal(routeHash({ page: 'nothing' }), '#/overview');
  assert.equal(sameRoute({ page: 'view', id: 'vms' }, { page: 'view', id: 'hosts' }), false);
});

test("a view's address carries its filter, conditions, sort and selection, and reads back the same", () => {
  const cases = [
    { page: 'view', id: 'vms', q: 'sql prod & co' },
    { page: 'view', id: 'snapshots', rules: ['snap-old', 'snap-aging'], one: true },
    { page: 'view', id: 'vms', where: [{ col: 'Guest OS', op: 'is', values: ['Ubuntu Linux (64-bit)'] },
      { col: 'Power', op: 'not', values: ['Template'] }] },
    { page: 'view', id: 'snapshots', where: [{ col: 'Age', op: 'range', values: ['31', ''] }] },
    { page: 'view', id: 'overcommit', where: [{ col: 'vCPU : pCore', op: 'tone', values: ['warn', 'crit'] }] },
    { page: 'view', id: 'hosts', sort: [{ col: 3, dir: -1 }, { col: 0, dir: 1 }], row: 12 },
    { page: 'view', id: 'portgroups', pick: 'PG~Web,110 ü', or: 'dvport' },
    { page: 'view', id: 'x', q: '~&=?#%' },
  ];
  for (const route of cases) {
    const hash = routeHash(route);
    assert.deepEqual(parseRoute(hash), route, hash);
  }
  assert.equal(routeHash({ page: 'view', id: 'hosts', sort: [{ col: 3, dir: -1 }], row: 0 }), '#/view/hosts?sort=3d&row=0');
  assert.equal(routeHash({ page: 'view', id: 'vms', q: '', rules: [], sort: [] }), '#/view/vms');
});

test('parts of a view address that make no sense are left out', () => {
  const cases = [
    ['#/view/vms?', {}],
    ['#/view/vms?q=', {}],
    ['#/view/vms?sort=1x,2a,2d,abc', { sort: [{ col: 2, dir: 1 }] }],
    ['#/view/vms?row=-1&row=abc', {}],
    ['#/view/vms?row=99999999999', {}],
    ['#/view/vms?rule=snap-old,DROP TABLE,../x', { rules: ['snap-old'] }],
    ['#/view/vms?w=Age~like~1&w=~is~x&w=Age', {}],
    ['#/view/vms?w=Age~is~%E0%A4', {}],
    ['#/view/vms?q=%E0%A4&pick=a', { pick: 'a' }],
    ['#/view/vms?or=Hosts&one=yes&x=1', {}],
  ];
  for (const [hash, want] of cases) assert.deepEqual(parseRoute(hash), { page: 'view', id: 'vms', ...want }, hash);
});
