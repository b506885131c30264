'use strict';
// Glimmerfold Pro's history in the browser: every scan opened is kept; the
// History page lists them newest first to open, compare, save or delete,
// with the space they take and the retention setting; the Trends page
// charts and tabulates their figures; a scan that cannot be kept is told
// once.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setup, shot, WIDE, NARROW, LARGE } = require('./lib/browser');
const { PRO, tempDir, waitFor } = require('./lib/program');
const { overview, startsWith, connectScreen } = require('./lib/app');
const { variant, writeScan, importScan, keptScans, historyFolder, openFile, downloaded } = require('./lib/proscans');

const SIZES = [NARROW, WIDE, LARGE];
const ZONE = 'Europe/Berlin'; // the test browser's (lib/browser.js)

// A time as the page writes it in the browser's zone.
function local(iso) {
  return new Date(iso).toLocaleString('sv-SE', { timeZone: ZONE }).slice(0, 16);
}

async function openHistory(page) {
  await page.getByRole('button', { name: 'More', exact: true }).click();
  await page.getByRole('menuitem', { name: startsWith('History…') }).click();
  await page.getByRole('heading', { name: 'Scan history', exact: true }).waitFor();
}

const rows = (page) => page.locator('table.pro-scans tbody tr');

// The kept scans' rows as the page shows them: [taken, server, VMs, hosts].
async function listed(page) {
  return rows(page).evaluateAll((trs) => trs.map((tr) => [
    tr.querySelector('.pro-taken').textContent, tr.cells[1].textContent, tr.cells[2].textContent, tr.cells[3].textContent,
  ]));
}

function rowOf(page, iso) {
  return rows(page).filter({ has: page.locator('.pro-taken', { hasText: local(iso) }) });
}

