'use strict';
// How a page gets its token: the one-time launch link the program opens, the
// printed private link, and the links that must not sign anyone in.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setup, shot } = require('./lib/browser');
const { waitFor } = require('./lib/program');
const { connectScreen, exact } = require('./lib/app');

const LOCKED = 'Open Glimmerfold from its terminal link';
const TOKEN_KEY = 'glimmerfold.token';

function noSecret(url) {
  return !/#|boot=|token=/.test(url);
}

test('the launch link signs in once and leaves no secret in the address bar', async (t) => {
  const { gf, page } = await setup(t, { launcher: true, open: false });
  const link = await gf.launchLink();
  assert.ok(link.startsWith(gf.base + '#boot='), link);
  await page.goto(link);
  await connectScreen(page);
  assert.ok(noSecret(page.url()), page.url());
  assert.equal(await page.evaluate((k) => sessionStorage.getItem(k), TOKEN_KEY), gf.token);
  await shot(page, 'connect');

  // A reload signs in from the tab's storage, with nothing in the address.
  await page.reload();
  await connectScreen(page);
  assert.ok(noSecret(page.url()), page.url());
  assert.doesNotMatch(gf.out, /Access was reset/);
});

const BAD_LINKS = [
  {
    name: 'a token of 31 characters',
    fragment: () => '#token=' + 'a'.repeat(31),
    reason: 'This link is not valid.',
  },
  {
    name: 'a launch code the program never made',
    fragment: () => '#boot=' + 'b'.repeat(43),
    reason: 'this link is not valid: open Glimmerfold with the link printed in its terminal window',
  },
  {
    name: 'a token with a character outside the alphabet',
    fragment: () => '#token=' + 'c'.repeat(42) + '!',
    reason: null, // not a token fragment at all: no token, no reason
  },
  {
    name: 'no link at all',
    fragment: () => '',
    reason: null,
  },
];

for (const c of BAD_LINKS) {
  test('locked screen for ' + c.name, async (t) => {
    const { gf, page } = await setup(t, { open: false });
    await page.goto(gf.base + c.fragment());
    await page.getByRole('heading', { name: LOCKED }).waitFor();
    await page.getByText('For your safety this page only works when opened with the private link Glimmerfold ' +
      'printed when it started.', { exact: false }).waitFor();
    const alerts = await page.getByRole('alert').allTextContents();
    if (c.reason) assert.deepEqual(alerts.map((a) => a.trim()), [c.reason]);
    else assert.deepEqual(alerts.filter((a) => a.trim()), []);
    if (c.fragment().includes('=' + 'a'.repeat(31))) {
      assert.ok(noSecret(page.url()), page.url());
      await shot(page, 'locked');
    }
    assert.equal(await page.evaluate((k) => sessionStorage.getItem(k), TOKEN_KEY), null);
  });
}

test('a reused launch link locks both tabs out and the new printed link signs in', async (t) => {
  const { gf, page, context } = await setup(t, { launcher: true, open: false });
  const link = await gf.launchLink();
  await page.goto(link);
  await connectScreen(page);

  // Someone else opens the same launch link: access is reset.
  const other = await context.newPage();
  await other.goto(link);
  await other.getByRole('heading', { name: LOCKED }).waitFor();
  await other.getByRole('alert').filter({ hasText: exact("this link was already used, possibly by someone " +
    "else; access has been reset: use the new link printed in Glimmerfold's terminal window") }).waitFor();
  assert.ok(noSecret(other.url()), other.url());
  const fresh = await waitFor(() => {
    const m = gf.out.match(/Access was reset\. Your new private link:\n\n {2}(\S+#token=([A-Za-z0-9_-]{43}))\n/);
    return m && { url: m[1], token: m[2] };
  }, 'the new private link');
  assert.notEqual(fresh.token, gf.token);

  // The first tab's token is gone: its next request ends on the locked screen.
  await page.reload();
  await page.getByRole('heading', { name: LOCKED }).waitFor();
  assert.equal(await page.evaluate((k) => sessionStorage.getItem(k), TOKEN_KEY), null);

  // Pasting the new link into the open tab signs it in without a reload.
  await page.evaluate((hash) => { location.hash = hash; }, fresh.url.slice(fresh.url.indexOf('#')));
  await connectScreen(page);
  assert.ok(noSecret(page.url()), page.url());
});

test('the start-failed screen when the program has gone away', async (t) => {
  const { gf, page } = await setup(t);
  await connectScreen(page);
  assert.equal(await gf.stop(), 0);
  // The private link pasted again starts the client over, with nobody there.
  await page.evaluate((hash) => { location.hash = hash; }, '#token=' + gf.token);
  await page.getByRole('heading', { name: 'Glimmerfold could not start' }).waitFor();
  await page.getByText('Check that Glimmerfold is still running, then try again.').waitFor();
  assert.ok((await page.getByRole('alert').textContent()).trim().length > 0);
  await shot(page, 'start-failed');
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.getByRole('heading', { name: 'Glimmerfold could not start' }).waitFor();
});
