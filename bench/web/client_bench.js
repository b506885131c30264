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
//   overview   the file picked -> the overview drawn (upload, decode, build, fetch)
//   view       a click on "Virtual machines" in the sidebar -> its first rows drawn,
//              the first time after the import (the service makes the view's answer)
//   allRead    the same click -> every row read into the page's view worker
//   viewAgain  after a reload of the page (the service has the answer ready,
//              the page has nothing): the same click -> the first rows drawn
//   sort       a click on the Name column's header, once every row is read -> the sorted rows drawn
//   detail     a click on the first row -> its details drawn
//   filter     one keystroke in the filter box -> the table updated (the 150 ms
//              typing delay included; filterWork is the time after it)
//   more1      "Show 500 more" with 500 rows drawn -> the first added row drawn and focused
//   moreDeep   the same with all but 500 of the rows drawn (199,500 of 200,000)
//   showAll    "Show all" with 500 rows drawn -> the first added row drawn and focused
//   fps        frames a second while the table is scrolled from its first row to its
//              last (every row drawn), 600 px a frame; blank: the share of frames
//              that showed a row not filled in yet
//   longTask   the longest main-thread task from opening the view to the end of the round
//   typeTask   the longest main-thread task while typing a word, a key every 200 ms
// and at the end, with every row of the view reachable, the tab's memory (the
// renderer's resident and proportional set, which hold the view worker too,
// and the page's JS heap). Prints one JSON line per round, the medians, and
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
// checked on every change to the document. A row not filled in yet counts
// as not drawn.
const PAGE_CLOCK = () => {
  const foot = () => document.querySelector('main .table-foot');
  const filled = () => document.querySelectorAll('main table tbody tr[data-j]').length > 0 &&
    !document.querySelector('main table tbody tr.pending');
  const idle = () => { const f = foot(); return f && !f.querySelector('.foot-busy'); };
  const until = {
    overview: () => [...document.querySelectorAll('main h1, main h2')].some((e) => e.textContent.trim() === 'Overview')
      && document.querySelector('main section') !== null,
    rows: filled,
    allRead: () => filled() && idle(),
    sorted: (col) => document.querySelectorAll('main table thead th')[col]?.getAttribute('aria-sort') === 'ascending' && filled() && idle(),
    detail: () => {
      const d = document.querySelector('[aria-labelledby="detail-title"]');
      return d !== null && !d.hidden && d.querySelector('section') !== null;
    },
    footChanged: (before) => { const f = foot(); return f && f.querySelector('.foot-count').textContent !== before && filled() && idle(); },
    focusedRow: (n) => document.activeElement?.getAttribute('aria-rowindex') === String(n + 2) && filled(),
  };
  window.__long = [];
  window.__phase = '';
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push({ ms: e.duration, phase: window.__phase }); })
    .observe({ type: 'longtask' });
  window.__bench = {
    count: () => foot()?.querySelector('.foot-count')?.textContent,
    longest: () => Math.round(Math.max(0, ...window.__long.map((e) => e.ms))),
    // The step of the round the longest task came in.
    longestIn: () => window.__long.reduce((a, e) => (e.ms > a.ms ? e : a), { ms: 0, phase: '' }).phase,
    phase: (name) => { window.__phase = name; },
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
    // Scrolls the table from the top to the bottom, a step a frame, and
    // counts the frames and those that showed a row not filled in yet.
    async scroll(step) {
      const wrap = document.querySelector('main .table-wrap');
      wrap.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(r));
      let frames = 0;
      let blank = 0;
      const t0 = performance.now();
      while (wrap.scrollTop + wrap.clientHeight < wrap.scrollHeight - 1) {
        wrap.scrollTop += step;
        await new Promise((r) => requestAnimationFrame(r));
        frames++;
        if (document.querySelector('main table tbody tr.pending')) blank++;
      }
      const s = (performance.now() - t0) / 1000;
      return { fps: Math.round(frames / s), blank: Math.round((blank / frames) * 1000) / 10, seconds: Math.round(s * 10) / 10 };
    },
  };
};

async function timed(page, eventType, what, arg, act, phase = what) {
  await page.evaluate((p) => window.__bench.phase(p), phase);
  const handle = await page.evaluateHandle(([e, w, a]) => ({ p: window.__bench.arm(e, w, a) }), [eventType, what, arg]);
  await act();
  const ms = await handle.evaluate((h) => h.p);
  return Math.round(ms * 10) / 10;
}

async function openVMs(page) {
  const nav = page.getByRole('navigation').first();
  await nav.getByPlaceholder('Find a view…').fill('Virtual machines');
  return nav.getByRole('link', { name: /^Virtual machines/ }).first();
}

const showMore = (page) => page.locator('main .table-foot').getByRole('button', { name: /^Show 500 more$/ });
const drawn = (page) => page.evaluate(() => Number(window.__bench.count().match(/^Showing ([\d,]+)/)[1].replace(/,/g, '')));

