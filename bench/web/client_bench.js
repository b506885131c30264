#!/usr/bin/env node
'use strict';
// The browser client on a large estate, timed by the page's own clock.
//
// Usage: NODE_PATH=BUILD_DIR/e2e/node_modules node bench/web/client_bench.js BUILD_DIR [VMS] [ROUNDS]
// (BUILD_DIR/e2e/node_modules comes from `tests/e2e/npm-ci.sh BUILD_DIR/e2e` or the e2e_npm test.)
//
// Generates BUILD_DIR/bench/web/estate-VMS.json with gf-gen (seed 1) when it
// is missing, starts BUILD_DIR/glimmerfold and Debian's headless Chromium, and
// for ROUNDS rounds: closes the scan through the API and reloads the page,
// opens the scan file with the connect screen's file picker, then times in the
// page with performance.now(), from the user's event to the next painted frame:
//   overview  the file picked -> the overview drawn (upload, decode, build, fetch)
//   view      a click on "Virtual machines" in the sidebar -> its first rows drawn
//             (viewFetch: of which the request for the rows, first byte sent to last received)
//   sort      a click on the Name column's header -> the rows redrawn
//   detail    a click on the first row -> its details drawn
//   filter    one keystroke in the filter box -> the table updated (the 150 ms
//             typing delay included; filterWork is the time after it)
//   longTask  the longest main-thread task while typing a word, a key every 200 ms
// and at the end the tab's memory (the renderer's resident and proportional
// set, the JS heap). Prints one JSON line per round, the medians, and
// /proc/loadavg before and after.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const FILTER_DELAY = 150;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

async function startProgram(build) {
  const config = fs.mkdtempSync(path.join(os.tmpdir(), 'gf-bench-config-'));
  const proc = spawn(path.join(build, 'glimmerfold'), ['-no-browser', '-addr', '127.0.0.1:0'], {
    env: { ...process.env, XDG_CONFIG_HOME: config }, stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  await new Promise((resolve, reject) => {
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('Press Ctrl+C to quit.\n')) resolve();
    });
    proc.on('exit', () => reject(new Error('glimmerfold exited: ' + out)));
  });
  const m = out.match(/(http:\/\/127\.0\.0\.1:\d+\/)#token=([A-Za-z0-9_-]{43})/);
  return { proc, config, base: m[1], token: m[2], link: m[1] + '#token=' + m[2] };
}

