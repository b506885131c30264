'use strict';
// The demo, the overview page, the sidebar's groups, the theme and the help page.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setup, shot } = require('./lib/browser');
const { waitFor, scanFile } = require('./lib/program');
const { connectScreen, overview, loadDemo, sidebar, openOwnPage, viewShown, drawnCount, exact, startsWith, toast, count,
  showing } =
  require('./lib/app');

test('loading the demo from the connect screen opens its overview', async (t) => {
  const { gf, page } = await setup(t);
  await connectScreen(page);
  await loadDemo(page);
  const state = await gf.json('GET', '/api/state');
  assert.equal(state.source.kind, 'demo');
  assert.match(page.url(), /#\/overview$/);
  await sidebar(page).getByText(/^Demo data · /).waitFor();
  await page.getByText(`What is in ${state.source.server}, and what needs a look. Click any panel, bar or ` +
    'finding to jump to the rows behind it.').waitFor();
});

test("the overview shows the report's figures and its attention list, worst first", async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const ov = await gf.json('GET', '/api/overview');
  const views = await gf.json('GET', '/api/views');
  const label = Object.fromEntries(views.map((v) => [v.id, v.label]));
  const main = page.getByRole('main');

  for (const kpi of ov.kpis) {
    const tile = main.getByRole('button', { name: startsWith(kpi.label) }).first();
    const text = await tile.textContent();
    assert.ok(text.includes(kpi.value) && text.includes(kpi.sub), `${kpi.label}: ${text}`);
  }

  // One button per attention line, in the report's order, each naming its view.
  const panel = main.getByRole('region', { name: 'Needs attention' });
  await panel.getByText(new RegExp(`^${count(ov.findings)} findings · worst first$`)).waitFor();
  const lines = await panel.getByRole('button').allTextContents();
  const want = ov.attention.map((a) => a.title);
  assert.equal(lines.length, want.length, lines.join('\n'));
  lines.forEach((line, i) => {
    const a = ov.attention[i];
    assert.ok(line.includes(a.title) && line.includes(a.sub) && line.includes(label[a.view] + ' →'),
      `line ${i}: ${line} (want ${a.title})`);
  });
  const prefix = { crit: 'Critical: ', warn: 'Warning: ', muted: 'Info: ' };
  assert.ok(lines[0].includes(prefix[ov.attention[0].severity]), lines[0]);
  await shot(page, 'overview');

  // A line opens the view behind it (drill.test.js checks the rows); a tile does too.
  await panel.getByRole('button').first().click();
  await viewShown(page, label[ov.attention[0].view]);
  assert.match(page.url(), new RegExp('#/view/' + ov.attention[0].view + '\\?rule=' + ov.attention[0].rule + '(&|$)'));
  await sidebar(page).getByRole('link', { name: exact('Overview') }).click();
  await overview(page);
  await main.getByRole('button', { name: startsWith(ov.kpis[1].label) }).first().click();
  await viewShown(page, label[ov.kpis[1].view]);
});

test('a large estate picks its cluster from a list and bounds the capacity panels', async (t) => {
  const file = scanFile(1200);
  if (!file) return t.skip('gf-gen is not built (configure with GF_BENCH=ON)');
  const { gf, page } = await setup(t);
  await connectScreen(page);
  await page.getByLabel('Open a saved scan (.json)').setInputFiles(file);
  await overview(page);
  const ov = await gf.json('GET', '/api/overview');
  const clusters = ov.clusters.map((c) => c.name);
  const hosts = ov.dashboard.hostLoad;
  assert.ok(clusters.length > 12 && hosts.length > 120, `${clusters.length} clusters, ${hosts.length} hosts`);

  const capacity = page.getByRole('region', { name: 'Cluster capacity' });
  const load = page.getByRole('region', { name: 'Host load' });
  assert.equal(await page.getByRole('button', { name: 'All clusters' }).count(), 0, 'no chips');
  await capacity.getByText(`Showing the 12 fullest of ${count(clusters.length)} clusters; pick one above to see its own, or open Clusters for all of them.`).waitFor();
  assert.equal(await capacity.getByRole('img').count(), 12 * 3);
  await load.getByText(`Showing the 120 fullest of ${count(hosts.length)} hosts; pick a cluster to see its hosts.`).waitFor();
  // The fullest: no host left out is fuller than the emptiest shown.
  const full = (hl) => (hl.up ? Math.max(hl.cpu, hl.memory) : -1);
  const tiles = await load.locator('button[title]').evaluateAll((els) => els.map((e) => e.getAttribute('title')));
  const shownHosts = new Set(tiles.map((title) => title.slice(0, title.indexOf(':'))));
  const least = Math.min(...hosts.filter((hl) => shownHosts.has(hl.name)).map(full));
  assert.ok(hosts.every((hl) => shownHosts.has(hl.name) || full(hl) <= least), 'the fullest hosts are shown');

  // Picking a cluster shows its gauges and only its hosts.
  const pick = clusters[clusters.length - 1];
  await page.getByRole('combobox', { name: 'Cluster' }).selectOption(pick);
  await capacity.getByText(pick, { exact: true }).waitFor();
  assert.equal(await capacity.getByRole('img').count(), 3);
  const own = hosts.filter((hl) => hl.cluster === pick).map((hl) => hl.name.split('.')[0]);
  assert.deepEqual(await load.locator('[title]').evaluateAll((els) => els.map((e) => e.firstChild.textContent)), own);
  await page.getByRole('combobox', { name: 'Cluster' }).selectOption('All clusters');
  await capacity.getByText(/^Showing the 12 fullest of/).waitFor();
});

