'use strict';
// Glimmerfold as a network service (the test edition's network mode, over TLS
// with its throwaway certificate): users sign in with an account of the
// server, each to a scan of their own, and sign out again.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setup, shot } = require('./lib/browser');
const { waitFor } = require('./lib/program');
const { connectScreen, overview, openOwnPage, sidebar, startsWith, viewShown, filterBox } = require('./lib/app');

const ACCOUNTS = {
  alice: { password: 'wonderland', stamp: '1' },
  bob: { password: 'the-builder', stamp: '1' },
};
const TOKEN_KEY = 'glimmerfold.token';
const WRONG = 'Wrong username or password.';
const ENDED = 'Your session has ended. Sign in again.';
const INTRO = 'This Glimmerfold runs on a server. Sign in with your account on it.';
const SERVER_LOG = 'This server’s log is in its service log (journalctl / service.log) on the server, not in the browser.';

// The test edition serving the demo estate to the accounts above.
function network(t, { args = [], accounts = ACCOUNTS } = {}) {
  return setup(t, { network: true, accounts, args: ['-demo', ...args] });
}

function form(page) {
  return {
    user: page.getByLabel('Username', { exact: true }),
    pass: page.getByLabel('Password', { exact: true }),
    submit: page.getByRole('button', { name: 'Sign in', exact: true }),
  };
}

// The sign-in screen, done with any try that was sent (its button is back)
// and showing message, or no message.
async function signInScreen(page, message = '') {
  await page.getByRole('heading', { name: 'Sign in', exact: true }).waitFor();
  await page.waitForFunction(() => {
    const b = document.querySelector('form button[type=submit]');
    return b && !b.disabled;
  });
  const alerts = await page.getByRole('alert').evaluateAll((els) => els.filter((e) => !e.hidden).map((e) => e.textContent));
  assert.deepEqual(alerts, message ? [message] : []);
}

// One sign-in from the form; resolves once the server has answered it.
async function submit(page, user, password) {
  const f = form(page);
  await f.user.fill(user);
  await f.pass.fill(password);
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/login'));
  await f.submit.click();
  return answered;
}

// Types into the focused field and presses Enter; resolves with the
// server's answer to the sign-in this sends.
async function typeAndEnter(page, text) {
  await page.keyboard.type(text);
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/login'));
  await page.keyboard.press('Enter');
  return answered;
}

async function signIn(page, user, password = ACCOUNTS[user].password) {
  await submit(page, user, password);
  await overview(page);
}

// A step that asks the server: opening a view from the sidebar.
async function openVMs(page) {
  const nav = sidebar(page);
  await nav.getByPlaceholder('Find a view…').fill('Virtual machines');
  await nav.getByRole('link', { name: startsWith('Virtual machines') }).first().click();
}

function footer(page) {
  return page.getByRole('contentinfo');
}

// What the footer says about who is here.
async function signedInAs(page, text) {
  await footer(page).getByText(text, { exact: true }).waitFor();
}

// The label of the element that has the keyboard focus.
function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    return (e.labels && e.labels.length ? e.labels[0].textContent : e.textContent).trim();
  });
}

function storedToken(page) {
  return page.evaluate((k) => sessionStorage.getItem(k), TOKEN_KEY);
}

test('the address shows the sign-in screen, which the keyboard alone gets through', async (t) => {
  const { gf, page } = await network(t);
  await signInScreen(page);
  assert.equal(await page.title(), 'Glimmerfold Test');
  await page.getByText(INTRO, { exact: true }).waitFor();
  assert.doesNotMatch(await page.locator('body').innerText(), /terminal|private link/i);
  await footer(page).getByText('Served at ' + new URL(gf.base).origin, { exact: true }).waitFor();
  assert.equal(await footer(page).getByRole('button', { name: /^(Sign out|Quit)$/ }).count(), 0);
  await shot(page, 'network-signin');

  assert.equal(await focused(page), 'Username');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Password');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Sign in');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'Username');
  await page.keyboard.type('alice');
  await page.keyboard.press('Tab');
  assert.equal((await typeAndEnter(page, ACCOUNTS.alice.password)).status(), 200);
  await overview(page);
  await signedInAs(page, 'Signed in as alice');
});

