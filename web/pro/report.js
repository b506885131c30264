// "Report…" in the export menu: the PDF report of the scan shown, on the
// paper the user prefers. The preference is this browser's (local storage,
// "glimmerfold.paper"); until one is chosen the browser's language decides,
// as the program's own rule does: Letter in the Americas' Letter countries
// (en-US, es-MX, fr-CA …), A4 everywhere else.
import './style.js';
import { h } from '../dom.js';
import { openDialog, actionsRow } from './dialog.js';

const KEY = 'glimmerfold.paper';
const PAPERS = [['a4', 'A4', '210 × 297 mm'], ['letter', 'Letter', '8.5 × 11 in']];
const LETTER_REGIONS = new Set(['US', 'CA', 'MX', 'PR', 'PH', 'CL', 'CO', 'VE', 'GT', 'CR', 'PA', 'DO', 'SV', 'NI', 'HN', 'BZ']);

export function paperForLanguage(lang) {
  const m = /^[A-Za-z]+[-_]([A-Za-z]+)/.exec(String(lang || ''));
  return m && LETTER_REGIONS.has(m[1].toUpperCase()) ? 'letter' : 'a4';
}

export function preferredPaper() {
  let saved = null;
  try { saved = localStorage.getItem(KEY); } catch { /* storage blocked */ }
  return PAPERS.some((p) => p[0] === saved) ? saved : paperForLanguage(navigator.language);
}

function keepPaper(paper) {
  try { localStorage.setItem(KEY, paper); } catch { /* storage blocked: this time only */ }
}

let running = false;

async function download(app, paper) {
  if (running) return;
  running = true;
  try {
    await app.busy('Making the PDF report…', () => app.download('api/export/pdf?paper=' + paper));
  } finally {
    running = false;
  }
}

function reportDialog(app) {
  let paper = preferredPaper();
  const papers = h('div', { class: 'seg-switch pro-papers', role: 'group', 'aria-label': 'Paper' }, PAPERS.map(([value, label, dims]) => h('button', {
    type: 'button', 'data-value': value, 'aria-pressed': String(value === paper), title: dims,
    onClick: () => {
      paper = value;
      for (const b of papers.querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.value === value));
    },
  }, label)));
  openDialog({
    title: 'PDF report',
    cls: 'pro-dialog',
    body: (close) => {
      const go = h('button', { type: 'button', class: 'btn btn-primary', onClick: () => { keepPaper(paper); close(); download(app, paper); } }, 'Download PDF');
      queueMicrotask(() => go.focus());
      return [
        h('p', {}, 'A short, print-ready document of the scan shown for managers and audits: summary, risks, capacity (with growth when earlier scans are kept) and compliance.'),
        h('div', { class: 'pro-field' }, h('span', { class: 'pro-field-label' }, 'Paper'), papers),
        actionsRow(h('button', { type: 'button', class: 'btn', onClick: close }, 'Cancel'), go),
      ];
    },
  });
}

export const reportPlugin = {
  name: 'report',
  actions: (app) => [{ key: 'report', place: 'export', label: 'Report…', sub: 'Print-ready summary for managers and audits', icon: 'report',
    run: () => reportDialog(app) }],
};
