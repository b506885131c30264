'use strict';
// "Report…" in Glimmerfold Pro's export menu: the PDF report of the scan
// shown, on the paper the user prefers, is the document the report command
// makes of the same scan file (but for the time it was made), and with
// earlier scans of the server kept it has its growth section. Read back
// with poppler-utils, as the PDF tests do.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { setup, shot, WIDE, NARROW, LARGE } = require('./lib/browser');
const { PRO, tempDir } = require('./lib/program');
const { overview, startsWith } = require('./lib/app');
const { variant, writeScan, importScan, keptScans, openFile } = require('./lib/proscans');

const STAMP = /\d{4}-\d\d-\d\d \d\d:\d\d (UTC|[+-]\d{4})/g;

function tool(...cmd) {
  return execFileSync(cmd[0], cmd.slice(1), { encoding: 'utf8', maxBuffer: 64 << 20 });
}

const pages = (file) => tool('pdftotext', '-layout', file, '-').split('\f').slice(0, -1);

function info(file) {
  const out = {};
  for (const line of tool('pdfinfo', file).split('\n')) {
    const at = line.indexOf(':');
    if (at > 0) out[line.slice(0, at).trim()] = line.slice(at + 1).trim();
  }
  return out;
}

// The pages after the cover as images, each a buffer.
function images(file, dir, name) {
  execFileSync('pdftoppm', ['-r', '60', '-f', '2', '-png', file, path.join(dir, name)]);
  return fs.readdirSync(dir).filter((f) => f.startsWith(name + '-')).sort().map((f) => fs.readFileSync(path.join(dir, f)));
}

async function reportDialog(page) {
  await page.getByRole('button', { name: 'More ways to export' }).click();
  await page.getByRole('menu').getByRole('menuitem', { name: startsWith('Report…') }).click();
  const dialog = page.getByRole('dialog', { name: 'PDF report' });
  await dialog.waitFor();
  return dialog;
}

async function downloadPDF(page, dialog, dir) {
  const arrived = page.waitForEvent('download');
  await dialog.getByRole('button', { name: 'Download PDF' }).click();
  const d = await arrived;
  const file = path.join(dir, 'browser-' + fs.readdirSync(dir).length + '.pdf');
  await d.saveAs(file);
  return { name: d.suggestedFilename(), file };
}

const pressed = (dialog) => dialog.getByRole('group', { name: 'Paper' }).locator('[aria-pressed="true"]').textContent();

test('the report downloaded is the command\'s document, with growth from the kept scans', async (t) => {
  const dir = tempDir('gf-e2e-pro-');
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // Two earlier scans of the estate, 95 and 35 days before the one shown.
  const scans = [await variant({ daysAgo: 95, fewer: 9 }), await variant({ daysAgo: 35, fewer: 4 }), await variant()];
  const files = scans.map((s, i) => writeScan(dir, `scan-${i}.json`, s));
  // The section counts VMs that are not templates.
  const vms = scans.map((s) => s.vms.filter((v) => !v.template).length);
  const { gf, page } = await setup(t, { binary: PRO });
  await importScan(gf, files[0]);
  await importScan(gf, files[1]);
  await keptScans(gf, 2);
  await page.reload();
  await overview(page);
  await openFile(page, files[2]);

  // The paper follows the browser's language (en-GB: A4) until one is chosen.
  let dialog = await reportDialog(page);
  assert.equal(await pressed(dialog), 'A4');
  await shot(page, 'pro-report-dialog', [NARROW, WIDE, LARGE]);
  const got = await downloadPDF(page, dialog, dir);
  assert.match(got.name, /^glimmerfold-report-vcsa01\.harborline\.example-\d{8}-\d{4}\.pdf$/);

  const command = path.join(dir, 'command.pdf');
  execFileSync(PRO, ['report', files[2], '--pdf', command, '--paper', 'a4'], {
    env: { ...process.env, XDG_CONFIG_HOME: gf.config, XDG_DATA_HOME: path.join(gf.config, 'data') },
  });
  const [a, b] = [info(got.file), info(command)];
  for (const k of ['CreationDate', 'ModDate', 'File size']) { delete a[k]; delete b[k]; }
  assert.deepEqual(a, b);
  assert.equal(a['Page size'], '595.276 x 841.89 pts (A4)');
  const [ta, tb] = [pages(got.file), pages(command)];
  assert.equal(ta.length, tb.length);
  // The cover alone says when the document was made.
  assert.equal(ta[0].replace(STAMP, '<time>'), tb[0].replace(STAMP, '<time>'));
  assert.deepEqual(ta.slice(1), tb.slice(1));
  const [ia, ib] = [images(got.file, dir, 'a'), images(command, dir, 'b')];
  assert.equal(ia.length, ta.length - 1);
  ia.forEach((img, i) => assert.ok(img.equals(ib[i]), `page ${i + 2} differs`));

  // Growth over 30 and 90 days from the two kept scans.
  const text = ta.join('\n');
  assert.match(text, /Growth\s+2 earlier scans of this server/);
  const vmLine = text.split('\n').find((l) => /^\s*Virtual machines\s+\d/.test(l));
  assert.ok(vmLine, text);
  const cols = vmLine.trim().split(/\s{2,}/);
  assert.deepEqual(cols, ['Virtual machines', String(vms[2]), String(vms[1]), '+' + (vms[2] - vms[1]), String(vms[0]), '+' + (vms[2] - vms[0])]);
  assert.match(text, /Storage used, % of capacity, last 90 days/);

  // Letter, chosen once, is kept for the next report (and after a reload).
  dialog = await reportDialog(page);
  await dialog.getByRole('button', { name: 'Letter' }).click();
  const letter = await downloadPDF(page, dialog, dir);
  assert.equal(info(letter.file)['Page size'], '612 x 792 pts (letter)');
  await page.reload();
  await overview(page);
  dialog = await reportDialog(page);
  assert.equal(await pressed(dialog), 'Letter');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
});