test('wrong passwords keep the username; the sixth try is blocked and the form stays usable', async (t) => {
  const { page } = await network(t);
  await signInScreen(page);
  const f = form(page);
  const res = await submit(page, 'alice', 'looking-glass');
  assert.equal(res.status(), 401);
  await signInScreen(page, WRONG);
  assert.equal(await f.user.inputValue(), 'alice');
  assert.equal(await f.pass.inputValue(), '');
  assert.equal(await focused(page), 'Password');
  await shot(page, 'network-signin-wrong');

  // The focus is back in the password field: the next tries are typed there.
  for (let i = 2; i <= 5; i++) {
    assert.equal((await typeAndEnter(page, 'guess-' + i)).status(), 401, 'try ' + i);
    await signInScreen(page, WRONG);
  }

  // Five failures from this address block it, even for the right password.
  assert.equal((await typeAndEnter(page, ACCOUNTS.alice.password)).status(), 429);
  await signInScreen(page, 'Too many failed sign-ins. Try again in 15 minutes.');
  assert.equal(await f.user.inputValue(), 'alice');
  assert.equal(await f.pass.inputValue(), '');
  assert.equal(await focused(page), 'Password');
  await shot(page, 'network-signin-blocked');
});

test('a server that cannot be reached is said so in words, and the form stays usable', async (t) => {
  const { gf, page } = await network(t);
  await signInScreen(page);
  assert.equal(await gf.stop(), 0);
  const f = form(page);
  await f.user.fill('alice');
  await f.pass.fill(ACCOUNTS.alice.password);
  await f.submit.click();
  await signInScreen(page, 'Could not reach Glimmerfold. Check that it is still running and that this computer is online, then try again.');
  assert.equal(await f.user.inputValue(), 'alice');
  assert.equal(await f.pass.inputValue(), '');
});

test('signing in shows the demo estate and the user, and a reload keeps the session', async (t) => {
  const { gf, page } = await network(t);
  await signInScreen(page);
  const f = form(page);
  await f.user.fill('  Alice ');
  await f.pass.fill(ACCOUNTS.alice.password);
  // The sign-in is held back until the form has been read, both at once, so
  // the form is surely still waiting for its answer however slow the machine.
  let body, waiting;
  await page.route('**/api/login', async (route) => {
    body = route.request().postDataJSON();
    waiting = await page.evaluate(() => ({
      disabled: document.querySelector('form button[type=submit]').disabled,
      password: document.getElementById('login-pass').value,
    }));
    await route.continue();
  });
  await f.submit.click();
  await overview(page);
  await page.unroute('**/api/login');
  assert.deepEqual(body, { username: 'Alice', password: ACCOUNTS.alice.password });
  assert.deepEqual(waiting, { disabled: true, password: '' }, 'the button waits with the user');

  // The account name is the lower-case one.
  await signedInAs(page, 'Signed in as alice');
  assert.equal(await footer(page).getByText('Signed in as alice').getAttribute('title'),
    'Everyone signed in shares the open scan');
  await footer(page).getByRole('button', { name: 'Sign out', exact: true }).waitFor();
  assert.equal(page.url(), gf.base + '#/overview');
  const token = await storedToken(page);
  assert.match(token, /^[A-Za-z0-9_-]{43}$/);
  await shot(page, 'network-overview');

  // The tab keeps its session: a reload opens the same view again, with no
  // new sign-in.
  await openVMs(page);
  await viewShown(page, 'Virtual machines');
  const route = page.url();
  let logins = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/login')) logins++; });
  await page.reload();
  await viewShown(page, 'Virtual machines');
  assert.equal(page.url(), route);
  await signedInAs(page, 'Signed in as alice');
  assert.equal(await storedToken(page), token);
  assert.equal(logins, 0);
});

test('signing out ends the session on the server and shows the sign-in screen', async (t) => {
  const { gf, page } = await network(t);
  await signIn(page, 'alice');
  const token = await storedToken(page);
  await footer(page).getByRole('button', { name: 'Sign out', exact: true }).click();
  await signInScreen(page, 'You have signed out.');
  await footer(page).getByText('Served at ' + new URL(gf.base).origin, { exact: true }).waitFor();
  assert.equal(await storedToken(page), null);
  assert.equal((await gf.api('GET', '/api/state', undefined, { token })).status, 401);
  await shot(page, 'network-signed-out');
  // A sign-out asked for is news, not a fault; a failure after it is one.
  const line = page.getByRole('alert');
  assert.equal(await line.getAttribute('class'), 'alert alert-info');
  await submit(page, 'alice', 'not-her-password');
  await signInScreen(page, WRONG);
  assert.equal(await line.getAttribute('class'), 'alert');

  await page.reload();
  await signInScreen(page);
  await signIn(page, 'alice');
});

// Waits until the server has let alice's session go, watching the signed-in
// users as bob (the team may see them here), who keeps his own session busy
// meanwhile; a bob already gone too (signed in later, he lives longer)
// means the same.
async function aliceGone(gf) {
  const bob = await gf.signIn('bob', ACCOUNTS.bob.password);
  await waitFor(async () => {
    const r = await gf.api('GET', '/api/state', undefined, { token: bob });
    return r.status === 401 || (r.status === 200 && !(r.body.users || []).includes('alice'));
  }, "the end of alice's session");
}

