'use strict';
// The frame around the report: closing the scan and quitting, both behind a
// confirmation that only the confirm button passes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setup, shot } = require('./lib/browser');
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
