'use strict';
// Headless Chromium for one test: Debian's browser, a fresh profile, nothing
// that talks to the network on its own.
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { Program, tempDir } = require('./program');

const CHROMIUM = process.env.GF_CHROMIUM || '/usr/bin/chromium';
const SHOTS = process.env.GF_SCREENSHOTS || '';
const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 390, height: 844 };
const LARGE = { width: 1920, height: 1080 };

// trust: a program whose throwaway certificate the browser accepts, as a user
// who checked it would (by its key, so nothing else is let through).
async function launch(trust) {
  const profile = tempDir('gf-e2e-chromium-');
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (trust && trust.certificate) args.push('--ignore-certificate-errors-spki-list=' + trust.certificate.spki);
  // Chromium's sandbox cannot start as root; everyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args,
    viewport: WIDE,
    acceptDownloads: true,
    locale: 'en-GB',
    timezoneId: 'Europe/Berlin',
  });
  context.setDefaultTimeout(15000);
  const close = async () => {
    await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// Watches a page for uncaught script errors, which are client faults
// whatever the test is about.
function watch(page, errors) {
  page.on('pageerror', (e) => errors.push(String(e && e.stack || e)));
  return page;
}

// setup(t, opts) starts the program (opts as Program.start, or with network
// as Program.startNetwork) and a browser with one page, and stops both when
// the test ends. With open (the default) the page is opened on the private
// link (in network mode the address) and shows the start screen. another()
// starts one more browser, a second user's, torn down with the first.
async function setup(t, opts = {}) {
  const { open = true, network = false, ...programOpts } = opts;
  const gf = await (network ? Program.startNetwork(programOpts) : Program.start(programOpts));
  const errors = [];
  const closers = [];
  const another = async () => {
    const { context, close } = await launch(gf);
    closers.push(close);
    const page = watch(context.pages()[0] || (await context.newPage()), errors);
    context.on('page', (p) => watch(p, errors));
    return { page, context };
  };
  t.after(async () => {
    for (const close of closers) await close();
    const code = await gf.stop();
    if (errors.length) throw new Error('uncaught errors in the page:\n' + errors.join('\n'));
    if (code !== 0 && !opts.mayFail) throw new Error(`glimmerfold exited with ${code}: ${gf.err.slice(-2000)}`);
  });
  const { page, context } = await another();
  if (open) await page.goto(gf.link);
  return { gf, page, context, errors, another };
}

async function nextFrame(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// With GF_SCREENSHOTS=folder, saves what the page shows now in the light and
// the dark theme, wide and at phone width (or at the sizes given), as
// NAME-THEME-WIDTH.png. The theme is switched through the colour-scheme
// preference, which the client follows while its theme is "system".
async function shot(page, name, sizes = [WIDE, NARROW]) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  const size = page.viewportSize();
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const vp of sizes) {
      await page.setViewportSize(vp);
      await nextFrame(page);
      await page.screenshot({ path: path.join(SHOTS, `${name}-${scheme}-${vp.width}.png`) });
    }
  }
  await page.emulateMedia({ colorScheme: null });
  await page.setViewportSize(size);
  await nextFrame(page);
}

module.exports = { launch, setup, shot, nextFrame, WIDE, NARROW, LARGE };