// The times are long enough for signing in and showing the overview, even on
// a loaded machine, to be over before the session ends; the test then waits
// for the end itself, however long it takes.
const ENDINGS = [
  { name: 'its idle time runs out', args: ['-test-idle-ttl', '5s', '-test-list-users'], end: aliceGone, again: true },
  { name: 'its life runs out', args: ['-test-session-ttl', '10s', '-test-list-users'], end: aliceGone, again: true },
  {
    name: 'the account changes its stamp',
    end: (gf) => gf.setAccounts({ ...ACCOUNTS, alice: { ...ACCOUNTS.alice, stamp: '2' } }),
    again: true,
    shot: 'network-session-ended',
  },
  {
    name: 'the account is disabled',
    end: (gf) => gf.setAccounts({ ...ACCOUNTS, alice: { ...ACCOUNTS.alice, disabled: true } }),
    again: false,
  },
];

for (const c of ENDINGS) {
  test(`a session ends when ${c.name}: the next step asks to sign in again`, async (t) => {
    const { gf, page } = await network(t, { args: c.args || [] });
    await signIn(page, 'alice');
    await c.end(gf);
    await openVMs(page);
    await signInScreen(page, ENDED);
    assert.equal(await storedToken(page), null);
    // The same person most likely signs in again: the name stays, the
    // password field has the focus.
    assert.equal(await form(page).user.inputValue(), 'alice');
    assert.equal(await focused(page), 'Password');
    if (c.shot) await shot(page, c.shot);

    const res = await typeAndEnter(page, ACCOUNTS.alice.password);
    if (c.again) {
      // Signed in again, the user is where the step was taking them.
      assert.equal(res.status(), 200);
      await viewShown(page, 'Virtual machines');
    } else {
      assert.equal(res.status(), 401);
      await signInScreen(page, WRONG);
    }
  });
}

test('two users each see their own name and each other, and each their own scan', async (t) => {
  const { gf, page: alice, another } = await network(t, { args: ['-test-list-users'] });
  await signIn(alice, 'alice');
  await signedInAs(alice, 'Signed in as alice');

  const { page: bob } = await another();
  await bob.goto(gf.link);
  await signInScreen(bob);
  await signIn(bob, 'bob');
  await signedInAs(bob, 'Signed in as bob · also signed in: alice');
  await openOwnPage(bob, 'Live log'); // a short page: the footer in sight at every width
  await shot(bob, 'network-two-users');

  await alice.reload();
  await overview(alice);
  await signedInAs(alice, 'Signed in as alice · also signed in: bob');

  // Each has a scan of their own: closed by bob, alice's stays.
  await bob.getByRole('button', { name: 'More', exact: true }).click();
  await bob.getByRole('menuitem', { name: /^Close scan/ }).click();
  await bob.getByRole('dialog', { name: 'Close this scan?' }).getByRole('button', { name: 'Close scan', exact: true }).click();
  await connectScreen(bob);
  await openVMs(alice);
  await viewShown(alice, 'Virtual machines');

  await footer(bob).getByRole('button', { name: 'Sign out', exact: true }).click();
  await signInScreen(bob, 'You have signed out.');
  await alice.reload();
  await viewShown(alice, 'Virtual machines');
  await signedInAs(alice, 'Signed in as alice');
});

test('the log page points to the server log, and nothing quits the service', async (t) => {
  const { page } = await network(t);
  await signIn(page, 'alice');
  const polls = [];
  page.on('request', (r) => { if (r.url().includes('/api/logs')) polls.push(r.url()); });
  await openOwnPage(page, 'Live log');
  const main = page.getByRole('main');
  await main.getByText(SERVER_LOG, { exact: true }).waitFor();
  assert.equal(await main.getByRole('log').count(), 0);
  assert.equal(await main.getByRole('button', { name: /^(Pause|Resume)$/ }).count(), 0);
  assert.equal(await filterBox(page).isDisabled(), true);
  assert.deepEqual(polls, []);
  await shot(page, 'network-log');

  assert.equal(await page.getByRole('button', { name: 'Quit' }).count(), 0);
  await page.getByRole('button', { name: 'More', exact: true }).click();
  const item = page.getByRole('menuitem', { name: /^Close scan/ });
  await item.getByText('Back to the connect screen, for everyone signed in', { exact: true }).waitFor();
  await shot(page, 'network-menu-more');
});
