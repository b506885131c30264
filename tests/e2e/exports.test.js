'use strict';
// Downloads from the page: each arrives under the name the program gives it
// and holds what the program serves.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { setup, shot } = require('./lib/browser');
const { tempDir } = require('./lib/program');
const { overview, openView, filterBox, exact, startsWith } = require('./lib/app');

async function menuItem(page, label) {
  await page.getByRole('button', { name: 'More ways to export' }).click();
  const menu = page.getByRole('menu');
  await menu.waitFor();
  return menu.getByRole('menuitem', { name: startsWith(label) });
}

// What openpyxl, an independent reader, finds in a workbook.
function readWorkbook(file) {
  const out = execFileSync('/usr/bin/python3', ['-c', `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
sheets = wb.sheetnames
first = [c.value for c in next(wb[sheets[0]].iter_rows(max_row=1))]
print(json.dumps({"sheets": sheets, "header": first}))
`, file]);
  return JSON.parse(out);
}

const CASES = [
  {
    name: 'the view\'s "Export CSV" button',
    route: '/api/export/csv/vms',
    ext: 'csv',
    go: async (page) => {
      await openView(page, 'Virtual machines');
      await page.getByRole('main').getByRole('button', { name: 'Export CSV' }).click();
    },
  },
  {
    name: '"CSV of this view" in the export menu',
    route: '/api/export/csv/vms',
    ext: 'csv',
    go: async (page) => {
      // Not offered where there is no view.
      await page.getByRole('button', { name: 'More ways to export' }).click();
      await page.getByRole('menu').waitFor();
      assert.equal(await page.getByRole('menuitem', { name: startsWith('CSV of this view') }).count(), 0);
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      assert.equal(await page.getByRole('button', { name: 'More ways to export' })
        .evaluate((b) => b === document.activeElement), true, 'Escape gives the focus back to the menu button');
      await openView(page, 'Virtual machines');
      const item = await menuItem(page, 'CSV of this view');
      await shot(page, 'menu-export');
      assert.match(await item.textContent(), /Every row of Virtual machines/);
      await item.click();
    },
  },
  {
    name: 'the top bar\'s "Export to Excel"',
    route: '/api/export/xlsx',
    ext: 'xlsx',
    go: async (page) => {
      await page.getByRole('button', { name: exact('Export to Excel') }).click();
    },
  },
  {
    name: '"Excel workbook" in the export menu',
    route: '/api/export/xlsx',
    ext: 'xlsx',
    go: async (page) => (await menuItem(page, 'Excel workbook')).click(),
  },
  {
    name: '"Save scan" in the export menu',
    route: '/api/export/json',
    ext: 'json',
    go: async (page) => (await menuItem(page, 'Save scan')).click(),
  },
];

for (const c of CASES) {
  test('a download from ' + c.name + ' arrives under its name', async (t) => {
    const { gf, page } = await setup(t, { args: ['-demo'] });
    await overview(page);
    const served = await gf.api('GET', c.route, undefined, { raw: true });
    assert.equal(served.status, 200);
    const name = served.headers.get('content-disposition').match(/^attachment; filename="([^"]+)"$/)[1];
    assert.match(name, new RegExp(`^glimmerfold-[A-Za-z0-9._-]+-\\d{8}-\\d{4}\\.${c.ext}$`));

    const arrived = page.waitForEvent('download');
    await c.go(page);
    const download = await arrived;
    assert.equal(download.suggestedFilename(), name);
    const dir = tempDir('gf-e2e-download-');
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const file = path.join(dir, download.suggestedFilename());
    await download.saveAs(file);
    const got = fs.readFileSync(file);
    if (c.ext === 'xlsx') {
      const views = await gf.json('GET', '/api/views');
      const wb = readWorkbook(file);
      assert.ok(wb.sheets.length >= views.length, wb.sheets.join(', '));
      assert.ok(wb.header.length > 0);
    } else {
      assert.ok(got.equals(served.body), 'the download holds what the program serves');
    }
  });
}

test('"CSV of these rows" saves what the filter shows, written as the program writes the whole view', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  await openView(page, 'Virtual machines');
  const offered = async () => {
    const item = await menuItem(page, 'CSV of these rows');
    const n = await item.count();
    await page.keyboard.press('Escape');
    return n;
  };
  assert.equal(await offered(), 0, 'not before the rows are narrowed');
  assert.equal(await page.getByRole('main').getByRole('button', { name: 'CSV of these rows' }).count(), 0);
  await filterBox(page).fill('sql');
  await page.getByText(/^Showing 3 of 3 matching \(46 total\) rows$/).waitFor();

  const whole = (await gf.api('GET', '/api/export/csv/vms', undefined, { raw: true })).body.toString('utf8');
  const [header, ...lines] = whole.split('\n');
  const want = [header, ...lines.filter((l) => l.toLowerCase().includes('sql'))].join('\n') + '\n';
  assert.equal(want.split('\n').length, 5);
  const dir = tempDir('gf-e2e-download-');
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const ways = [
    () => page.getByRole('main').getByRole('button', { name: 'CSV of these rows' }).click(),
    async () => {
      const item = await menuItem(page, 'CSV of these rows');
      assert.match(await item.textContent(), /The 3 rows the filter shows/);
      await item.click();
    },
  ];
  for (const go of ways) {
    const arrived = page.waitForEvent('download');
    await go();
    const download = await arrived;
    assert.match(download.suggestedFilename(), /^glimmerfold-vcsa01\.harborline\.example-vms-filtered\.csv$/);
    const file = path.join(dir, download.suggestedFilename());
    await download.saveAs(file);
    assert.equal(fs.readFileSync(file, 'utf8'), want);
  }
});
