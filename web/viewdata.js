// The page's side of the view worker (table-worker.js): views are opened,
// queried and read row by row through it, and the rows the page has read
// lately are kept here so that scrolling back needs no question.
import * as api from './api.js';

const ROWS_KEPT = 20000;

let worker = null;
let seq = 0;
const waiting = new Map(); // seq → { resolve, reject }
const listeners = new Set(); // fn(event) for the worker's loading news
// Views read to the end lately, by report generation and id: the news can
// come before the page has drawn the first rows it was answered with.
const finished = new Map();

function ensure() {
  if (worker) return worker;
  worker = new Worker(new URL('./table-worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = (e) => {
    const m = e.data || {};
    if (m.event) {
      if (m.event === 'complete') {
        finished.set(m.generation + ':' + m.id, m.meta);
        if (finished.size > 16) finished.delete(finished.keys().next().value);
      }
      for (const fn of listeners) fn(m);
      return;
    }
    const w = waiting.get(m.seq);
    if (!w) return;
    waiting.delete(m.seq);
    if (m.error) w.reject(api.failure(m.error));
    else w.resolve(m.result);
  };
  worker.onerror = (e) => {
    // The worker itself failed to start or run: every question fails with it.
    const err = new Error('The view worker failed: ' + (e && e.message ? e.message : 'unknown error'));
    for (const w of waiting.values()) w.reject(err);
    waiting.clear();
    worker = null;
  };
  return worker;
}

function ask(op, args = {}) {
  const w = ensure();
  return new Promise((resolve, reject) => {
    const n = ++seq;
    waiting.set(n, { resolve, reject });
    w.postMessage({ seq: n, op, args });
  });
}

// fn({ event: 'progress' | 'complete', id, generation, loaded, meta }).
export function onLoading(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export const followReport = (generation) => ask('follow', { generation });
export const forgetViews = () => ask('clear');

// A view of the report with that generation: resolves with its description
// (meta) once its first rows are read (or, when it was read to the end
// meanwhile, the description of all of it).
export async function openView(id, generation, expect) {
  const { url, auth } = api.viewSource(id);
  const meta = await ask('open', { id, url, auth, generation, expect });
  return meta.complete ? meta : finished.get(generation + ':' + id) || meta;
}

// One open view's rows as the page reads them.
export class ViewRows {
  constructor(id) {
    this.id = id;
    this.cells = new Map(); // position → [[text, tone], …]
    this.asked = new Set();
  }

  has(i) {
    return this.cells.has(i);
  }

  get(i) {
    return this.cells.get(i) || null;
  }

  // Reads the rows at those positions that are not kept yet; resolves with
  // whether any arrived.
  async fetch(positions) {
    const want = positions.filter((i) => !this.cells.has(i) && !this.asked.has(i));
    if (!want.length) return false;
    for (const i of want) this.asked.add(i);
    let got;
    try {
      got = await ask('rows', { id: this.id, positions: want });
    } finally {
      for (const i of want) this.asked.delete(i);
    }
    let any = false;
    got.forEach((cells, k) => {
      if (!cells) return;
      this.cells.set(want[k], cells);
      any = true;
    });
    if (this.cells.size > ROWS_KEPT) {
      const drop = this.cells.size - ROWS_KEPT;
      let k = 0;
      for (const key of this.cells.keys()) {
        if (k++ >= drop) break;
        this.cells.delete(key);
      }
    }
    return any;
  }

  // The rows a query matches: { matches, picked, one, ignored, count }.
  query(q) {
    return ask('query', { id: this.id, ...q });
  }

  // The CSV of the rows a query matches: { blob, rows }.
  csv(q) {
    return ask('csv', { id: this.id, ...q });
  }
}
