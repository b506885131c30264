'use strict';
// Glimmerfold Pro in Chromium: several vCenters in one report (Add vCenter…
// through the trust prompt, a tile per vCenter, the vCenter column, a server
// that fails beside the others, rescanning them all with the refresh
// button, removing one) and the Schedules page, against simulators.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { setup, shot } = require('./lib/browser');
const { PRO, tempDir, waitFor } = require('./lib/program');
const { Simulator, trust } = require('./lib/sim');
const { overview, openView, columnTexts, toast } = require('./lib/app');

async function simulator(t, ...flags) {
  const sim = await Simulator.start('-dc', '1', '-cluster', '1', '-host', '2', '-vm', '3', ...flags);
  t.after(() => sim.stop());
  return sim;
}

// A menu item, once no datastore listing is running: the report that
// listing brings is drawn anew, menus and all.
async function moreItem(page, label) {
  await page.getByText('Listing datastore files…').waitFor({ state: 'detached', timeout: 120000 });
  await page.getByRole('button', { name: 'More', exact: true }).click();
  await page.getByRole('menuitem', { name: new RegExp('^' + label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')) }).click();
}

// The vCenters page's entry of a server.
function serverEntry(page, sim) {
  return page.getByRole('list', { name: 'vCenters in this report' }).getByRole('listitem').filter({ hasText: sim.server });
}

async function addVCenter(page, sim) {
  await moreItem(page, 'Add vCenter…');
  const dialog = page.getByRole('dialog', { name: 'Add a vCenter' });
  await dialog.getByLabel('Server').fill(sim.server);
  await dialog.getByLabel('Username').fill('user');
  await dialog.getByLabel('Password').fill('pass');
  return dialog;
}

test('several vCenters in one report, and schedules', async (t) => {
  // The third one answers slowly, so it is surely still scanning when it goes away.
  const [one, two, slow] = await Promise.all([simulator(t), simulator(t),
    simulator(t, '-method-delay', 'RetrievePropertiesEx:2000')]);
  const config = tempDir('gf-e2e-pro-config-');
  const data = tempDir('gf-e2e-pro-data-');
  const out = tempDir('gf-e2e-pro-out-');
  t.after(() => { for (const d of [config, data, out]) fs.rmSync(d, { recursive: true, force: true }); });
  trust(config, one);
  const { gf, page } = await setup(t, { binary: PRO, config, env: { XDG_DATA_HOME: data } });

  await page.getByLabel('Server').fill(one.server);
  await page.getByLabel('Username').fill('user');
  await page.getByLabel('Password').fill('pass');
  await page.getByRole('button', { name: 'Connect and scan' }).click();
  await overview(page, 120000);

  // Another vCenter goes through the same certificate check as the first.
  let dialog = await addVCenter(page, two);
  await shot(page, 'pro-add-vcenter');
  await dialog.getByRole('button', { name: 'Add and scan' }).click();
  const panel = dialog.getByRole('alert').filter({ has: page.getByRole('heading', { name: 'Check this certificate' }) });
  await panel.getByText(two.fingerprint, { exact: true }).waitFor();
  await shot(page, 'pro-add-trust');
  await panel.getByRole('button', { name: 'Trust and connect' }).click();
  await page.getByRole('heading', { name: 'vCenters', exact: true }).waitFor();
  await serverEntry(page, two).getByText('Scanned', { exact: true }).waitFor({ timeout: 60000 });
  // The toast that said the scan started gives way to one that says it ended.
  await toast(page, two.server + ' is in the report.').waitFor();
  await serverEntry(page, one).getByText('live connection').waitFor();
  await shot(page, 'pro-vcenters');

  // The overview has a tile per vCenter; every view names each row's vCenter.
  await page.goto(gf.link.replace(/#.*$/, '') + '#/overview');
  await overview(page);
  const tiles = page.getByRole('region', { name: 'vCenters' });
  await tiles.getByText(two.server).waitFor();
  await tiles.getByText(one.server).waitFor();
  await shot(page, 'pro-overview-tiles');
  await openView(page, 'Virtual machines');
  const servers = new Set(await columnTexts(page, 'vCenter'));
  assert.deepEqual([...servers].sort(), [one.server, two.server].sort());
  await shot(page, 'pro-vms-vcenter-column');

  // A server that fails keeps its error beside it; the others stay.
  dialog = await addVCenter(page, slow);
  await dialog.getByRole('button', { name: 'Add and scan' }).click();
  await dialog.getByRole('alert').getByRole('button', { name: 'Trust and connect' }).click();
  await page.getByRole('heading', { name: 'vCenters', exact: true }).waitFor();
  await serverEntry(page, slow).getByText('Scanning', { exact: true }).waitFor();
  await shot(page, 'pro-vcenters-scanning');
  await slow.stop();
  await serverEntry(page, slow).getByText('Failed', { exact: true }).waitFor({ timeout: 60000 });
  await waitFor(async () => {
    const v = await gf.json('GET', '/api/views/vms');
    return v.partial && v.partial.includes('Not collected from ' + slow.server);
  }, 'the failed server named in the views');
  await shot(page, 'pro-vcenters-failed');
  await openView(page, 'Virtual machines');
  await page.getByText(new RegExp('Not collected from ' + slow.server.replace(/\./g, '\\.'))).first().waitFor();
  assert.deepEqual([...new Set(await columnTexts(page, 'vCenter'))].sort(), [one.server, two.server].sort());

  // The refresh button rescans every vCenter side by side.
  const before = (await gf.json('GET', '/api/vcenters')).vcenters.servers.find((s) => s.server === two.server).scannedAt;
  await page.getByRole('button', { name: /^Refresh: scan / }).click();
  await page.getByText('Rescanning 3 vCenters side by side…').waitFor();
  // The page stays covered until every vCenter's scan has ended; then the
  // new report opens on its overview, as a refresh of one server does.
  await page.getByText('Rescanning 3 vCenters side by side…').waitFor({ state: 'hidden', timeout: 120000 });
  await overview(page);
  await waitFor(async () => (await gf.json('GET', '/api/vcenters')).vcenters.servers
    .find((s) => s.server === two.server).scannedAt !== before, 'the second vCenter scanned again');

  // Removing one leaves the others.
  await page.goto(gf.link.replace(/#.*$/, '') + '#/x/vcenters');
  await serverEntry(page, slow).getByRole('button', { name: 'Remove ' + slow.server }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
  await waitFor(async () => (await serverEntry(page, slow).count()) === 0, 'the failed server removed');
  const left = (await gf.json('GET', '/api/vcenters')).vcenters.servers.map((s) => s.server);
  assert.deepEqual(left, [one.server, two.server]);

  // Schedules: a new one of the connected vCenters.
  await moreItem(page, 'Schedules…');
  await page.getByRole('heading', { name: 'Schedules', exact: true }).waitFor();
  await page.getByText('No schedules yet.').waitFor();
  await page.getByRole('button', { name: 'New schedule' }).click();
  dialog = page.getByRole('dialog', { name: 'New schedule' });
  await dialog.getByLabel('How often').selectOption('weekly');
  await dialog.getByLabel('Day').selectOption('Friday');
  await dialog.getByLabel('Time').fill('18:30');
  await dialog.getByLabel('Folder').fill(out);
  await dialog.getByText('CSV files of views').click();
  await dialog.getByLabel('Virtual machines', { exact: true }).check();
  await shot(page, 'pro-schedule-form');
  await dialog.getByRole('button', { name: 'Add schedule' }).click();
  await toast(page, 'The schedule is added.').waitFor();
  const card = page.getByRole('list', { name: 'Schedules' }).getByRole('listitem').first();
  await card.getByRole('heading', { name: 'Every Friday at 18:30' }).waitFor();
  await card.getByText('Scheduled', { exact: true }).waitFor();
  await shot(page, 'pro-schedules');

  // Run now: the files land in the folder and the card tells.
  await card.getByRole('button', { name: 'Run now' }).click();
  await card.getByText('Done', { exact: true }).waitFor({ timeout: 120000 });
  const files = fs.readdirSync(out);
  assert.ok(files.some((f) => /-all-\d{8}-\d{4}\.xlsx$/.test(f)), files.join(', '));
  assert.ok(files.some((f) => /-vms-\d{8}-\d{4}\.csv$/.test(f)), files.join(', '));
  await shot(page, 'pro-schedules-done');
});
