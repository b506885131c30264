'use strict';
// A report view as a user works it: sorting, filtering, paging, the detail
// panel with the keyboard, and a view that went stale under the page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setup, shot } = require('./lib/browser');
const { scanFile } = require('./lib/program');
const { connectScreen, overview, sidebar, openView, viewShown, table, bodyRows, row, drawnCount, columnTexts, columnButton, filterBox,
  toast, startsWith, showing, count } = require('./lib/app');

// Columns of the demo estate that mix dated cells (with a number) and texts
// without one ("—", "Never"), and the rows in the order each sort must show
// them, by position in the view: dated cells first in both directions, by
// date; ties (the same date, the same text) in the view's order. (The rule
// itself is tested case by case in tests/web.)
const MIXED = [
  { view: 'files', label: 'Datastore files', column: 'Modified',
    up: [115, 116, 106, 117, 113, 114, 72, 70, 68, 66, 63, 59, 56, 51, 49, 47, 45, 108, 42, 39, 112, 103, 36, 101, 33, 99, 30, 97, 27,
      95, 24, 93, 21, 91, 17, 89, 15, 87, 13, 85, 11, 83, 9, 81, 7, 79, 5, 77, 2, 74, 0, 1, 3, 4, 6, 8, 10, 12, 14, 16, 18, 19, 20,
      22, 23, 25, 26, 28, 29, 31, 32, 34, 35, 37, 38, 40, 41, 43, 44, 46, 48, 50, 52, 53, 54, 55, 57, 58, 60, 61, 62, 64, 65, 67, 69,
      71, 73, 75, 76, 78, 80, 82, 84, 86, 88, 90, 92, 94, 96, 98, 100, 102, 104, 105, 107, 109, 111, 110],
    down: [1, 3, 4, 6, 8, 10, 12, 14, 16, 18, 19, 20, 22, 23, 25, 26, 28, 29, 31, 32, 34, 35, 37, 38, 40, 41, 43, 44, 46, 48, 50, 52,
      53, 54, 55, 57, 58, 60, 61, 62, 64, 65, 67, 69, 71, 73, 75, 76, 78, 80, 82, 84, 86, 88, 90, 92, 94, 96, 98, 100, 102, 104, 105,
      107, 109, 111, 0, 74, 2, 77, 5, 79, 7, 81, 9, 83, 11, 85, 13, 87, 15, 89, 17, 91, 21, 93, 24, 95, 27, 97, 30, 99, 33, 101, 36,
      103, 112, 39, 42, 108, 45, 47, 49, 51, 56, 59, 63, 66, 68, 70, 72, 113, 114, 117, 106, 116, 115, 110] },
  { view: 'licenses', label: 'Licenses', column: 'Expires', up: [2, 0, 1], down: [2, 0, 1] },
];

for (const c of MIXED) {
  test(`sorting ${c.label} by ${c.column} keeps numbered cells first both ways`, async (t) => {
    const { gf, page } = await setup(t, { args: ['-demo'] });
    await overview(page);
    const view = await gf.json('GET', '/api/views/' + c.view);
    const col = view.columns.indexOf(c.column);
    const texts = view.rows.map((r) => r.cells[col].t);
    assert.ok(view.rows.some((r) => r.cells[col].n === undefined) && view.rows.some((r) => r.cells[col].n !== undefined),
      'the column mixes numbered and unnumbered cells');
    await openView(page, c.label);
    assert.deepEqual(await columnTexts(page, c.column), texts);
    const button = columnButton(page, c.column);
    for (const [dir, want] of [['ascending', c.up], ['descending', c.down], ['unsorted', texts.map((_, i) => i)]]) {
      await button.click();
      assert.deepEqual(await columnTexts(page, c.column), want.map((i) => texts[i]), dir);
      assert.ok(await button.evaluate((b) => b === document.activeElement), 'focus stays on the header');
    }
  });
}

