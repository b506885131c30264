'use strict';
// Glimmerfold Pro as a team server ("glimmerfold-pro serve" with accounts its
// user command keeps), in Chromium over TLS with the self-signed certificate
// whose fingerprint it printed: signing in and out, a wrong password, and
// the account changes that end a session in the browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, shot } = require('./lib/browser');
const { Program } = require('./lib/program');
const { connectScreen } = require('./lib/app');
const { WRONG, ENDED, signInScreen, submit } = require('./lib/signin');

const PASSWORDS = { alice: 'wonderland-42', bob: 'builder-of-things' };

function footer(page) {
  return page.getByRole('contentinfo');
}

// A step that asks the server: reloading the page.
async function nextStep(page) {
  await page.reload();
}

test('the team server in the browser: sign-in, a wrong password, sign-out, and passwd and disable ending sessions', async (t) => {
  const gf = await Program.startTeam({ accounts: PASSWORDS });
  const browsers = [];
  const errors = [];
  t.after(async () => {
    for (const b of browsers) await b.close();
    assert.equal(await gf.stop(), 0, gf.err.slice(-2000));
    assert.deepEqual(errors, [], 'uncaught errors in the page');
  });
  const open = async () => {
    const b = await launch(gf);
    browsers.push(b);
    const page = b.context.pages()[0] || (await b.context.newPage());
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(gf.link);
    await signInScreen(page);
    return page;
  };

  // The certificate served is the one whose fingerprint the server printed.
  assert.equal(gf.certificate.fingerprint, gf.fingerprint);
  assert.ok(gf.link.startsWith('https://127.0.0.1:'), gf.link);

  const alice = await open();
  assert.equal((await submit(alice, 'alice', 'not-her-password')).status(), 401);
  await signInScreen(alice, WRONG);
  assert.equal((await submit(alice, 'alice', PASSWORDS.alice)).status(), 200);
  await connectScreen(alice);
  await footer(alice).getByText('Signed in as alice', { exact: true }).waitFor();
  await shot(alice, 'team-connect');

  const bob = await open();
  await submit(bob, 'bob', PASSWORDS.bob);
  await connectScreen(bob);

  // A new password ends alice's session, not bob's; her new one works.
  gf.user(['passwd', 'alice'], 'alices-new-password');
  await nextStep(alice);
  await signInScreen(alice, ENDED);
  assert.equal((await submit(alice, 'alice', PASSWORDS.alice)).status(), 401);
  await signInScreen(alice, WRONG);
  assert.equal((await submit(alice, 'alice', 'alices-new-password')).status(), 200);
  await connectScreen(alice);
  await nextStep(bob);
  await connectScreen(bob);

  // Disabled: bob's session ends and he cannot sign in again.
  gf.user(['disable', 'bob']);
  await nextStep(bob);
  await signInScreen(bob, ENDED);
  assert.equal((await submit(bob, 'bob', PASSWORDS.bob)).status(), 401);
  await signInScreen(bob, WRONG);

  // Signing out ends alice's session on the server.
  await footer(alice).getByRole('button', { name: 'Sign out', exact: true }).click();
  await signInScreen(alice, 'You have signed out.');
  await nextStep(alice);
  await signInScreen(alice);
});
