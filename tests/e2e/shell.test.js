'use strict';
// The frame around the report: closing the scan and quitting, both behind a
// confirmation that only the confirm button passes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setup, shot, WIDE, NARROW } = require('./lib/browser');
const { connectScreen, overview } = require('./lib/app');

// The inner quotes may be typographic ones.
const GONE = /^Anything not exported or saved with ["“]Save scan["”] will be gone\.$/;

async function closeScanDialog(page) {
  await page.getByRole('button', { name: 'More', exact: true }).click();
  const item = page.getByRole('menuitem', { name: /^Close scan/ });
  await item.getByText('Back to the connect screen. Quit is in the footer.').waitFor();
  await shot(page, 'menu-more');
  await item.click();
  const dialog = page.getByRole('dialog', { name: 'Close this scan?' });
  await dialog.getByText(GONE).waitFor();
  return dialog;
}

const DECLINE = [
  { name: 'Cancel', act: (dialog) => dialog.getByRole('button', { name: 'Cancel' }).click() },
  { name: 'Escape', act: (dialog) => dialog.page().keyboard.press('Escape') },
];

for (const c of DECLINE) {
  test(`closing the scan, declined with ${c.name}, keeps it`, async (t) => {
    const { gf, page } = await setup(t, { args: ['-demo'] });
    await overview(page);
    const dialog = await closeScanDialog(page);
    await c.act(dialog);
    await dialog.waitFor({ state: 'hidden' });
    await overview(page);
    assert.equal((await gf.json('GET', '/api/state')).loaded, true);
  });
}

test('closing the scan, confirmed, goes back to the connect screen', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const dialog = await closeScanDialog(page);
  await dialog.getByRole('button', { name: 'Close scan', exact: true }).click();
  await connectScreen(page);
  assert.equal((await gf.json('GET', '/api/state')).loaded, false);
});

test('quitting from the footer stops the program', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  await page.getByRole('contentinfo').getByText(`Served locally at ${new URL(gf.base).origin}`).waitFor();
  await page.getByRole('contentinfo').getByRole('button', { name: 'Quit', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Quit Glimmerfold?' });
  await dialog.getByText(GONE).waitFor();
  await dialog.getByRole('button', { name: 'Quit', exact: true }).click();
  await page.getByRole('heading', { name: 'Glimmerfold has stopped' }).waitFor();
  await page.getByText('You can close this tab. Start Glimmerfold again to scan more.').waitFor();
  const { code } = await gf.exited;
  assert.equal(code, 0);
  await shot(page, 'stopped');
});

test('at the foot of a long page the back-to-top button leaves the footer usable', async (t) => {
  const { page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const footer = page.getByRole('contentinfo');
  for (const vp of [WIDE, NARROW]) {
    await page.setViewportSize(vp);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.getByRole('button', { name: 'Back to top' }).waitFor();
    const covered = await footer.evaluate((f) => [...f.querySelectorAll('button')].filter((b) => {
      const r = b.getBoundingClientRect();
      return !b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    }).map((b) => b.textContent));
    assert.deepEqual(covered, [], `covered at ${vp.width} px`);
    // Nothing covers them (checked above), so they take a click as they are.
    const dark = footer.getByRole('button', { name: 'Dark', exact: true });
    await dark.click();
    assert.equal(await dark.getAttribute('aria-pressed'), 'true');
    await footer.getByRole('button', { name: 'System', exact: true }).click();
  }
});

test('on a phone the views open as a drawer over the page, which Escape and a choice close', async (t) => {
  const { page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  await page.setViewportSize(NARROW);
  const toggle = page.getByRole('button', { name: 'Views', exact: true });
  const heading = page.getByRole('heading', { name: 'Overview', exact: true });
  const y = await heading.evaluate((e) => e.getBoundingClientRect().top);
  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  const nav = page.getByRole('navigation', { name: 'Views' });
  await nav.getByPlaceholder('Find a view…').waitFor();
  assert.equal(await page.getByPlaceholder('Find a view…').evaluate((e) => e === document.activeElement), true);
  assert.equal(await heading.evaluate((e) => e.getBoundingClientRect().top), y, 'the page stays where it was');
  await shot(page, 'nav-drawer');
  await page.setViewportSize(NARROW);
  await page.keyboard.press('Escape');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.equal(await toggle.evaluate((e) => e === document.activeElement), true, 'the focus goes back to the button');
  assert.equal(await nav.isVisible(), false);
  await toggle.click();
  await nav.getByRole('button', { name: /^Compute/ }).click();
  await nav.getByRole('link', { name: /^Virtual machines/ }).click();
  await page.getByRole('heading', { name: /^Virtual machines/ }).waitFor();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  await page.setViewportSize(WIDE);
});

test('a refused connection is explained beside the form, in words', async (t) => {
  const { page } = await setup(t);
  await connectScreen(page);
  await page.getByLabel('Server').fill('127.0.0.1:1');
  await page.getByLabel('Username').fill('reader@vsphere.local');
  await page.getByLabel('Password').fill('x');
  await page.getByRole('button', { name: 'Connect and scan' }).click();
  const form = page.locator('form');
  const alert = form.getByRole('alert');
  await alert.getByText('Could not connect to 127.0.0.1:1.', { exact: true }).waitFor();
  await alert.getByText('Nothing answered at that address. Check the server name and port, and that vCenter is running.').waitFor();
  await alert.getByText(/^The server said: /).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Connect and scan' }).isEnabled(), true);
  await shot(page, 'connect-refused');
});
