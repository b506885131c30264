'use strict';
// Comparing scans in Glimmerfold Pro: "Compare…" in the top bar, the demo
// with a changed copy of it picked as a file, and the Changes page: the
// summary, a sortable, filterable table per kind, its CSV and the workbook.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { setup, shot, WIDE, NARROW, LARGE } = require('./lib/browser');
const { PRO, tempDir } = require('./lib/program');
const { loadDemo, startsWith } = require('./lib/app');
const { writeScan, rfc3339, downloaded } = require('./lib/proscans');

const SIZES = [NARROW, WIDE, LARGE];

test('the demo compared with a changed copy: adds, removes, renames and changes', async (t) => {
  const dir = tempDir('gf-e2e-pro-');
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const { gf, page } = await setup(t, { binary: PRO });
  await loadDemo(page);
  // Before anything is compared the page says so.
  await page.evaluate(() => { location.hash = '#/x/changes'; });
  await page.getByText('Nothing compared yet.').waitFor();
  await shot(page, 'pro-changes-empty', SIZES);

  // The copy: an hour later, one VM added, one host removed, a VM renamed,
  // another given more memory (and a usage figure that is no change), a
  // host upgraded.
  const demo = await gf.json('GET', '/api/export/json');
  const copy = JSON.parse(JSON.stringify(demo));
  copy.source.collectedAt = rfc3339(Date.parse(demo.source.collectedAt) + 3600000);
  const plain = copy.vms.filter((v) => !v.template);
  const [renamed, grown] = [plain[0], plain[1]];
  const oldName = renamed.name;
  renamed.name = 'renamed-01';
  grown.memoryMb *= 2;
  grown.cpuUsageMhz += 500;
  copy.vms.push({ ...JSON.parse(JSON.stringify(plain[2])), moref: 'vm-7001', instanceUuid: '5000aaaa-new', name: 'new-vm-01' });
  const removed = copy.hosts.pop();
  const upgraded = copy.hosts[0];
  const oldVersion = upgraded.version;
  upgraded.version = '8.0.9';
  const file = writeScan(dir, 'changed.json', copy);

  await page.getByRole('banner').getByRole('button', { name: 'Compare…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Compare scans' });
  await dialog.getByText(/^No other scans are kept yet/).waitFor(); // the demo is never kept
  await shot(page, 'pro-compare-dialog', SIZES);
  await dialog.getByLabel('Choose a scan file (.json)…').setInputFiles(file);
  await page.getByRole('heading', { name: 'Changes', exact: true }).waitFor();

  // The older scan is "from": the demo.
  const sides = page.locator('.pro-side');
  assert.match(await sides.first().textContent(), /^From \(older\)vcsa01\.harborline\.example/);
  assert.match(await sides.last().textContent(), /^To \(newer\)vcsa01\.harborline\.example/);
  // The summary: counts per kind, the totals that moved, the findings.
  const records = page.getByRole('region', { name: 'Records' });
  const counts = await records.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(counts.filter((r) => r[0] !== 'Findings'), [['VMs', '1', '0', '2'], ['Hosts', '0', '1', '1']]);
  const totals = page.getByRole('region', { name: 'Totals' });
  assert.match(await totals.textContent(), new RegExp(`VMs${demo.vms.length} → ${demo.vms.length + 1}\\+1`));
  assert.match(await totals.textContent(), new RegExp(`ESXi hosts${demo.hosts.length} → ${demo.hosts.length - 1}\u22121`));
  await page.getByRole('region', { name: 'Findings' }).waitFor();
  await shot(page, 'pro-changes', SIZES);

  // A table per kind: Change, the object and the changed members.
  const table = (label) => page.getByRole('table', { name: label });
  const cells = (label) => table(label).locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  await page.getByRole('button', { name: 'VMs 3' }).waitFor();
  assert.deepEqual(await cells('VMs'), [
    ['Changed', 'renamed-01', renamed.moref, `name: "${oldName}" → "renamed-01"`],
    ['Changed', grown.name, grown.moref, `memoryMb: ${grown.memoryMb / 2} → ${grown.memoryMb}`],
    ['Added', 'new-vm-01', 'vm-7001', '—'],
  ]);
  // Sorted by a header, as the views are; filtered by its box.
  await table('VMs').getByRole('button', { name: 'Name' }).click();
  assert.deepEqual((await cells('VMs')).map((r) => r[1]), [grown.name, 'new-vm-01', 'renamed-01'].sort((a, b) => a.localeCompare(b)));
  assert.equal(await table('VMs').locator('th[aria-sort="ascending"]').textContent(), 'Name');
  await page.getByRole('searchbox', { name: 'Filter these changes…' }).fill('RENAMED');
  await page.getByText('Showing 1 of 1 matching (3 total) rows').waitFor();
  assert.deepEqual((await cells('VMs')).map((r) => r[1]), ['renamed-01']);
  await page.getByRole('searchbox', { name: 'Filter these changes…' }).fill('nothing like this');
  await page.getByText('No rows match “nothing like this”.').waitFor();

  await page.getByRole('button', { name: 'Hosts 2' }).click();
  assert.deepEqual(await cells('Hosts'), [
    ['Changed', upgraded.name, upgraded.moref, `version: "${oldVersion}" → "8.0.9"`],
    ['Removed', removed.name, removed.moref, '—'],
  ]);

  // The table's CSV and every table in one workbook, as the program serves them.
  const csv = await downloaded(page, () => page.getByRole('button', { name: 'Export CSV' }).click());
  assert.match(csv.name, /^glimmerfold-vcsa01\.harborline\.example-changes-hosts-\d{8}-\d{4}\.csv$/);
  const text = fs.readFileSync(csv.file, 'utf8');
  assert.match(text, /^\ufeffChange,Name,Key,Changed members\n/);
  assert.ok(text.includes(`Removed,${removed.name},${removed.moref},`), text);
  const xlsx = await downloaded(page, () => page.getByRole('button', { name: 'Every table (.xlsx)' }).click());
  assert.match(xlsx.name, /^glimmerfold-vcsa01\.harborline\.example-changes-\d{8}-\d{4}\.xlsx$/);
  const book = JSON.parse(execFileSync('/usr/bin/python3', ['-c', `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
print(json.dumps({s: [[c for c in r] for r in wb[s].iter_rows(values_only=True)] for s in wb.sheetnames}))
`, xlsx.file]));
  assert.deepEqual(Object.keys(book), ['VMs', 'Hosts', 'Clusters', 'Resource pools', 'Datastores', 'Distributed switches',
    'Distributed port groups', 'Licenses', 'Datastore files', 'Findings']);
  assert.deepEqual(book.VMs.slice(1).map((r) => r[1]), ['renamed-01', grown.name, 'new-vm-01']);
  assert.deepEqual(book.Hosts.slice(1).map((r) => r[0]), ['Changed', 'Removed']);

  // Compare again: the dialog opens from the page too.
  await page.getByRole('button', { name: startsWith('Compare again') }).click();
  await page.getByRole('dialog', { name: 'Compare scans' }).getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
});