test('filtering matches the rows whose texts hold the filter, and says how many', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const view = await gf.json('GET', '/api/views/vms');
  const matching = (q) => view.rows.filter((r) => r.cells.map((c) => c.t).join('\u0001').toLowerCase()
    .includes(q.trim().toLowerCase()));
  await openView(page, 'Virtual machines');
  const box = filterBox(page);
  assert.equal(await box.getAttribute('placeholder'), 'Filter rows in this view — VM, host, datastore, IP…');

  for (const q of ['SQL', '  prod ', 'ESX1']) {
    const want = matching(q);
    assert.ok(want.length > 0 && want.length < view.rows.length, q);
    await box.fill(q);
    await page.getByText(showing(want.length, want.length, view.rows.length)).waitFor();
    assert.deepEqual(await columnTexts(page, view.columns[0]), want.map((r) => r.cells[0].t), q);
    await page.getByText(new RegExp(want.length === 1 ? '^1 row matches$' : `^${count(want.length)} rows match$`))
      .waitFor({ state: 'attached' });
  }
  await box.fill('zz-nothing-here');
  await page.getByText('No rows match “zz-nothing-here”.').waitFor();
  await box.fill('');
  await page.getByText(showing(view.rows.length, view.rows.length)).waitFor();

  // A filter keeps the sort: the matching rows in sorted order.
  await columnButton(page, view.columns[0]).click();
  await box.fill('prod');
  const want = matching('prod');
  await page.getByText(showing(want.length, want.length, view.rows.length)).waitFor();
  assert.deepEqual(await columnTexts(page, view.columns[0]), [
    'app-api-01', 'app-api-02', 'app-api-03', 'app-api-04', 'app-api-05', 'app-api-06', 'app-erp-01', 'app-erp-02',
    'backup-proxy-01', 'backup-proxy-02', 'cache-01', 'cache-02', 'cache-03', 'dc-01', 'dc-02', 'file-01', 'file-02', 'mail-01',
    'sql-prod-01', 'sql-prod-02', 'sql-prod-03', 'web-prod-01', 'web-prod-02', 'web-prod-03', 'web-prod-04', 'web-prod-05',
    'web-prod-06', 'web-prod-07', 'web-prod-08']);
});

test('"Show 500 more" pages through a generated scan opened with the file picker', async (t) => {
  const file = scanFile(1200);
  if (!file) return t.skip('gf-gen is not built (configure with GF_BENCH=ON)');
  const { gf, page } = await setup(t);
  await connectScreen(page);
  await page.getByLabel('Open a saved scan (.json)').setInputFiles(file);
  await overview(page);
  const state = await gf.json('GET', '/api/state');
  assert.equal(state.source.kind, 'imported');
  await sidebar(page).getByText(/^Saved scan · /).waitFor();
  await sidebar(page).getByText('Ages as of this scan', { exact: true }).waitFor();
  const total = (await gf.json('GET', '/api/views')).find((v) => v.id === 'vms').count;
  assert.equal(total, 1200);

  await openView(page, 'Virtual machines');
  assert.equal(await drawnCount(page), 500);
  await page.getByText(showing(500, 1200)).waitFor();
  await page.getByRole('button', { name: 'Show 500 more' }).click();
  await page.getByText(showing(1000, 1200)).waitFor();
  assert.equal(await drawnCount(page), 1000);
  // The first added row has the focus, so the keyboard goes on from there.
  await page.waitForFunction(() => document.activeElement.getAttribute('aria-rowindex') === '502');
  await page.getByRole('button', { name: 'Show 200 more' }).click();
  await page.getByText(showing(1200, 1200)).waitFor();
  assert.equal(await page.getByRole('button', { name: /^Show \d+ more$/ }).count(), 0);
  await page.getByText('Click a row (or press Enter) for full details').waitFor();
});

// The detail panel: its heading (the object the row is about: a finding's
// object, else the row's first cell), and the sections the server sends.
async function detailShows(page, gf, view, n) {
  const name = view.rows[n].cells[view.id === 'health' ? view.columns.indexOf('Object') : 0].t;
  const detail = (await gf.json('GET', `/api/views/${view.id}/rows/${n}?rev=${view.rev}`)).detail;
  const panel = page.getByRole('region', { name }).or(page.getByRole('complementary', { name }));
  await panel.getByRole('heading', { name, exact: true }).waitFor();
  for (const s of detail) await panel.getByRole('heading', { name: s.title, exact: true }).waitFor();
  return panel;
}

