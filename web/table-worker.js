// The view worker: report views are fetched, read and kept here, off the
// page's thread, so that a view of hundreds of thousands of rows never holds
// the page up while it is parsed, sorted or filtered. The page (viewdata.js)
// asks by message; each request { seq, op, args } is answered with
// { seq, result } or { seq, error: { status, message, certificate } }.
// While a view loads the worker also sends { event: 'progress' | 'complete',
// id, generation, ... } so the page can draw rows as they arrive.
import { createStore, appendRows, finishStore, rowCells, numericColumn, tonedColumn, widthSample } from './table.js';
import { ViewStream } from './table-stream.js';
import { matchRows, validCondition, findRow, oneObject, prepareColumn } from './table-search.js';
import { csvOf } from './table-csv.js';
import { ViewCache } from './table-cache.js';

const FIRST_ROWS = 1000; // rows read before the page is told it can draw
const PROGRESS_MS = 120;

const cache = new ViewCache({ views: 12, cells: 1500000 });
const jobs = new Map(); // view id → a load under way: { store, ready, done, abort, since }

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  promise.catch(() => {});
  return { promise, resolve, reject, settled: false };
}

function settle(d, err, value) {
  if (d.settled) return;
  d.settled = true;
  if (err) d.reject(err); else d.resolve(value);
}

class Failure extends Error {
  constructor(status, message, certificate) {
    super(message);
    this.status = status;
    this.certificate = certificate;
  }
}

function meta(store) {
  return {
    id: store.id, group: store.group, label: store.label, tab: store.tab, description: store.description,
    collected: store.collected, note: store.note, partial: store.partial, rev: store.rev, header: store.header.slice(),
    lead: store.lead, loaded: store.count, complete: store.complete,
    numeric: store.header.map((_, c) => numericColumn(store, c)),
    toned: store.header.map((_, c) => tonedColumn(store, c)),
    samples: store.header.map((_, c) => widthSample(store, c)),
  };
}

async function failureOf(res) {
  let data = null;
  try { data = await res.json(); } catch { /* not JSON */ }
  const message = data && typeof data.error === 'string' && data.error ? data.error : `${res.status} ${res.statusText}`.trim();
  return new Failure(res.status, message, data && typeof data === 'object' ? data.certificate : undefined);
}

// Loads a view, handing rows to its store as they arrive.
async function load(job, { id, url, auth, expect, generation }) {
  let lastNote = 0;
  const note = (force) => {
    const now = Date.now();
    if (!job.store || (!force && now - lastNote < PROGRESS_MS)) return;
    lastNote = now;
    self.postMessage({ event: 'progress', id, generation, loaded: job.store.count });
  };
  try {
    let res;
    try {
      res = await fetch(url, { headers: { Authorization: auth }, credentials: 'omit', cache: 'no-store', signal: job.abort.signal });
    } catch (err) {
      if (err && err.name === 'AbortError') throw new Failure(-1, 'cancelled');
      throw new Failure(0, 'unreachable');
    }
    if (!res.ok) throw await failureOf(res);
    const stream = new ViewStream();
    const decoder = new TextDecoder();
    const reader = res.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      const rows = stream.push(done ? decoder.decode() : decoder.decode(value, { stream: true }));
      if (!job.store && stream.head) job.store = createStore(stream.head, expect);
      if (rows.length) appendRows(job.store, rows);
      if (done) break;
      if (job.store && job.store.count >= FIRST_ROWS && !job.ready.settled) settle(job.ready, null, meta(job.store));
      note(false);
    }
    const rest = stream.end();
    if (!job.store) {
      job.store = createStore(rest, Array.isArray(rest.rows) ? rest.rows.length : 0);
      if (Array.isArray(rest.rows)) appendRows(job.store, rest.rows);
    }
    finishStore(job.store, rest);
    cache.put(id, job.store, job.since);
    const m = meta(job.store);
    settle(job.ready, null, m);
    settle(job.done, null, job.store);
    self.postMessage({ event: 'complete', id, generation, meta: m });
    prepare(job.store);
  } catch (err) {
    const failure = err instanceof Failure ? err : new Failure(0, err && err.message ? err.message : String(err));
    settle(job.ready, failure);
    settle(job.done, failure);
  } finally {
    if (jobs.get(id) === job) jobs.delete(id);
  }
}

