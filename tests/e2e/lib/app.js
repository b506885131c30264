'use strict';
// Steps a user takes in the client, found by role and by the texts on screen.

function exact(text) {
  return new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
}

function startsWith(text) {
  return new RegExp('^\\s*' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
}

const CONNECT = 'Connect to vCenter or ESXi';

async function connectScreen(page) {
  await page.getByRole('heading', { name: CONNECT }).waitFor();
}

async function overview(page, timeout = 30000) {
  await page.getByRole('heading', { name: 'Overview', exact: true }).waitFor({ timeout });
}

async function loadDemo(page) {
  await page.getByRole('button', { name: 'Explore with demo data' }).click();
  await overview(page);
}

function sidebar(page) {
  return page.getByRole('navigation').first();
}

// Opens a view from the sidebar, as a user who knows its name would.
async function openView(page, label) {
  const nav = sidebar(page);
  await nav.getByPlaceholder('Find a view…').fill(label);
  await nav.getByRole('link', { name: startsWith(label) }).first().click();
  await viewShown(page, label);
}

// Opens a page of the program's own sidebar group ("Live log", "Help & feedback").
async function openOwnPage(page, label) {
  const nav = sidebar(page);
  const own = nav.getByRole('button', { name: startsWith('Glimmerfold') });
  if ((await own.getAttribute('aria-expanded')) !== 'true') await own.click();
  await nav.getByRole('link', { name: startsWith(label) }).click();
  await page.getByRole('main').getByRole('heading', { name: label, exact: true }).waitFor();
}

async function viewShown(page, label) {
  await page.getByRole('main').getByRole('heading', { name: startsWith(label) }).first().waitFor();
  await page.getByText(/^Showing \d+ of \d+|^No rows match|^Nothing to show|^Not collected/).first().waitFor();
}

// A count as the page may write it: 1200 or 1,200.
function count(n) {
  return String(n).replace(/\B(?=(\d{3})+$)/g, ',?');
}

// The table foot's count line.
function showing(drawn, matching, total = matching) {
  let text = `^Showing ${count(drawn)} of ${count(matching)}`;
  if (matching < total) text += ` matching \\(${count(total)} total\\)`;
  return new RegExp(text + ' rows$');
}

function table(page) {
  return page.getByRole('main').locator('table').first();
}

// The rows in the table now: only those on screen and a margin are in the
// page; each knows its place among all of them (aria-rowindex, 2 for the first).
function bodyRows(page) {
  return table(page).locator('tbody tr[data-j]');
}

function row(page, n) {
  return table(page).locator(`tbody tr[aria-rowindex="${n + 2}"]`);
}

// Waits until the table has settled: the rows on screen are filled in and
// no question to the view worker is open.
async function settled(page) {
  await page.waitForFunction(() => {
    const t = document.querySelector('main table');
    const foot = document.querySelector('main .table-foot');
    if (!t || !foot || !/^Showing [\d,]+ of/.test(foot.textContent)) return false;
    return !foot.querySelector('.foot-busy') && !t.querySelector('tbody tr.pending');
  });
}

// The number of rows the foot says are drawn (reachable by scrolling).
async function drawnCount(page) {
  await settled(page);
  const text = await page.locator('main .table-foot .foot-count').textContent();
  return Number(text.match(/^Showing ([\d,]+)/)[1].replace(/,/g, ''));
}

// The texts of one column of every drawn row, by the column's title: the
// table is scrolled from top to bottom and each row read as it comes by.
async function columnTexts(page, title) {
  const n = await drawnCount(page);
  return table(page).evaluate(async (t, [name, total]) => {
    const heads = [...t.querySelectorAll('thead th')].map((th) => th.textContent.trim());
    const col = heads.indexOf(name);
    if (col < 0) throw new Error('no column ' + name + ' in ' + heads.join(', '));
    const wrap = t.closest('.table-wrap');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const got = new Map();
    wrap.scrollTop = 0;
    for (let guard = 0; got.size < total && guard < 10000; guard++) {
      await frame();
      if (t.querySelector('tbody tr.pending')) continue;
      for (const tr of t.querySelectorAll('tbody tr[data-j]')) got.set(Number(tr.getAttribute('aria-rowindex')), tr.cells[col].textContent.trim());
      if (got.size >= total) break;
      const before = wrap.scrollTop;
      wrap.scrollTop += Math.max(40, wrap.clientHeight * 0.8);
      if (wrap.scrollTop === before && !t.querySelector('tbody tr.pending')) break;
    }
    // Back at the top, as it was, once the rows there are drawn again.
    wrap.scrollTop = 0;
    await frame();
    while (t.querySelector('tbody tr.pending') || !t.querySelector('tbody tr[aria-rowindex="2"]')) {
      if (!total) break;
      await frame();
    }
    return [...got.keys()].sort((a, b) => a - b).map((k) => got.get(k));
  }, [title, n]);
}

function columnButton(page, title) {
  return table(page).locator('thead th').getByRole('button', { name: exact(title) });
}

function filterBox(page) {
  return page.getByPlaceholder(/^Filter rows in this view|^Filter log lines|^Open a view to filter/);
}

function toast(page, text) {
  return page.getByText(text, { exact: true });
}

module.exports = {
  exact, startsWith, count, showing, CONNECT, connectScreen, overview, loadDemo, sidebar, openView, openOwnPage, viewShown, table, bodyRows,
  row, settled, drawnCount, columnTexts, columnButton, filterBox, toast,
};