test('a row opens its detail, and the keyboard moves between rows', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const view = await gf.json('GET', '/api/views/vms');
  await openView(page, 'Virtual machines');
  const rows = bodyRows(page);

  // One row is in the tab order: the first, until one is selected.
  assert.deepEqual(await rows.evaluateAll((rs) => rs.map((r) => r.tabIndex).filter((i) => i === 0).length), 1);
  await rows.nth(0).focus();
  await page.keyboard.press('Enter');
  const panel = await detailShows(page, gf, view, 0);
  assert.equal(await panel.getByRole('heading', { name: view.rows[0].cells[0].t, exact: true })
    .evaluate((h) => h === document.activeElement), true, 'Enter moves focus to the detail heading');
  await shot(page, 'view-vms-detail');

  await rows.nth(0).focus();
  await page.keyboard.press('ArrowDown');
  await detailShows(page, gf, view, 1);
  assert.equal(await rows.nth(1).evaluate((r) => r === document.activeElement && r.tabIndex === 0), true);
  await page.keyboard.press('ArrowDown');
  await detailShows(page, gf, view, 2);
  await page.keyboard.press('ArrowUp');
  await detailShows(page, gf, view, 1);
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Close details' }).waitFor({ state: 'detached' });

  // After sorting, a row is fetched by its place in the view, not on screen.
  const col = view.columns.indexOf('Name') >= 0 ? view.columns.indexOf('Name') : 0;
  await columnButton(page, view.columns[col]).click();
  await columnButton(page, view.columns[col]).click();
  const first = (await columnTexts(page, view.columns[col]))[0];
  const n = view.rows.findIndex((r) => r.cells[col].t === first);
  const asked = page.waitForRequest((r) => /\/api\/views\/vms\/rows\/\d+\?rev=\d+$/.test(r.url()));
  await rows.nth(0).locator('td').first().click();
  assert.match((await asked).url(), new RegExp(`/rows/${n}\\?rev=${view.rev}$`));
  await detailShows(page, gf, view, n);
  await page.getByRole('button', { name: 'Close details' }).click();
  await page.getByRole('button', { name: 'Close details' }).waitFor({ state: 'detached' });
});

// Screens of a few other views with their detail panels, for the review.
test('host, datastore and health rows show their details', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  for (const [id, label] of [['hosts', 'ESXi hosts'], ['datastores', 'Datastores'], ['health', 'Health checks']]) {
    const view = await gf.json('GET', '/api/views/' + id);
    await openView(page, label);
    await bodyRows(page).nth(0).locator('td').first().click();
    await detailShows(page, gf, view, 0);
    await shot(page, `view-${id}-detail`);
  }
});

test('a row opened after the scan changed reloads the view and says so', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  await openView(page, 'Virtual machines');
  const before = (await gf.json('GET', '/api/views/vms')).rev;
  // Another tab loads the demo again: the report under this view is replaced.
  await gf.json('POST', '/api/demo');
  const view = await gf.json('GET', '/api/views/vms');
  assert.equal(view.rev, before + 1);

  const stale = page.waitForResponse((r) => /\/rows\/0\?rev=/.test(r.url()));
  await bodyRows(page).nth(0).locator('td').first().click();
  assert.equal((await stale).status(), 412);
  await toast(page, 'The scan was updated, so this view was reloaded.').waitFor();
  await viewShown(page, 'Virtual machines');
  // The reloaded view carries the new revision, so the row opens now.
  const fresh = page.waitForResponse((r) => r.url().endsWith(`/rows/0?rev=${view.rev}`));
  await bodyRows(page).nth(0).locator('td').first().click();
  assert.equal((await fresh).status(), 200);
  await detailShows(page, gf, view, 0);
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await toast(page, 'The scan was updated, so this view was reloaded.').waitFor({ state: 'detached' });
  assert.equal(await table(page).count(), 1);
  assert.ok(await page.getByRole('main').getByRole('heading', { name: startsWith('Virtual machines') }).count());
});