// Resident and proportional set of the tab's renderer process, in MiB: a
// descendant of the browser started with the given profile.
function rendererMemory(profile) {
  const children = new Map();
  let browserPid = null;
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${d}/cmdline`, 'utf8');
      if (cmd.includes('--user-data-dir=' + profile) && !cmd.includes('--type=')) browserPid = Number(d);
      const ppid = Number(fs.readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch { /* gone meanwhile */ }
  }
  const all = [];
  const walk = (pid) => { for (const c of children.get(pid) || []) { all.push(c); walk(c); } };
  walk(browserPid);
  let rss = 0;
  let pss = 0;
  for (const pid of all) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--extension-process')) continue;
      const roll = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss = Math.max(rss, Number(roll.match(/^Rss:\s+(\d+)/m)[1]) / 1024);
      pss = Math.max(pss, Number(roll.match(/^Pss:\s+(\d+)/m)[1]) / 1024);
    } catch { /* gone meanwhile */ }
  }
  return { rendererRssMiB: Math.round(rss), rendererPssMiB: Math.round(pss) };
}

// Installed in the page: arm(eventType, what, arg) starts the clock at the
// next event of that type (in the capture phase, before the client sees it)
// and stops it at the first painted frame after the condition `what` holds,
// checked on every change to the document.
const PAGE_CLOCK = () => {
  const foot = () => [...document.querySelectorAll('main *')]
    .find((e) => e.children.length === 0 && /^Showing /.test(e.textContent));
  const until = {
    overview: () => [...document.querySelectorAll('main h1, main h2')].some((e) => e.textContent.trim() === 'Overview')
      && document.querySelector('main section') !== null,
    rows: () => document.querySelectorAll('main table tbody tr').length > 0,
    sorted: (col) => document.querySelectorAll('main table thead th')[col]?.getAttribute('aria-sort') === 'ascending'
      && document.querySelectorAll('main table tbody tr').length > 0,
    detail: () => {
      const d = document.querySelector('[aria-labelledby="detail-title"]');
      return d !== null && !d.hidden && d.querySelector('section') !== null;
    },
    footChanged: (before) => { const f = foot(); return f !== undefined && f.textContent !== before; },
  };
  window.__bench = {
    foot: () => foot()?.textContent,
    arm(eventType, what, arg) {
      return new Promise((resolve) => {
        let t0 = null;
        let finished = false;
        const check = () => {
          if (finished || t0 === null || !until[what](arg)) return;
          finished = true;
          obs.disconnect();
          requestAnimationFrame(() => {
            const ch = new MessageChannel();
            ch.port1.onmessage = () => resolve(performance.now() - t0);
            ch.port2.postMessage(0);
          });
        };
        const obs = new MutationObserver(check);
        const onEvent = () => {
          t0 = performance.now();
          document.removeEventListener(eventType, onEvent, true);
          obs.observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
          check();
        };
        document.addEventListener(eventType, onEvent, true);
      });
    },
  };
};

async function timed(page, eventType, what, arg, act) {
  const handle = await page.evaluateHandle(([e, w, a]) => ({ p: window.__bench.arm(e, w, a) }), [eventType, what, arg]);
  await act();
  const ms = await handle.evaluate((h) => h.p);
  return Math.round(ms * 10) / 10;
}

async function round(page, prog, scan) {
  const r = {};
  await fetch(new URL('/api/disconnect', prog.base), { method: 'POST', headers: { Authorization: 'Bearer ' + prog.token } });
  await page.goto(prog.base + '#/overview');
  await page.reload();
  await page.getByRole('heading', { name: 'Connect to vCenter or ESXi' }).waitFor();
  await page.evaluate(PAGE_CLOCK);

  r.overview = await timed(page, 'change', 'overview', null, () => page.getByLabel('Open a saved scan (.json)').setInputFiles(scan));

  const nav = page.getByRole('navigation').first();
  await nav.getByPlaceholder('Find a view…').fill('Virtual machines');
  const link = nav.getByRole('link', { name: /^Virtual machines/ }).first();
  r.view = await timed(page, 'click', 'rows', null, () => link.click());
  // Of which the request for the view's rows, from the page's resource timing.
  r.viewFetch = await page.evaluate(() => {
    const e = performance.getEntriesByType('resource').filter((x) => /\/api\/views\/vms$/.test(x.name)).pop();
    return e ? Math.round(e.responseEnd - e.startTime) : -1;
  });

  const heads = await page.locator('main table thead th').allTextContents();
  const nameCol = Math.max(0, heads.map((s) => s.trim()).indexOf('Name'));
  r.sort = await timed(page, 'click', 'sorted', nameCol,
    () => page.locator('main table thead th').nth(nameCol).getByRole('button').click());

  r.detail = await timed(page, 'click', 'detail', null, () => page.locator('main table tbody tr').first().click());
  await page.keyboard.press('Escape');

  const box = page.getByPlaceholder(/^Filter rows in this view/);
  await box.focus();
  const before = await page.evaluate(() => window.__bench.foot());
  r.filter = await timed(page, 'keydown', 'footChanged', before, () => page.keyboard.press('7'));
  r.filterWork = Math.round((r.filter - FILTER_DELAY) * 10) / 10;

  await box.fill('');
  await page.getByText(/^Showing 500 of/).waitFor();
  await page.evaluate(() => {
    window.__long = [];
    window.__obs = new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push(e.duration); });
    window.__obs.observe({ type: 'longtask' });
  });
  for (const ch of 'vm-0042') {
    await page.keyboard.press(ch);
    await page.waitForTimeout(200);
  }
  await page.waitForTimeout(500);
  r.longTask = await page.evaluate(() => { window.__obs.disconnect(); return Math.round(Math.max(0, ...window.__long)); });
  await box.fill('');
  return r;
}

async function main() {
  const build = path.resolve(process.argv[2] || 'build');
  const vms = Number(process.argv[3] || 50000);
  const rounds = Number(process.argv[4] || 5);
  const scan = path.join(build, 'bench', 'web', `estate-${vms}.json`);
  if (!fs.existsSync(scan)) {
    fs.mkdirSync(path.dirname(scan), { recursive: true });
    execFileSync(path.join(build, 'bench', 'inventory', 'gf-gen'), ['-vms', String(vms), '-seed', '1', '-o', scan],
      { stdio: 'inherit' });
  }
  const loadBefore = fs.readFileSync('/proc/loadavg', 'utf8').trim();
  const prog = await startProgram(build);
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'gf-bench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.GF_CHROMIUM || '/usr/bin/chromium', headless: true, args,
    viewport: { width: 1280, height: 800 },
  });
  const results = [];
  let memory;
  try {
    const page = context.pages()[0] || (await context.newPage());
    page.setDefaultTimeout(120000);
    await page.goto(prog.link);
    await page.getByRole('heading', { name: 'Connect to vCenter or ESXi' }).waitFor();
    for (let i = 0; i < rounds; i++) {
      const r = await round(page, prog, scan);
      console.log(JSON.stringify(r));
      results.push(r);
    }
    // The tab as a user leaves it: the estate loaded, its largest view shown.
    await page.getByRole('navigation').first().getByPlaceholder('Find a view…').fill('Virtual machines');
    await page.getByRole('navigation').first().getByRole('link', { name: /^Virtual machines/ }).first().click();
    await page.locator('main table tbody tr').first().waitFor();
    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = await cdp.send('Runtime.getHeapUsage');
    memory = { jsHeapMiB: Math.round(heap.usedSize / 1048576), ...rendererMemory(profile) };
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    prog.proc.kill('SIGINT');
    await new Promise((r) => prog.proc.on('exit', r));
    fs.rmSync(prog.config, { recursive: true, force: true });
  }
  const med = {};
  for (const k of Object.keys(results[0])) med[k] = median(results.map((r) => r[k]));
  console.log('median', JSON.stringify(med));
  console.log('memory', JSON.stringify(memory));
  console.log('loadavg before', loadBefore, '| after', fs.readFileSync('/proc/loadavg', 'utf8').trim());
}

main().catch((e) => { console.error(e); process.exit(1); });
