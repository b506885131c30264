// What several parts of the client read: this tab's session and the report
// it shows. Each screen and page keeps the rest of its state to itself, and
// only the shell's own modules change what is here.
import { str } from './text.js';

export const PRODUCT = 'Glimmerfold';

export const session = {
  mode: 'link', // 'login' when the program runs as a network service with its own sign-in
  edition: '',
  signedIn: false,
  info: null, // the last answer of GET /api/state
};

export const report = {
  open: false,
  overview: null,
  views: [], // the view summaries, in the server's order
  route: { page: 'overview' }, // the page on screen
  // Goes up whenever a new report (or a new reading of it) is shown, so
  // that data kept from the one before can tell it is stale.
  generation: 0,
};

export function productName() {
  const e = session.edition;
  return e && e !== 'Free' ? PRODUCT + ' ' + e : PRODUCT;
}

export function setTitle(edition) {
  if (typeof edition === 'string') session.edition = edition;
  document.title = productName();
}

export function setReport(overview, views) {
  report.overview = overview;
  report.views = Array.isArray(views) ? views : [];
  report.generation++;
}

export function viewSummary(id) {
  return report.views.find((v) => v.id === id) || null;
}

export function isLive() {
  return !!(session.info && session.info.live);
}

export function isNetwork() {
  return !!(session.info && session.info.network);
}

export function serverName() {
  return (session.info && session.info.source && str(session.info.source.server)) ||
    (report.overview && str(report.overview.server)) || '';
}