test('Shift-click sorts by one more column; a plain click sorts by that column alone', async (t) => {
  const { page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  await openView(page, 'ESXi hosts');
  await columnButton(page, 'Cluster').click();
  await columnButton(page, 'VMs').click({ modifiers: ['Shift'] });
  await columnButton(page, 'VMs').click({ modifiers: ['Shift'] });
  const hosts = (ns) => ns.map((n) => `esx${String(n).padStart(2, '0')}.harborline.example`);
  // Dev before Prod-A before Prod-B; in each, most VMs first, ties in the view's order.
  assert.deepEqual(await columnTexts(page, 'Host'), hosts([13, 14, 15, 18, 16, 17, 1, 2, 3, 4, 5, 6, 9, 10, 11, 7, 8, 12]));
  const heads = table(page).locator('thead th');
  assert.equal(await heads.nth(1).getAttribute('aria-sort'), 'ascending', 'the first key is the one announced');
  assert.deepEqual(await table(page).locator('thead .sort-rank').allTextContents(), ['1', '2']);
  assert.match(page.url(), /sort=1a,6d$/);
  await shot(page, 'view-hosts-multisort');
  // A third Shift-click on the second key takes it out again.
  await columnButton(page, 'VMs').click({ modifiers: ['Shift'] });
  assert.deepEqual(await columnTexts(page, 'Host'), hosts([13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]));
  await columnButton(page, 'VMs').click({ modifiers: ['Shift'] });
  await columnButton(page, 'Uptime').click();
  assert.deepEqual((await columnTexts(page, 'Uptime')).slice(0, 3), ['34 days', '34 days', '39 days']);
  assert.equal(await table(page).locator('thead .sort-rank').count(), 0);
  assert.equal(await heads.nth(7).getAttribute('aria-sort'), 'ascending');
});

test('columns and the details panel are resized by dragging, by the arrow keys, and a double click gives a column its width back', async (t) => {
  const { page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  await openView(page, 'ESXi hosts');
  const width = (loc) => loc.evaluate((el) => Math.round(el.getBoundingClientRect().width));
  const model = table(page).locator('thead th').nth(2);
  const handle = page.getByRole('separator', { name: 'Width of Model' });
  const fitted = await width(model);
  const drag = async (loc, dx) => {
    const box = await loc.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
  };
  await drag(handle, 80);
  assert.equal(await width(model), fitted + 80);
  await handle.focus();
  await page.keyboard.press('ArrowLeft');
  assert.equal(await width(model), fitted + 64);
  await handle.dblclick();
  assert.equal(await width(model), fitted);

  await row(page, 0).click();
  const detail = page.locator('.detail');
  const splitter = page.getByRole('separator', { name: 'Width of the details' });
  await splitter.waitFor();
  const open = await width(detail);
  await drag(splitter, -60);
  assert.equal(await width(detail), open + 60, 'dragged to the left, the panel grows');
  await splitter.focus();
  await page.keyboard.press('ArrowRight');
  assert.equal(await width(detail), open + 40);
});

// The rows of the table in the page, and the focused row's place among all.
const inPage = (page) => bodyRows(page).count();
const focusedAt = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e && e.matches('tr[data-j]') ? Number(e.getAttribute('aria-rowindex')) - 2 : -1;
});

test('only the rows on screen are in the page, and the keyboard moves across all that are drawn', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const files = await gf.json('GET', '/api/views/files');
  await openView(page, 'Datastore files');
  assert.equal(await drawnCount(page), files.rows.length);
  assert.ok(await inPage(page) < files.rows.length, 'not every row is in the page');

  await bodyRows(page).first().focus();
  await page.keyboard.press('End');
  const last = files.rows.length - 1;
  await page.waitForFunction((n) => document.activeElement.getAttribute('aria-rowindex') === String(n + 2), last);
  assert.equal(await page.locator('tr[aria-rowindex="' + (last + 2) + '"]').getAttribute('aria-selected'), 'true');
  assert.ok(await inPage(page) < files.rows.length);
  // The row that ended up on screen is the view's last, as sent.
  const cells = await row(page, last).locator('td').allTextContents();
  assert.deepEqual(cells, files.rows[last].cells.map((c) => c.t));

  await page.keyboard.press('Home');
  assert.equal(await focusedAt(page), 0);
  // Down, one row at a time, well past the rows that were in the page.
  for (let k = 1; k <= 70; k++) {
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedAt(page), k);
  }
  await page.keyboard.press('PageUp');
  const up = await focusedAt(page);
  assert.ok(up < 70 && up > 50, 'a screenful up: ' + up);
  await page.keyboard.press('PageDown');
  assert.equal(await focusedAt(page), 70);
  await shot(page, 'view-files-far');
});

