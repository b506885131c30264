'use strict';
// Scan files for the Pro edition's tests: the demo estate as the program
// exports it, taken at other times and with fewer VMs, written to a folder
// of the test's own; the program's history read through its API; and the
// steps of a user that the Pro tests share.
const fs = require('node:fs');
const path = require('node:path');
const { Program, PRO, waitFor, tempDir } = require('./program');
const { overview, connectScreen } = require('./app');

const DAY = 86400000;
let demo = null;

// The demo estate's scan file (one program run per test file).
async function demoScan() {
  if (!demo) {
    const gf = await Program.start({ binary: PRO, args: ['-demo'] });
    try {
      demo = await gf.json('GET', '/api/export/json');
    } finally {
      await gf.stop();
    }
  }
  return JSON.parse(JSON.stringify(demo));
}

function rfc3339(ms) {
  return new Date(ms).toISOString().replace(/\.\d+Z$/, 'Z');
}

// A copy of the demo taken `daysAgo` days before the demo's own time, with
// its last `fewer` VMs left out; edit(scan) may change it further.
async function variant({ daysAgo = 0, fewer = 0, edit } = {}) {
  const scan = await demoScan();
  scan.source.collectedAt = rfc3339(Date.parse(scan.source.collectedAt) - daysAgo * DAY);
  if (fewer) scan.vms = scan.vms.slice(0, scan.vms.length - fewer);
  if (edit) edit(scan);
  return scan;
}

function writeScan(dir, name, scan) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, JSON.stringify(scan));
  return file;
}

// Loads a scan file as the page's "Open a saved scan" does, through the API.
async function importScan(gf, file) {
  return gf.json('POST', '/api/import', fs.readFileSync(file), { headers: { 'Content-Type': 'application/json' } });
}

// The kept scans once there are at least n of them (keeping runs after the load).
async function keptScans(gf, n) {
  return waitFor(async () => {
    const got = await gf.json('GET', '/api/history');
    return got.scans.length >= n ? got : null;
  }, `${n} kept scans`);
}

// The history's folder of a program started by the tests.
function historyFolder(gf) {
  return path.join(gf.config, 'data', 'glimmerfold', 'history');
}

// Closes the scan shown (⋯, Close scan, confirmed) and opens the file from
// the connect screen.
async function openFile(page, file) {
  await page.getByRole('button', { name: 'More', exact: true }).click();
  await page.getByRole('menuitem', { name: /^Close scan/ }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Close scan', exact: true }).click();
  await connectScreen(page);
  await page.getByLabel('Open a saved scan (.json)').setInputFiles(file);
  await overview(page);
}

// What a click downloads: its name and the saved file.
async function downloaded(page, click) {
  const arrived = page.waitForEvent('download');
  await click();
  const d = await arrived;
  const file = path.join(tempDir('gf-e2e-dl-'), d.suggestedFilename());
  await d.saveAs(file);
  return { name: d.suggestedFilename(), file };
}

module.exports = { DAY, demoScan, variant, writeScan, importScan, keptScans, historyFolder, rfc3339, openFile, downloaded };