async function round(page, prog, scan, vms) {
  const r = {};
  await fetch(new URL('/api/disconnect', prog.base), { method: 'POST', headers: { Authorization: 'Bearer ' + prog.token } });
  await page.goto(prog.base + '#/overview');
  await page.reload();
  await page.getByRole('heading', { name: 'Connect to vCenter or ESXi' }).waitFor();
  await page.evaluate(PAGE_CLOCK);

  r.overview = await timed(page, 'change', 'overview', null, () => page.getByLabel('Open a saved scan (.json)').setInputFiles(scan));

  // The first opening of the view: the service makes its answer.
  await page.evaluate(() => { window.__long = []; });
  let link = await openVMs(page);
  const all = await page.evaluateHandle(() => ({ p: window.__bench.arm('click', 'allRead') }));
  r.view = await timed(page, 'click', 'rows', null, () => link.click(), 'view');
  r.allRead = Math.round(await all.evaluate((h) => h.p));

  // Again with the page reloaded on the overview: only the page's own work.
  await page.goto(prog.base + '#/overview');
  await page.reload();
  await page.getByRole('heading', { name: 'Overview', exact: true }).waitFor();
  await page.evaluate(PAGE_CLOCK);
  link = await openVMs(page);
  const again = await page.evaluateHandle(() => ({ p: window.__bench.arm('click', 'allRead') }));
  r.viewAgain = await timed(page, 'click', 'rows', null, () => link.click(), 'viewAgain');
  r.allReadAgain = Math.round(await again.evaluate((h) => h.p));

  const heads = await page.locator('main table thead th').allTextContents();
  const nameCol = Math.max(0, heads.map((s) => s.trim()).indexOf('Name'));
  r.sort = await timed(page, 'click', 'sorted', nameCol,
    () => page.locator('main table thead th').nth(nameCol).getByRole('button').click());

  r.detail = await timed(page, 'click', 'detail', null, () => page.locator('main table tbody tr[data-j] td').first().click());
  await page.keyboard.press('Escape');

  const box = page.getByPlaceholder(/^Filter rows in this view/);
  await box.focus();
  const before = await page.evaluate(() => window.__bench.count());
  r.filter = await timed(page, 'keydown', 'footChanged', before, () => page.keyboard.press('7'));
  r.filterWork = Math.round((r.filter - FILTER_DELAY) * 10) / 10;
  await box.fill('');
  await page.getByText(/^Showing 500 of/).waitFor();

  // "Show 500 more" at the top, then at the bottom of the view.
  r.more1 = await timed(page, 'click', 'focusedRow', 500, () => showMore(page).click(), 'more1');
  await page.evaluate(() => window.__bench.phase('more clicks'));
  await page.evaluate(async (last) => {
    const frame = () => new Promise((res) => requestAnimationFrame(res));
    for (;;) {
      const n = Number(window.__bench.count().match(/^Showing ([\d,]+)/)[1].replace(/,/g, ''));
      if (n >= last) return;
      const b = [...document.querySelectorAll('main .table-foot button')].find((x) => x.textContent === 'Show 500 more');
      if (!b) return;
      b.click();
      await frame();
    }
  }, vms - 500);
  const depth = await drawn(page);
  r.moreDeep = await timed(page, 'click', 'focusedRow', depth,
    () => page.locator('main .table-foot').getByRole('button', { name: /^Show \d+ more$/ }).click(), 'moreDeep');
  r.moreDeepAt = depth;

  // "Show all" from 500 rows drawn (a new filter starts again at 500).
  await page.evaluate(() => window.__bench.phase('refilter'));
  await box.fill('-');
  await page.getByText(/^Showing 500 of/).waitFor();
  await box.fill('');
  await page.getByText(/^Showing 500 of/).waitFor();
  r.showAll = await timed(page, 'click', 'focusedRow', 500, () => page.getByRole('button', { name: 'Show all', exact: true }).click(), 'showAll');

  await page.evaluate(() => window.__bench.phase('scroll'));
  const sc = await page.evaluate(() => window.__bench.scroll(600));
  r.fps = sc.fps;
  r.blank = sc.blank;
  r.longTask = await page.evaluate(() => window.__bench.longest());
  r.longTaskIn = await page.evaluate(() => window.__bench.longestIn());

  await page.evaluate(() => { window.__long = []; });
  for (const ch of 'vm-0042') {
    await page.keyboard.press(ch);
    await page.waitForTimeout(200);
  }
  await page.waitForTimeout(500);
  r.typeTask = await page.evaluate(() => window.__bench.longest());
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
    page.setDefaultTimeout(300000);
    await page.goto(prog.link);
    await page.getByRole('heading', { name: 'Connect to vCenter or ESXi' }).waitFor();
    for (let i = 0; i < rounds; i++) {
      const r = await round(page, prog, scan, vms);
      console.log(JSON.stringify(r));
      results.push(r);
    }
    // The tab as a user leaves it: the estate loaded, every row of its
    // largest view reachable (after the last round's "Show all").
    await page.getByRole('button', { name: 'Show all', exact: true }).click();
    await page.getByText(new RegExp(`^Showing ${vms.toLocaleString('en-US')} of`)).waitFor();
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
  for (const k of Object.keys(results[0])) {
    const all = results.map((r) => r[k]);
    med[k] = typeof all[0] === 'number' ? median(all) : all.join(' / ');
  }
  console.log('median', JSON.stringify(med));
  console.log('memory', JSON.stringify(memory));
  console.log('loadavg before', loadBefore, '| after', fs.readFileSync('/proc/loadavg', 'utf8').trim());
}

main().catch((e) => { console.error(e); process.exit(1); });