test('"Show all" reaches the end at once, with as few rows in the page as before', async (t) => {
  const file = scanFile(1200);
  if (!file) return t.skip('gf-gen is not built (configure with GF_BENCH=ON)');
  const { page } = await setup(t);
  await connectScreen(page);
  await page.getByLabel('Open a saved scan (.json)').setInputFiles(file);
  await overview(page);
  await openView(page, 'Virtual machines');
  const before = await inPage(page);
  await page.getByRole('button', { name: 'Show all', exact: true }).click();
  await page.getByText(showing(1200, 1200)).waitFor();
  // The first row added has the focus.
  await page.waitForFunction(() => document.activeElement.getAttribute('aria-rowindex') === '502');
  await page.keyboard.press('End');
  await page.waitForFunction(() => document.activeElement.getAttribute('aria-rowindex') === '1201');
  assert.ok(await inPage(page) <= before + 10, `${await inPage(page)} rows in the page, ${before} at first`);
  assert.equal(await page.getByRole('button', { name: /^Show (all|\d+ more)$/ }).count(), 0);
});

// Names with right-to-left overrides and control characters, which would
// otherwise make one name read as another.
test('inventory texts cannot pass for others: marks in place of control characters, each cell on its own', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const scan = await gf.json('GET', '/api/export/json');
  const names = { 'web-prod-01': 'invoice\u202Etxt.exe', 'web-prod-02': 'db\u0007-\u200Bprod', 'web-prod-03': '\u05e9\u05e8\u05ea-1' };
  for (const vm of scan.vms) if (names[vm.name]) vm.name = names[vm.name];
  assert.equal((await gf.api('POST', '/api/import', JSON.stringify(scan), { headers: { 'Content-Type': 'application/json' } })).status, 200);
  await page.reload();
  await overview(page);
  await openView(page, 'Virtual machines');
  const cell = (n) => row(page, n).locator('td').first();
  const cases = [
    { n: 0, text: 'invoiceRLOtxt.exe', marks: ['RLO'] },
    { n: 1, text: 'dbBEL-ZWSPprod', marks: ['BEL', 'ZWSP'] },
    { n: 2, text: '\u05e9\u05e8\u05ea-1', marks: [] },
  ];
  for (const c of cases) {
    assert.equal((await cell(c.n).textContent()), c.text);
    assert.deepEqual(await cell(c.n).locator('.hidden-char').allTextContents(), c.marks);
    // No override or control character reaches the page as it is.
    // eslint-disable-next-line no-control-regex -- these are the characters looked for
    assert.doesNotMatch(await cell(c.n).textContent(), /[\u0000-\u001f\u202a-\u202e\u2066-\u2069\u200b]/);
    assert.equal(await cell(c.n).getAttribute('dir'), 'auto');
    assert.equal(await cell(c.n).evaluate((td) => getComputedStyle(td).unicodeBidi), 'isolate');
  }
  await cell(0).click();
  const panel = page.getByRole('complementary').filter({ has: page.getByRole('button', { name: 'Close details' }) });
  const heading = panel.getByRole('heading', { level: 2 });
  await panel.getByText('Guest hostname').waitFor();
  assert.equal(await heading.textContent(), 'invoiceRLOtxt.exe');
  assert.equal(await heading.getAttribute('dir'), 'auto');
  assert.equal(await panel.locator('dd[dir="auto"]').count() > 0, true);
  await shot(page, 'view-vms-hostile-names');
});
