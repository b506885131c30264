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
