'use strict';
// Live scans from the connect screen against the vCenter simulator.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setup, shot } = require('./lib/browser');
const { tempDir } = require('./lib/program');
const { Simulator, trust } = require('./lib/sim');
const { connectScreen, overview, toast } = require('./lib/app');

async function simulator(t, ...flags) {
  const sim = await Simulator.start('-dc', '1', '-cluster', '1', '-host', '2', '-vm', '3', ...flags);
  t.after(() => sim.stop());
  return sim;
}

async function fillConnect(page, sim, password = 'pass') {
  await page.getByLabel('Server').fill(sim.server);
  await page.getByLabel('Username').fill('user');
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Connect and scan' }).click();
}

test('connecting through the trust prompt follows a slow scan to the report', async (t) => {
  // Every property read takes three seconds, so the scan outlasts the 20
  // seconds the connect request waits and the page must follow it; listing
  // the datastores takes seconds too, so the file views are pending at first.
  const sim = await simulator(t, '-method-delay', 'RetrievePropertiesEx:3000,SearchDatastoreSubFolders_Task:4000');
  const { gf, page } = await setup(t);
  await connectScreen(page);
  const polls = [];
  page.on('request', (r) => { if (/\/api\/scan\?id=\d+$/.test(r.url())) polls.push(r.url()); });

  await fillConnect(page, sim);
  const panel = page.getByRole('alert').filter({ has: page.getByRole('heading', { name: 'Check this certificate' }) });
  await panel.waitFor();
  await panel.getByText('This computer does not trust the certificate of 127.0.0.1. Check its fingerprint before ' +
    'you trust it.').waitFor();
  await panel.getByText(sim.fingerprint, { exact: true }).waitFor();
  await panel.getByText(`Compare the fingerprint with the one your vCenter shows. Trusting pins this exact ` +
    `certificate for ${sim.server}. Glimmerfold remembers it, and any other certificate is refused.`).waitFor();
  for (const k of ['SHA-256 fingerprint', 'Subject', 'Issuer', 'Expires']) await panel.getByText(k, { exact: true }).waitFor();
  await shot(page, 'trust');

  await panel.getByRole('button', { name: 'Trust and connect' }).click();
  await page.getByText(`Connecting to ${sim.server} and scanning. Large environments can take a few minutes…`)
    .waitFor();
  await shot(page, 'busy');
  await overview(page, 120000);
  assert.ok(polls.length > 0, 'the page followed the scan with GET /api/scan');
  const state = await gf.json('GET', '/api/state');
  assert.equal(state.live, true);
  const pins = JSON.parse(fs.readFileSync(path.join(gf.config, 'glimmerfold', 'pins.json'), 'utf8'));
  assert.deepEqual(pins.pins, { [sim.server]: sim.fingerprint });
  await page.getByRole('navigation').getByText(/^Live · /).waitFor();
  await page.getByRole('button', { name: `Refresh: scan ${sim.server} again` }).waitFor();

  // The datastore files come later, and the page says when.
  await page.getByText('Listing datastore files…').waitFor();
  await toast(page, 'Datastore files are ready. See Datastore files and Orphaned files.').waitFor({ timeout: 120000 });
  await page.getByText('Listing datastore files…').waitFor({ state: 'detached' });

  // Disconnecting asks first, then goes back to a connect screen that
  // remembers the server but never the password.
  await page.getByRole('button', { name: 'More', exact: true }).click();
  await page.getByRole('menuitem', { name: /^Disconnect/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Disconnect from vCenter?' });
  await dialog.getByText(/^Anything not exported or saved with ["“]Save scan["”] will be gone\.$/).waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Cancel' }).evaluate((b) => b === document.activeElement), true);
  await shot(page, 'dialog');
  await dialog.getByRole('button', { name: 'Disconnect', exact: true }).click();
  await connectScreen(page);
  assert.equal((await gf.json('GET', '/api/state')).live, false);
  await page.getByText('Passwords are never stored.').waitFor();
  assert.equal(await page.getByLabel('Server').inputValue(), sim.server);
  assert.equal(await page.getByLabel('Username').inputValue(), 'user');
  assert.equal(await page.getByLabel('Password').inputValue(), '');
  assert.equal(await page.getByLabel('Password').evaluate((i) => i === document.activeElement), true);
  assert.deepEqual((await gf.json('GET', '/api/prefs')).recent, [{ server: sim.server, username: 'user' }]);
  await shot(page, 'connect-recent');
});

test('a slow scan can be cancelled from the busy overlay', async (t) => {
  const sim = await simulator(t, '-method-delay', 'RetrievePropertiesEx:3000');
  const config = tempDir('gf-e2e-config-');
  t.after(() => fs.rmSync(config, { recursive: true, force: true }));
  trust(config, sim);
  const { gf, page } = await setup(t, { config });
  await connectScreen(page);
  await fillConnect(page, sim);
  await page.getByText(`Connecting to ${sim.server} and scanning.`, { exact: false }).waitFor();
  assert.ok(await page.getByRole('button', { name: 'Connect and scan' }).isDisabled(), 'one connect at a time');
  assert.equal((await gf.json('GET', '/api/state')).busy, true);

  const cancelled = page.waitForRequest((r) => /\/api\/scan\/cancel(\?id=\d+)?$/.test(r.url()));
  await page.getByRole('button', { name: 'Cancel', exact: true }).click();
  await cancelled;
  // One look at the overlay's button, label and state together: a quick
  // cancel may already have taken the overlay away, and a second look would
  // wait for a button that is gone.
  const overlayButtons = await page.getByRole('status').filter({ hasText: `Connecting to ${sim.server}` })
    .getByRole('button').evaluateAll((buttons) => buttons.map((b) => [b.textContent, b.disabled]));
  for (const b of overlayButtons) assert.deepEqual(b, ['Cancelling…', true], 'a cancel under way cannot be sent twice');
  await toast(page, 'The scan was cancelled.').waitFor({ timeout: 60000 });
  await connectScreen(page);
  const state = await gf.json('GET', '/api/state');
  assert.equal(state.busy, false);
  assert.equal(state.loaded, false);
  assert.equal(await page.getByRole('button', { name: 'Connect and scan' }).isEnabled(), true);
  assert.equal(await page.getByLabel('Server').inputValue(), sim.server);
});
