// The client's start: it wires the shell (start-up and sign-in, the connect
// screen, the frame around a report) to the pages and makes the app object,
// the one thing the pages and the edition's modules are given. Nothing
// imports this module, so the modules below it form no cycle: a page that
// needs the shell (another page, the connect screen, the error handler)
// asks the app object.
//
// Everything is built with h() and s(), so text from the server only ever
// becomes text nodes.
import * as api from './api.js';
import { h, s, icon } from './dom.js';
import { session, report, productName, viewSummary } from './state.js';
import { pill } from './ui.js';
import { busy, toast, confirmDialog } from './dialogs.js';
import { applyTheme, initialTheme } from './prefs.js';
import { routeHash } from './router.js';
import { start, handleError, signOut, quit } from './signin.js';
import { showConnect, MAX_SCAN_FILE } from './connect.js';
import { openReport, leaveReport, showRoute, go, goTo, frameShown } from './frame.js';
import * as overviewPage from './overview.js';
import * as viewPage from './view.js';
import * as logPage from './log.js';
import * as helpPage from './help.js';

// What the shell's modules call one another through.
const shell = {
  app: null,
  // route page → { render(app, main, route), reset() when another report opens }
  pages: { overview: overviewPage, view: viewPage, logs: logPage, support: helpPage },
  start: (passBack) => start(shell, passBack),
  showConnect: () => showConnect(shell),
  openReport: (keepRoute) => openReport(shell, keepRoute),
  leaveReport,
  showRoute: () => showRoute(shell),
  signOut: () => signOut(shell),
  quit: () => quit(shell),
};

// The app object (its members are described in plugins.js). It is frozen,
// so that no module can change what the others are given.
const app = Object.freeze({
  get info() { return session.info; },
  get mode() { return session.mode; },
  get productName() { return productName(); },
  get views() { return report.views; },
  get overview() { return report.overview; },
  get generation() { return report.generation; },
  viewSummary,
  call: api.call,
  h,
  svg: s,
  icon,
  pill,
  go: (id) => go(shell, id),
  open: (route) => goTo(shell, route),
  href: routeHash,
  showRoute: shell.showRoute,
  busy,
  toast,
  handleError: (err) => handleError(shell, err),
  confirmDialog,
  // Fetches an export and saves it; a failure goes to the error handler.
  download: async (path) => {
    try {
      return await api.download(path);
    } catch (err) {
      app.handleError(err);
      return '';
    }
  },
  maxScanFile: MAX_SCAN_FILE,
  // Reads the state again; app.info is then the answer.
  refreshInfo: async () => {
    session.info = await api.state();
    return session.info;
  },
  // Reads the state again and shows the report, or the connect screen when none is loaded;
  // the report opens on its overview unless keepRoute asks for the page in the address then.
  reload: async ({ keepRoute = false } = {}) => {
    const info = await app.refreshInfo();
    if (info.loaded) await shell.openReport(keepRoute === true);
    else shell.showConnect();
  },
  showConnect: shell.showConnect,
});
shell.app = app;

window.addEventListener('hashchange', () => {
  if (api.linkInAddress()) {
    shell.start();
    return;
  }
  if (session.signedIn && report.open && frameShown()) shell.showRoute();
});

applyTheme(initialTheme());
shell.start();
