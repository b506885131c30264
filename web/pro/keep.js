// Whether the report shown has been kept. The program keeps a scan on its
// own thread after the report is shown, so the client learns of it from the
// state: its history member names the kept scan shown, or tells of the last
// scan that could not be kept ({ seq, message }, seq growing with every
// failure). The watch reads the state after each newly opened report until
// its scan is kept or its keep failed; a failure is shown once, as a toast.
import { str } from '../text.js';

const POLL_MS = 1000;
const TRIES = 90;

let watch = null;
let toldSeq = 0;
const listeners = new Set();

function historyOf(info) {
  const x = info && info.ext && info.ext.history;
  return x && typeof x === 'object' ? x : {};
}

// The id of the kept scan shown, or null.
export function shownID(info) {
  const v = historyOf(info).shown;
  return Number.isSafeInteger(v) ? v : null;
}

// Calls fn whenever the scan shown turns out kept (the History page lists it then).
export function onKept(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// Shows a failure not shown before; true when the state told of one.
function tellFailure(app, info) {
  const f = historyOf(info).keepFailed;
  if (!f || !Number.isSafeInteger(f.seq) || f.seq <= toldSeq) return false;
  toldSeq = f.seq;
  app.toast(str(f.message));
  return true;
}

function stop() {
  if (watch) clearTimeout(watch.timer);
  watch = null;
}

// Starts the watch for the report shown now, unless it runs already.
export function follow(app) {
  if (watch && watch.generation === app.generation) return;
  stop();
  const info = app.info;
  const failed = tellFailure(app, info);
  if (!info || !info.loaded || failed || shownID(info) !== null) return;
  if (info.source && info.source.kind === 'demo') return; // the demo is never kept
  const w = { generation: app.generation, tries: 0, timer: 0 };
  watch = w;
  const tick = async () => {
    if (watch !== w) return;
    let now;
    try {
      now = await app.refreshInfo();
    } catch {
      stop(); // the shell's own calls report what went wrong
      return;
    }
    if (watch !== w || app.generation !== w.generation || !now || !now.loaded) return;
    if (tellFailure(app, now)) {
      stop();
      return;
    }
    if (shownID(now) !== null) {
      stop();
      for (const fn of [...listeners]) fn(shownID(now));
      return;
    }
    if (++w.tries < TRIES) w.timer = setTimeout(tick, POLL_MS);
    else stop();
  };
  w.timer = setTimeout(tick, POLL_MS);
}