// The store of a view, once it has been read completely.
async function complete(id) {
  const cached = cache.get(id);
  if (cached) return cached;
  const job = jobs.get(id);
  if (!job) throw new Failure(-2, 'view not open: ' + id);
  return job.done.promise;
}

function storeNow(id) {
  return cache.get(id) || (jobs.get(id) && jobs.get(id).store) || null;
}

// After a view is read: each column's sort ranks and filter texts, one column
// a turn, so that questions asked meanwhile are answered between the turns.
function prepare(store) {
  let c = 0;
  const step = () => {
    if (c >= store.cols.length || cache.get(store.id) !== store) return;
    prepareColumn(store, c++);
    setTimeout(step, 0);
  };
  setTimeout(step, 0);
}

const OPS = {
  // A new report: everything kept from the one before goes.
  follow({ generation }) {
    if (generation !== cache.reportGeneration) {
      for (const job of jobs.values()) job.abort.abort();
      jobs.clear();
    }
    cache.follow(generation);
    return {};
  },

  clear() {
    for (const job of jobs.values()) job.abort.abort();
    jobs.clear();
    cache.clear();
    return {};
  },

  // Answers once the view's first rows are read (or all of it, when it is small).
  async open(args) {
    OPS.follow(args);
    const cached = cache.get(args.id);
    if (cached) return { result: meta(cached) };
    let job = jobs.get(args.id);
    if (!job) {
      job = { store: null, ready: deferred(), done: deferred(), abort: new AbortController(), since: cache.generation };
      jobs.set(args.id, job);
      load(job, args);
    }
    return { result: await job.ready.promise };
  },

  // The cells of rows by position, for those already read (null for the others).
  rows({ id, positions }) {
    const store = storeNow(id);
    const out = [];
    for (const i of positions) out.push(store && i >= 0 && i < store.count ? rowCells(store, i) : null);
    return { result: out };
  },

  // The rows a query matches, in its order; with pick, the place of the
  // first whose name column reads pick; with at, the place of that row.
  async query({ id, filter = '', where = null, sort = [], nameCol = 0, pick = null, at = -1 }) {
    const store = await complete(id);
    const usable = where && validCondition(store, where) ? where : null;
    const rows = matchRows(store, { filter, where: usable, sort });
    const matches = new Int32Array(rows);
    let picked = -1;
    if (typeof pick === 'string') picked = findRow(store, matches, nameCol, pick);
    else if (at >= 0) picked = matches.indexOf(at);
    return {
      result: { matches, picked, one: oneObject(store, matches, nameCol), ignored: !!where && !usable, count: store.count },
      transfer: [matches.buffer],
    };
  },

  async csv({ id, filter = '', where = null, sort = [] }) {
    const store = await complete(id);
    const usable = where && validCondition(store, where) ? where : null;
    const rows = matchRows(store, { filter, where: usable, sort });
    return { result: { blob: new Blob(csvOf(store, rows), { type: 'text/csv;charset=utf-8' }), rows: rows.length } };
  },
};

self.onmessage = async (e) => {
  const { seq, op, args } = e.data || {};
  const fn = Object.hasOwn(OPS, op) ? OPS[op] : null;
  try {
    if (!fn) throw new Failure(-2, 'unknown request: ' + op);
    const answer = await fn(args || {});
    const { result, transfer } = answer && 'result' in answer ? answer : { result: answer };
    self.postMessage({ seq, result }, transfer || []);
  } catch (err) {
    const f = err instanceof Failure ? err : new Failure(-2, err && err.message ? err.message : String(err));
    self.postMessage({ seq, error: { status: f.status, message: f.message, certificate: f.certificate } });
  }
};
