'use strict';
// The sign-in screen of network mode, as a user goes through it.
const assert = require('node:assert/strict');

const WRONG = 'Wrong username or password.';
const ENDED = 'Your session has ended. Sign in again.';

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

module.exports = { WRONG, ENDED, form, signInScreen, submit };
