'use strict';
// The live log: it follows the program's log, stops asking while paused and
// catches up on resume.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setup, shot } = require('./lib/browser');
const { waitFor } = require('./lib/program');
const { overview, sidebar, openOwnPage, filterBox, startsWith } = require('./lib/app');

test('the live log follows the program, pauses and resumes', async (t) => {
  // -verbose logs every request, so each mark below is a line of its own.
  const { gf, page } = await setup(t, { args: ['-demo', '-verbose'], open: false });
  // The page's clock runs as the real one, until the test moves it on or holds it.
  await page.clock.install();
  await page.goto(gf.link);
  await overview(page);
  const polls = [];
  page.on('request', (r) => { if (/\/api\/logs\?after=\d+$/.test(r.url())) polls.push(r.url()); });

  const nav = sidebar(page);
  await openOwnPage(page, 'Live log');
  const main = page.getByRole('main');
  await main.getByText(/Times are in this browser’s time zone \(Europe\/Berlin\)\./).waitFor();
  // It opens at Info: the request lines below are debug detail.
  assert.equal(await main.getByRole('button', { name: 'Info', exact: true }).getAttribute('aria-pressed'), 'true');
  await main.getByRole('button', { name: 'Debug', exact: true }).click();
  assert.equal(await filterBox(page).getAttribute('placeholder'), 'Filter log lines…');
  assert.equal(polls[0], new URL('/api/logs?after=0', gf.base).href, 'the first poll asks from the start');

  const mark = async (name) => {
    const r = await gf.api('GET', '/api/views/' + name);
    assert.equal(r.status, 404);
  };
  await mark('e2e-mark-before');
  await main.getByText(/e2e-mark-before/).first().waitFor();
  // The polls go on, each from the last sequence number received.
  await waitFor(() => polls.length >= 3 && !polls[polls.length - 1].endsWith('after=0'), 'later polls');
  await shot(page, 'log');

  await main.getByRole('button', { name: 'Pause', exact: true }).click();
  await main.getByRole('button', { name: 'Resume', exact: true }).waitFor();
  const paused = polls.length;
  await mark('e2e-mark-paused');
  // Four seconds pass in the page at once: more than two poll intervals.
  // A request the page makes after that comes after any poll they caused.
  await page.clock.runFor(4000);
  const after = page.waitForRequest((r) => r.url().endsWith('/favicon.svg?after-pause'));
  await page.evaluate(() => fetch('favicon.svg?after-pause', { cache: 'no-store' }).then(() => {}));
  await after;
  assert.equal(polls.length, paused, 'a paused log does not ask');
  assert.equal(await main.getByText(/e2e-mark-paused/).count(), 0);

  // With the page's clock held no timer fires: the poll comes from the press.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  const asked = page.waitForRequest((r) => /\/api\/logs\?after=\d+$/.test(r.url()));
  await main.getByRole('button', { name: 'Resume', exact: true }).click();
  await asked;
  await main.getByText(/e2e-mark-paused/).first().waitFor();
  await main.getByRole('button', { name: 'Pause', exact: true }).waitFor();
  await page.clock.resume();

  // The filter and the level pick what is shown.
  await filterBox(page).fill('e2e-mark-before');
  await waitFor(async () => (await main.getByText(/e2e-mark-paused/).count()) === 0, 'the filter');
  await main.getByText(/e2e-mark-before/).first().waitFor();
  await main.getByRole('button', { name: 'Error', exact: true }).click();
  await main.getByText('No log lines match.').waitFor();
  assert.equal(await main.getByRole('button', { name: 'Error', exact: true }).getAttribute('aria-pressed'), 'true');

  // The lines stay in the page while the user looks elsewhere.
  await main.getByRole('button', { name: 'Debug', exact: true }).click();
  await nav.getByRole('link', { name: 'Overview', exact: true }).click();
  await overview(page);
  await nav.getByRole('link', { name: startsWith('Live log') }).click();
  await main.getByRole('heading', { name: 'Live log' }).waitFor();
  await main.getByText(/e2e-mark-before/).first().waitFor();
});
