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