test('every view group opens and every view in it shows its rows', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const views = await gf.json('GET', '/api/views');
  const groups = [...new Set(views.map((v) => v.group))];
  assert.deepEqual(groups, ['Compute', 'Storage', 'Network', 'Health & hygiene', 'Compliance']);
  const nav = sidebar(page);
  for (const group of groups) {
    const members = views.filter((v) => v.group === group);
    const button = nav.getByRole('button', { name: startsWith(group) });
    assert.match(await button.textContent(), new RegExp(String(members.length)));
    await button.click();
    assert.equal(await button.getAttribute('aria-expanded'), 'true', group);
    for (const v of members) {
      await nav.getByRole('link', { name: startsWith(v.label) }).first().click();
      await viewShown(page, v.label);
      assert.match(page.url(), new RegExp('#/view/' + v.id + '$'));
      const drawn = Math.min(v.count, 500);
      await page.getByText(showing(drawn, v.count)).waitFor();
      assert.equal(await drawnCount(page), drawn, v.id);
    }
  }
  // The program's own group holds the log and the help page.
  await openOwnPage(page, 'Live log');
  await openOwnPage(page, 'Help & feedback');

  // The view search keeps what matches, and says so when nothing does.
  await nav.getByPlaceholder('Find a view…').fill('vswitch');
  await nav.getByRole('link', { name: startsWith('Standard switches') }).waitFor();
  assert.equal(await nav.getByRole('link').filter({ hasText: /Virtual machines/ }).count(), 0);
  await nav.getByPlaceholder('Find a view…').fill('no such view at all');
  await nav.getByText('No views match.').waitFor();
});

const THEMES = [
  { button: 'Dark', attr: 'dark' },
  { button: 'Light', attr: 'light' },
  { button: 'System', attr: null },
];