test('scans opened are kept: the History page, trends, compare, open, retention and delete', async (t) => {
  const dir = tempDir('gf-e2e-pro-');
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // Four scans of one estate, the older ones with fewer VMs.
  const plan = [{ daysAgo: 200, fewer: 6 }, { daysAgo: 60, fewer: 4 }, { daysAgo: 20, fewer: 2 }, { daysAgo: 2, fewer: 0 }];
  const scans = [];
  for (const p of plan) scans.push(await variant(p));
  const files = scans.map((s, i) => writeScan(dir, `scan-${i}.json`, s));
  const taken = scans.map((s) => s.source.collectedAt);
  const vms = scans.map((s) => String(s.vms.length));
  const server = scans[0].source.server;

  const { gf, page } = await setup(t, { binary: PRO });
  await connectScreen(page);
  await page.getByLabel('Open a saved scan (.json)').setInputFiles(files[0]);
  await overview(page);

  // The scan opened is kept (after the page has it) and listed as the one shown.
  await openHistory(page);
  await rows(page).first().waitFor();
  assert.deepEqual(await listed(page), [[local(taken[0]), server, vms[0], String(scans[0].hosts.length)]]);
  await rowOf(page, taken[0]).getByText('Shown', { exact: true }).waitFor();
  assert.equal(await rowOf(page, taken[0]).getByRole('button', { name: startsWith('Open') }).isDisabled(), true);
  assert.equal(await rowOf(page, taken[0]).getByRole('button', { name: startsWith('Delete') }).isDisabled(), true);

  // Three more, opened as files; the page lists them newest first.
  for (const f of files.slice(1)) await importScan(gf, f);
  const kept = await keptScans(gf, 4);
  await page.reload();
  await page.getByRole('heading', { name: 'Scan history', exact: true }).waitFor();
  await waitFor(async () => (await rows(page).count()) === 4, 'four rows');
  assert.deepEqual((await listed(page)).map((r) => [r[0], r[2]]), [3, 2, 1, 0].map((i) => [local(taken[i]), vms[i]]));
  const region = page.getByRole('region', { name: 'Space used' });
  await region.getByText('4 scans on this computer').waitFor();
  assert.match(await region.textContent(), /of 5 GiB/);
  await shot(page, 'pro-history', SIZES);
  const idOf = (iso) => kept.scans.find((e) => e.takenAt === iso).id;

  // Trends: 30 days hold the two recent scans, "All" every one, in charts
  // and as a table with the same numbers.
  await page.getByRole('main').getByRole('link', { name: 'Trends' }).click();
  await page.getByRole('heading', { name: 'Trends', exact: true }).waitFor();
  const table = page.getByRole('table', { name: 'The numbers' });
  await page.getByText('Showing 2 of 2 rows').waitFor();
  await page.getByRole('button', { name: 'All', exact: true }).click();
  await page.getByText('Showing 4 of 4 rows').waitFor();
  assert.equal(await page.locator('.pro-chart').count(), 9);
  const columnOf = (title) => table.evaluate((tb, name) => {
    const i = [...tb.querySelectorAll('thead th')].findIndex((th) => th.textContent.trim() === name);
    return [...tb.querySelectorAll('tbody tr')].map((tr) => tr.cells[i].textContent);
  }, title);
  assert.deepEqual(await columnOf('VMs'), [vms[3], vms[2], vms[1], vms[0]]);
  assert.deepEqual(await columnOf('Taken'), [3, 2, 1, 0].map((i) => local(taken[i])));
  // The values of one scan: pointing at the chart near a scan's mark, or
  // moving between scans with the keys.
  const chart = page.getByRole('group', { name: startsWith('Virtual machines') });
  const readout = chart.locator('.pro-readout');
  assert.match(await readout.textContent(), new RegExp('^Latest: ' + local(taken[3]) + '.*VMs ' + vms[3]));
  const box = await chart.locator('svg').boundingBox();
  await page.mouse.move(box.x + box.width * 0.25, box.y + box.height / 2);
  await waitFor(async () => (await readout.textContent()).startsWith(local(taken[0])), 'the first scan pointed at');
  await chart.focus();
  await page.keyboard.press('Home');
  assert.match(await readout.textContent(), new RegExp('^' + local(taken[0]) + '.*VMs ' + vms[0] + '.*Powered on'));
  await page.keyboard.press('ArrowRight');
  assert.match(await readout.textContent(), new RegExp('^' + local(taken[1]) + '.*VMs ' + vms[1]));
  await page.keyboard.press('End');
  assert.match(await readout.textContent(), new RegExp('^' + local(taken[3])));
  await shot(page, 'pro-trends', SIZES);
  // The CSV: the table's rows, newest first, the figures as plain numbers.
  const csv = await downloaded(page, () => page.getByRole('button', { name: 'Export CSV' }).click());
  assert.match(csv.name, /^glimmerfold-vcsa01\.harborline\.example-trends-all-\d{8}-\d{4}\.csv$/);
  const lines = fs.readFileSync(csv.file, 'utf8').split('\n');
  assert.equal(lines[0].slice(0, 1), '\ufeff');
  const head = lines[0].slice(1).split(',');
  assert.deepEqual(head.slice(0, 3), ['Taken at (UTC)', 'VMs', 'Powered on']);
  assert.equal(lines.length, 6, 'header, four scans, final newline');
  const used = head.indexOf('Storage used (bytes)');
  const cpu = head.indexOf('CPU in use (%)');
  const cpuShown = await columnOf('CPU in use');
  for (const [k, i] of [3, 2, 1, 0].entries()) {
    const cells = lines[k + 1].split(',');
    assert.equal(cells[0], taken[i]);
    assert.equal(cells[1], vms[i]);
    assert.equal(Number(cells[used]), kept.scans.find((e) => e.takenAt === taken[i]).storageUsed);
    assert.equal(cells[cpu] + '%', cpuShown[k], 'the page and the file give the same numbers');
  }

  // Compare offers the kept scans but the one shown, newest first...
  await page.getByRole('banner').getByRole('button', { name: 'Compare…' }).click();
  const picks = page.getByRole('dialog', { name: 'Compare scans' }).getByRole('list', { name: 'Kept scans' }).getByRole('button');
  await picks.first().waitFor();
  assert.deepEqual(await picks.locator('.pro-pick-time').allTextContents(), [2, 1, 0].map((i) => local(taken[i])));
  await shot(page, 'pro-compare-dialog-kept', SIZES);
  await page.getByRole('dialog', { name: 'Compare scans' }).getByRole('button', { name: 'Cancel' }).click();
  // ...and so does each row: the older of the two is "from".
  await page.getByRole('main').getByRole('link', { name: 'Scan history' }).click();
  await rowOf(page, taken[1]).getByRole('button', { name: startsWith('Compare') }).click();
  await page.getByRole('heading', { name: 'Changes', exact: true }).waitFor();
  assert.match(await page.locator('.pro-side').first().textContent(), new RegExp('taken ' + local(taken[1])));
  assert.match(await page.locator('.pro-side').last().textContent(), new RegExp('taken ' + local(taken[3])));
  await page.getByRole('button', { name: 'VMs 4' }).waitFor();
  assert.deepEqual(await page.getByRole('table', { name: 'VMs' }).locator('tbody tr td:first-child').allTextContents(), Array(4).fill('Added'));

  // Open the oldest: it becomes the report shown.
  await openHistory(page);
  await rowOf(page, taken[0]).getByRole('button', { name: startsWith('Open') }).click();
  await overview(page);
  assert.equal((await gf.json('GET', '/api/history')).shown, idOf(taken[0]));
  assert.equal((await gf.json('GET', '/api/state')).source.collectedAt, taken[0]);
  await openHistory(page);
  await rowOf(page, taken[0]).getByText('Shown', { exact: true }).waitFor();

  // Keep 30 days: the scan of 60 days ago goes, the one shown (200 days) stays.
  await page.getByRole('button', { name: 'For a number of days' }).click();
  await page.getByRole('spinbutton', { name: 'Number of days' }).fill('30');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.getByText('Saved. 1 older scan was removed to fit.', { exact: true }).waitFor();
  await waitFor(async () => (await rows(page).count()) === 3, 'three rows');
  assert.equal(await rowOf(page, taken[1]).count(), 0);
  assert.deepEqual((await gf.json('GET', '/api/history')).retention, { mode: 'days', maxBytes: 5 * 2 ** 30, days: 30 });
  await page.getByRole('spinbutton', { name: 'Number of days' }).fill('0');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.getByRole('alert').getByText('Give the number of days.').waitFor();

  // Delete: declined, then confirmed.
  const del = () => rowOf(page, taken[2]).getByRole('button', { name: startsWith('Delete') }).click();
  await del();
  let dialog = page.getByRole('dialog', { name: 'Delete this kept scan?' });
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await rows(page).count(), 3);
  await del();
  dialog = page.getByRole('dialog', { name: 'Delete this kept scan?' });
  await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
  await waitFor(async () => (await rows(page).count()) === 2, 'two rows');
  assert.deepEqual((await gf.json('GET', '/api/history')).scans.map((e) => e.takenAt), [taken[3], taken[0]]);

  // A kept file damaged on disk: the row says so and can still be deleted.
  const scansDir = path.join(historyFolder(gf), 'scans');
  const stamp = taken[3].replace(/[-:]/g, '').replace('T', '-').replace('Z', '');
  const name = fs.readdirSync(scansDir).find((f) => f.startsWith(stamp));
  fs.appendFileSync(path.join(scansDir, name), 'x');
  await page.reload();
  await page.getByRole('heading', { name: 'Scan history', exact: true }).waitFor();
  const damaged = rowOf(page, taken[3]);
  await damaged.getByText('Damaged', { exact: true }).waitFor();
  assert.match(await damaged.textContent(), /Its compressed scan file is damaged \(it has another size\)\./);
  assert.deepEqual(await damaged.getByRole('button').evaluateAll((bs) => bs.map((b) => b.title)), ['Delete']);
  await shot(page, 'pro-history-damaged', SIZES);
  await damaged.getByRole('button', { name: startsWith('Delete') }).click();
  await page.getByRole('dialog', { name: 'Delete this kept scan?' }).getByRole('button', { name: 'Delete', exact: true }).click();
  await waitFor(async () => (await rows(page).count()) === 1, 'one row');
  assert.equal(fs.existsSync(path.join(scansDir, name)), false);
});

