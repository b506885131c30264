'use strict';
// What an edition's browser module can add, registered the way one is: before
// the report opens. Its pages are listed in the sidebar and shown at
// #/x/<name> with the app object; its actions take the places of the
// placeholders with their keys.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setup, shot } = require('./lib/browser');
const { connectScreen, overview, sidebar, filterBox, toast, startsWith } = require('./lib/app');

// Runs in the page: an edition module's register() call.
async function registerPlugin(page) {
  await page.evaluate(async () => {
    const { register } = await import(new URL('plugins.js', document.baseURI).href);
    window.e2e = { rendered: 0, left: 0, history: 0 };
    register({
      name: 'e2e',
      groups: ['Extras'],
      pages: {
        notes: {
          label: 'Field notes',
          tab: 'notes',
          render(app, root) {
            window.e2e.rendered++;
            const vms = app.viewSummary('vms');
            root.append(app.h('div', { class: 'page' }, app.h('h1', {}, 'Field notes'),
              app.h('p', {}, `${app.productName} holds ${vms.count} VMs; `, app.h('a', { href: app.href({ page: 'view', id: 'vms' }) }, 'see them'))));
            return () => { window.e2e.left++; };
          },
        },
        plain: (app, root) => { root.append(app.h('h1', {}, 'Plain page')); },
        broken: () => { throw new Error('The notes could not be drawn.'); },
        'Not-A-Name': () => {},
      },
      actions: (app) => [
        { key: 'compare', node: app.h('button', { type: 'button', class: 'btn' }, 'Compare with last week') },
        { key: 'history', place: 'more', label: 'History', sub: 'Kept scans', icon: 'history', run: () => { window.e2e.history++; } },
      ],
    });
  });
}

test('a plug-in adds pages to the sidebar and actions in the placeholders\' places', async (t) => {
  const { page } = await setup(t);
  await connectScreen(page);
  await registerPlugin(page);
  await page.getByRole('button', { name: 'Explore with demo data' }).click();
  await overview(page);

  // The actions stand where the placeholders were.
  await page.getByRole('button', { name: 'Compare with last week' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Compare…' }).count(), 0);
  await page.getByRole('button', { name: 'More', exact: true }).click();
  const history = page.getByRole('menuitem', { name: /^History/ });
  await history.getByText('Kept scans').waitFor();
  assert.equal(await history.getByText('Pro', { exact: true }).count(), 0);
  await history.click();
  assert.equal(await page.evaluate(() => window.e2e.history), 1);

  // The group and its pages, as the sidebar lists them.
  const nav = sidebar(page);
  const group = nav.getByRole('button', { name: startsWith('Extras') });
  assert.equal(await group.getAttribute('aria-expanded'), 'false');
  await group.click();
  const links = nav.locator('#nav-extras a');
  assert.deepEqual(await links.evaluateAll((as) => as.map((a) => [a.getAttribute('href'), a.textContent])),
    [['#/x/notes', 'Field notesnotes'], ['#/x/plain', 'plainplain'], ['#/x/broken', 'brokenbroken']]);

  await nav.getByRole('link', { name: startsWith('Field notes') }).click();
  const main = page.getByRole('main');
  await main.getByRole('heading', { name: 'Field notes', exact: true }).waitFor();
  assert.match(page.url(), /#\/x\/notes$/);
  await main.getByText(/^Glimmerfold holds 46 VMs;/).waitFor();
  assert.equal(await nav.getByRole('link', { name: startsWith('Field notes') }).getAttribute('aria-current'), 'page');
  assert.equal(await filterBox(page).getAttribute('placeholder'), 'Open a view to filter its rows');
  assert.equal(await filterBox(page).isDisabled(), true);
  await shot(page, 'plugin-page');

  // Leaving the page tells it; a link on it works like any other.
  await main.getByRole('link', { name: 'see them' }).click();
  await main.getByRole('heading', { name: startsWith('Virtual machines') }).waitFor();
  assert.deepEqual(await page.evaluate(() => [window.e2e.rendered, window.e2e.left]), [1, 1]);
  await page.goBack();
  await main.getByRole('heading', { name: 'Field notes', exact: true }).waitFor();
  assert.equal(await page.evaluate(() => window.e2e.rendered), 2);

  // The group stays open on the plug-in's page, so the next is one click away.
  await nav.getByRole('link', { name: /^plain\b/ }).click();
  await main.getByRole('heading', { name: 'Plain page', exact: true }).waitFor();
  assert.equal(await page.evaluate(() => window.e2e.left), 2);

  // A page that fails says so; an address no plug-in has shows the overview.
  await page.evaluate(() => { location.hash = '#/x/broken'; });
  await toast(page, 'The notes could not be drawn.').waitFor();
  await page.evaluate(() => { location.hash = '#/x/nothing-here'; });
  await overview(page);
});