test('the theme switch applies at once and persists through the preferences', async (t) => {
  const { gf, page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const root = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  assert.equal(await root(), null);
  for (const th of THEMES) {
    const button = page.getByRole('contentinfo').getByRole('button', { name: th.button, exact: true });
    await button.click();
    assert.equal(await root(), th.attr, th.button);
    assert.equal(await button.getAttribute('aria-pressed'), 'true');
    const want = th.attr || 'system';
    await waitFor(async () => (await gf.json('GET', '/api/prefs')).theme === want, 'the saved theme');
    const saved = JSON.parse(fs.readFileSync(path.join(gf.config, 'glimmerfold', 'prefs.json'), 'utf8'));
    assert.equal(saved.theme, want);
    // A reload starts in the saved theme: the program writes it into the page.
    await page.reload();
    await overview(page);
    assert.equal(await root(), th.attr, th.button + ' after a reload');
    assert.equal(await page.evaluate(() => localStorage.getItem('glimmerfold.theme')), null);
  }
});

const CLIPBOARD = [
  { name: 'allowed', permissions: ['clipboard-read', 'clipboard-write'], toast: (a) => `Copied ${a}.` },
  { name: 'refused', permissions: [], toast: (a) => `Our address is ${a}.` },
];

for (const c of CLIPBOARD) {
  test(`the help page, with the clipboard ${c.name}`, async (t) => {
    const { page, context } = await setup(t, { args: ['-demo'] });
    await overview(page);
    await context.grantPermissions(c.permissions, { origin: new URL(page.url()).origin });
    await openOwnPage(page, 'Help & feedback');
    const main = page.getByRole('main');
    await main.getByText('Questions, problems or ideas: write to us. Glimmerfold sends nothing on its own. These ' +
      'buttons open your email app, and you choose what to send.').waitFor();
    await main.getByRole('heading', { name: 'Get help' }).waitFor();
    await main.getByRole('heading', { name: 'Request a feature' }).waitFor();
    await shot(page, 'help');
    // A section per view group with its views and checks, and the keys.
    for (const g of ['Compute', 'Storage', 'Network', 'Health & hygiene', 'Compliance', 'Keys in a table']) {
      await main.getByRole('heading', { name: g, exact: true }).waitFor();
    }
    const storage = main.getByRole('region', { name: 'Storage' });
    await storage.getByRole('link', { name: 'Datastores', exact: true }).waitFor();
    await storage.getByText(/^Datastores below 10% free ds-full$/).waitFor();
    await storage.getByText('Less than 10% of the datastore free.', { exact: true }).waitFor();
    await main.getByRole('region', { name: 'Health & hygiene' }).getByText(/^Snapshots older than 30 days/).scrollIntoViewIfNeeded();
    if (c.permissions.length) await shot(page, 'help-checks');

    // The mail buttons hand a mail link to the system, with the subject and the version.
    const mails = [];
    page.on('request', (r) => { if (r.url().startsWith('mailto:')) mails.push(r.url()); });
    await main.getByRole('button', { name: 'Email support' }).click();
    await main.getByRole('button', { name: 'Suggest a feature' }).click();
    await waitFor(() => mails.length === 2, 'the mail links');
    const [mail, idea] = mails.map((m) => decodeURIComponent(m));
    assert.match(mail, /^mailto:[^?@]+@[^?]+\?subject=Glimmerfold support&body=What happened, and what did you expect to happen\?\r?\n\r?\n\r?\n--\r?\nGlimmerfold.*v1\.0\.0/);
    assert.match(idea, /subject=Glimmerfold feature request&body=What would you like Glimmerfold to do, and what would it help you with\?/);
    const address = mail.slice('mailto:'.length, mail.indexOf('?'));
    assert.ok(idea.startsWith('mailto:' + address + '?'), idea);
    await main.getByText(address, { exact: true }).waitFor();

    await main.getByRole('button', { name: 'Copy address' }).click();
    await toast(page, c.toast(address)).waitFor();
    if (c.permissions.length) assert.equal(await page.evaluate(() => navigator.clipboard.readText()), address);

    // The road map opens in a tab of its own, without opener or referrer.
    const opened = context.waitForEvent('request', (r) => r.isNavigationRequest() && r.url().startsWith('https:'));
    const tabbed = context.waitForEvent('page');
    await main.getByRole('button', { name: 'See the roadmap' }).click();
    assert.equal((await opened).headers().referer, undefined);
    const tab = await tabbed;
    assert.equal(await tab.evaluate(() => window.opener === null).catch(() => true), true);
    await tab.close();
  });
}

// The contrast of each text on the overview against what is behind it, as
// the page paints them (WCAG AA: 4.5 : 1 for text of this size).
function contrasts(page, selectors) {
  return page.evaluate((sels) => {
    const parse = (c) => {
      let m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(c);
      if (m) return [Number(m[1]) / 255, Number(m[2]) / 255, Number(m[3]) / 255, m[4] === undefined ? 1 : Number(m[4])];
      m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(c);
      if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
      throw new Error('colour not read: ' + c);
    };
    const over = (top, below) => top.slice(0, 3).map((v, i) => v * top[3] + below[i] * (1 - top[3])).concat(1);
    const behind = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const bg = parse(getComputedStyle(e).backgroundColor);
        if (bg[3] > 0) layers.push(bg);
        if (bg[3] >= 1) break;
      }
      return layers.reverse().reduce((acc, l) => over(l, acc), [1, 1, 1, 1]);
    };
    const lum = (c) => { const f = (v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4); return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]); };
    const out = [];
    for (const sel of sels) {
      for (const el of document.querySelectorAll(sel)) {
        if (!el.textContent.trim() || !el.getClientRects().length) continue;
        const bg = behind(el);
        const fg = over(parse(getComputedStyle(el).color), bg);
        const [a, b] = [lum(fg), lum(bg)];
        out.push({ sel, text: el.textContent.trim(), ratio: (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05) });
      }
    }
    return out;
  }, selectors);
}

test('texts on the chart colours and tones meet WCAG AA in both themes', async (t) => {
  const { page } = await setup(t, { args: ['-demo'] });
  await overview(page);
  const pages = [
    { name: 'overview', selectors: ['.splitbar-tall .seg', '.heat-cell', '.heat-name', '.btn-primary', '.chip', '.legend-item', '.panel-key',
      '.attention-view', '.kpi-sub'] },
    // A view narrowed from the overview: pills, links, the chip and the head.
    { name: 'a view', open: () => page.getByRole('region', { name: 'Needs attention' }).getByRole('button').first().click(),
      selectors: ['.pill', '.cell-link', '.filter-chip-text', '.filters-label', '.th-btn', '.foot-count', '.badge'] },
  ];
  for (const p of pages) {
    if (p.open) {
      await p.open();
      await page.getByText('Showing only:').waitFor();
    }
    const seen = new Set();
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      const got = await contrasts(page, p.selectors);
      for (const g of got) seen.add(g.sel);
      const low = got.filter((g) => g.ratio < 4.5).map((g) => `${g.sel} “${g.text}” ${g.ratio.toFixed(2)}`);
      assert.deepEqual(low, [], `${p.name}, ${scheme}`);
    }
    // Each kind was there to be measured.
    assert.deepEqual([...seen].sort(), [...p.selectors].sort(), p.name);
  }
  await page.emulateMedia({ colorScheme: null });
});
