'use strict';
// From the overview to the rows behind each of its parts, and from object to
// object: every attention line, figure, bar, column, gauge and heat tile of
// the demo opens its view narrowed to its rows (the object selected when
// there is one), names are links to their own rows, and the address keeps
// what a view shows across Back and a reload.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setup, shot } = require('./lib/browser');
const { overview, sidebar, openView, viewShown, table, bodyRows, settled, columnTexts, columnButton, filterBox,
  startsWith } = require('./lib/app');

// What the report says, read through the API: the overview, the views, and
// each finding's rule and object (from its detail).
async function facts(gf) {
  const ov = await gf.json('GET', '/api/overview');
  const views = await gf.json('GET', '/api/views');
  const health = await gf.json('GET', '/api/views/health');
  const findings = [];
  for (let n = 0; n < health.rows.length; n++) {
    const detail = await gf.json('GET', `/api/views/health/rows/${n}?rev=${health.rev}`);
    const f = Object.fromEntries(detail.detail[0].fields.map((x) => [x.k, x.v]));
    findings.push({ rule: f.Rule, object: f.Object, view: views.find((v) => v.label === f['Related view']).id });
  }
  return { ov, views, findings, label: (id) => views.find((v) => v.id === id).label };
}

const distinct = (xs) => [...new Set(xs)].sort();

// The view a click opened, once its rows are drawn: its rows' first column
// (the object each row is about) and the selected row's, if any.
async function landed(page, label) {
  await viewShown(page, label);
  await settled(page);
  const first = (await table(page).locator('thead th').first().textContent()).trim();
  const names = await columnTexts(page, first);
  const sel = table(page).locator('tbody tr[aria-selected="true"]');
  const selected = (await sel.count()) ? (await sel.locator('td').first().textContent()).trim() : null;
  return { names, selected };
}

async function back(page) {
  await page.goBack();
  await overview(page);
}

test('every part of the overview lands on the rows behind it', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const { ov, findings, label } = await facts(gf);
  const main = page.getByRole('main');

  // Attention lines: the rows of the line's rule, the object selected when
  // the line is about one.
  const lines = main.getByRole('region', { name: 'Needs attention' }).getByRole('button');
  assert.equal(await lines.count(), ov.attention.length);
  for (let k = 0; k < ov.attention.length; k++) {
    const a = ov.attention[k];
    await lines.nth(k).click();
    const got = await landed(page, label(a.view));
    const objects = distinct(findings.filter((f) => f.rule === a.rule).map((f) => f.object));
    assert.deepEqual(distinct(got.names), objects, a.title);
    assert.equal(got.selected, objects.length === 1 ? objects[0] : null, a.title + ': selected');
    if (objects.length === 1) {
      await main.getByRole('complementary', { name: objects[0] }).getByRole('heading', { name: objects[0], exact: true }).waitFor();
    }
    await main.getByText('Showing only:').waitFor();
    if (k === 0) await shot(page, 'view-snapshots-drilled');
    await back(page);
  }
  await shot(page, 'overview-drill');

  // Key figures: as many rows as the figure says.
  for (const k of ov.kpis) {
    await main.getByRole('button', { name: startsWith(k.label) }).first().click();
    const got = await landed(page, label(k.view));
    assert.equal(got.names.length, Number(k.value), k.label);
    await back(page);
  }

  // Findings by area: the rows with findings of that view.
  const areas = main.getByRole('region', { name: 'Findings by area' });
  for (const b of ov.dashboard.findingAreas.filter((x) => x.view)) {
    await areas.getByRole('button', { name: startsWith(b.label) }).first().click();
    const got = await landed(page, label(b.view));
    assert.deepEqual(distinct(got.names), distinct(findings.filter((f) => f.view === b.view).map((f) => f.object)), b.label);
    await back(page);
  }

  // The fullest datastores, each its own row, selected.
  const fullest = main.getByRole('region', { name: 'Fullest datastores' });
  for (const b of ov.dashboard.datastores.slice(0, 3)) {
    await fullest.getByRole('button', { name: startsWith(b.label) }).click();
    assert.deepEqual(await landed(page, 'Datastores'), { names: [b.label], selected: b.label });
    await back(page);
  }

  // Snapshot ages, guest operating systems and the VMware Tools states: as
  // many rows as each bar or part counts.
  const ages = main.getByRole('region', { name: 'Snapshot age' }).locator('button.col');
  for (let k = 0; k < ov.dashboard.snapshotAge.length; k++) {
    const b = ov.dashboard.snapshotAge[k];
    await ages.nth(k).click();
    assert.equal((await landed(page, 'Snapshots')).names.length, b.value, b.label);
    await back(page);
  }
  const guests = main.getByRole('region', { name: 'Guest operating systems' });
  for (const b of ov.dashboard.guestOs.filter((x) => x.view)) {
    await guests.getByRole('button', { name: startsWith(b.label) }).click();
    assert.equal((await landed(page, 'Virtual machines')).names.length, b.value, b.label);
    await back(page);
  }
  const tools = main.getByRole('region', { name: 'VMware Tools' });
  for (const p of ov.dashboard.tools) {
    await tools.locator('.legend').getByRole('button', { name: startsWith(p.label) }).click();
    assert.equal((await landed(page, 'VMware Tools')).names.length, p.n, p.label);
    await back(page);
  }

  // A cluster's gauge and a host's tile: the object's own row, selected.
  const cluster = ov.clusters[1];
  await main.getByRole('region', { name: 'Cluster capacity' }).getByRole('button', { name: startsWith(cluster.name + ' Memory') }).click();
  assert.deepEqual(await landed(page, 'Clusters'), { names: [cluster.name], selected: cluster.name });
  await back(page);
  const host = ov.dashboard.hostLoad[4];
  await main.getByRole('region', { name: 'Host load' }).getByRole('button', { name: startsWith(host.name + ':') }).click();
  assert.deepEqual(await landed(page, 'ESXi hosts'), { names: [host.name], selected: host.name });
});

