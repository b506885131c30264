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

function bodyRows(page) {
  return table(page).locator('tbody tr');
}

// The table draws its rows a slice per frame: waits until every row the
// foot counts ("Showing N of …") is in the table.
async function allDrawn(page) {
  await page.waitForFunction(() => {
    const t = document.querySelector('main table');
    const foot = [...document.querySelectorAll('main span')].find((e) => /^Showing [\d,]+ of/.test(e.textContent));
    if (!t || !foot) return false;
    return t.tBodies[0].rows.length === Number(foot.textContent.match(/^Showing ([\d,]+)/)[1].replace(/,/g, ''));
  });
}

// The number of rows drawn once drawing has finished.
async function drawnCount(page) {
  await allDrawn(page);
  return bodyRows(page).count();
}

// The texts of one column of the drawn rows, by the column's title.
async function columnTexts(page, title) {
  await allDrawn(page);
  return table(page).evaluate((t, name) => {
    const heads = [...t.querySelectorAll('thead th')].map((th) => th.textContent.trim());
    const i = heads.indexOf(name);
    if (i < 0) throw new Error('no column ' + name + ' in ' + heads.join(', '));
    return [...t.querySelectorAll('tbody tr')].map((tr) => tr.cells[i].textContent.trim());
  }, title);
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
  drawnCount, columnTexts, columnButton, filterBox, toast,
};