test('a scan that cannot be kept still loads, and the failure is told once', async (t) => {
  const dir = tempDir('gf-e2e-pro-');
  const config = tempDir('gf-e2e-config-');
  // Where the history's folder belongs there is a file: it cannot be made.
  fs.mkdirSync(path.join(config, 'data', 'glimmerfold'), { recursive: true });
  fs.writeFileSync(path.join(config, 'data', 'glimmerfold', 'history'), 'not a folder');
  const files = [writeScan(dir, 'a.json', await variant({ daysAgo: 3 })), writeScan(dir, 'b.json', await variant({ daysAgo: 1 }))];
  const { gf, page } = await setup(t, { binary: PRO, config, open: false });
  t.after(() => {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(config, { recursive: true, force: true });
  });
  // Every toast about keeping that the page shows, as it appears.
  await page.addInitScript(() => {
    window.keepToasts = [];
    new MutationObserver((changes) => {
      for (const c of changes) {
        for (const n of c.addedNodes) {
          if (n.classList && n.classList.contains('toast') && /could not be kept/.test(n.textContent)) window.keepToasts.push(n.querySelector('p').textContent);
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const told = () => page.evaluate(() => window.keepToasts.slice());
  await page.goto(gf.link);
  await connectScreen(page);
  await page.getByLabel('Open a saved scan (.json)').setInputFiles(files[0]);
  await overview(page);
  await waitFor(async () => (await told()).length === 1, 'the toast');
  assert.match((await told())[0], /^This scan could not be kept in the history: .*history/);
  await shot(page, 'pro-keep-failed', SIZES);

  // Drawing the frame and its menus again, and other pages, tell it no more.
  await page.getByRole('button', { name: 'More', exact: true }).click();
  await page.keyboard.press('Escape');
  await page.evaluate(() => { location.hash = '#/x/trends'; });
  await page.getByRole('alert').getByText(/^Could not read the trends: The history is not available/).waitFor();
  await page.evaluate(() => { location.hash = '#/overview'; });
  await overview(page);
  assert.equal((await told()).length, 1);

  // The next scan that cannot be kept is told again.
  await openFile(page, files[1]);
  await waitFor(async () => (await told()).length === 2, 'the second toast');
  assert.equal((await gf.json('GET', '/api/state')).ext.history.keepFailed.seq, 2);
});