test('object names are links to their own rows, and a finding links its object and its rows', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const vms = await gf.json('GET', '/api/views/vms');
  const main = page.getByRole('main');
  const detail = (name) => main.getByRole('complementary', { name });

  // VM → its host (a cell), the host → one of its VMs (its detail).
  await openView(page, 'Virtual machines');
  const vm = vms.rows[2].cells;
  const hostName = vm[vms.columns.indexOf('Host')].t;
  await bodyRows(page).nth(2).getByRole('link', { name: hostName }).click();
  assert.equal((await landed(page, 'ESXi hosts')).selected, hostName);
  await detail(hostName).getByRole('heading', { name: hostName, exact: true }).waitFor();
  await detail(hostName).getByRole('link', { name: vm[0].t, exact: true }).click();
  assert.equal((await landed(page, 'Virtual machines')).selected, vm[0].t);

  // The VM → its datastore (a disk's) and its cluster (a field).
  const ds = detail(vm[0].t).getByRole('table').first().getByRole('link').first();
  const dsName = (await ds.textContent()).trim();
  await ds.click();
  assert.equal((await landed(page, 'Datastores')).selected, dsName);
  await page.goBack();
  await viewShown(page, 'Virtual machines');
  await detail(vm[0].t).getByRole('link', { name: vm[vms.columns.indexOf('Cluster')].t, exact: true }).click();
  assert.equal((await landed(page, 'Clusters')).selected, vm[vms.columns.indexOf('Cluster')].t);

  // A VM's network is a port group: distributed ones are found in their own view.
  await openView(page, 'VM network adapters');
  const nics = await gf.json('GET', '/api/views/nics');
  const net = nics.rows[0].cells[nics.columns.indexOf('Network')].t;
  await bodyRows(page).nth(0).getByRole('link', { name: net }).click();
  const dvport = await gf.json('GET', '/api/views/dvport');
  const where = dvport.rows.some((r) => r.cells[0].t === net) ? 'Distributed port groups' : 'Port groups & VLANs';
  await viewShown(page, where);
  await settled(page);
  const selected = table(page).locator('tbody tr[aria-selected="true"]');
  assert.match(await selected.textContent(), new RegExp(net));

  // A finding: headed by its object, the object and the related view links.
  await openView(page, 'Health checks');
  await bodyRows(page).nth(0).locator('td').first().click();
  const health = await gf.json('GET', '/api/views/health');
  const object = health.rows[0].cells[1].t;
  const panel = detail(object);
  await panel.getByRole('heading', { name: object, exact: true }).waitFor();
  await panel.getByRole('region', { name: 'About this check' }).getByText('Flagged when').waitFor();
  await shot(page, 'view-health-finding');
  await panel.getByRole('link', { name: 'Snapshots', exact: true }).click();
  const got = await landed(page, 'Snapshots');
  assert.equal(got.selected, object);
  assert.ok(got.names.every((n) => ['sql-prod-01', 'app-erp-01', 'file-01'].includes(n)), got.names.join());
  await page.goBack();
  await viewShown(page, 'Health checks');
  await detail(object).getByRole('link', { name: object, exact: true }).click();
  assert.equal((await landed(page, 'Virtual machines')).selected, object);
});

test('the address keeps the filter, the sort and the selected row, through Back and a reload', async (t) => {
  const { page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  await openView(page, 'Virtual machines');
  await filterBox(page).fill('prod');
  await page.waitForFunction(() => location.hash.includes('q=prod'));
  await columnButton(page, 'Name').click();
  await columnButton(page, 'Name').click();
  await settled(page);
  const names = await columnTexts(page, 'Name');
  assert.deepEqual(names.slice(0, 3), ['web-prod-08', 'web-prod-07', 'web-prod-06']);
  await bodyRows(page).nth(1).locator('td').first().click();
  await page.getByRole('heading', { name: 'web-prod-07', exact: true }).waitFor();
  await page.waitForFunction(() => /[?&]row=\d+/.test(location.hash));
  const address = new URL(page.url()).hash;
  assert.match(address, /^#\/view\/vms\?q=prod&sort=0d&row=\d+$/);

  const same = async (why) => {
    await viewShown(page, 'Virtual machines');
    await settled(page);
    assert.equal(await filterBox(page).inputValue(), 'prod', why);
    assert.equal(await table(page).locator('thead th').first().getAttribute('aria-sort'), 'descending', why);
    assert.deepEqual(await columnTexts(page, 'Name'), names, why);
    await page.getByRole('complementary', { name: 'web-prod-07' }).getByRole('heading', { name: 'web-prod-07' }).waitFor();
    assert.equal((await table(page).locator('tbody tr[aria-selected="true"] td').first().textContent()).trim(), 'web-prod-07', why);
    assert.equal(new URL(page.url()).hash, address, why);
  };
  await sidebar(page).getByRole('link', { name: 'Overview', exact: true }).click();
  await overview(page);
  await page.goBack();
  await same('after Back');
  await page.reload();
  await same('after a reload');
  // Escape closes the detail, and the address forgets the row.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !location.hash.includes('row='));
});
