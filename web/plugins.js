// The registry for an edition's browser modules. A module calls register()
// when it loads (the client loads every script the state's edition names
// before it draws the report); the client asks the registry whenever it draws
// a place that plug-ins may fill.
//
// A plug-in is a plain object; every member is optional:
//
//   name         text naming the plug-in.
//   groups       sidebar group names, shown before the program's own groups.
//   actions(app) a list of actions, each { key, place, label, sub, icon, run, node }:
//                  node   an element, shown in the top bar;
//                  place  'export' or 'more': also an item of that menu, made
//                         of label, sub (a second line), icon (a dom.js icon
//                         name) and run (called when it is chosen);
//                  key    names the action; the key of a placeholder of a
//                         larger edition's feature ('compare', 'report',
//                         'history', 'vcenters', 'schedules') puts the action
//                         in the placeholder's place instead of it.
//   overviewTop(app)  an element (or a list) drawn at the top of the overview.
//   connect(app)      an element (or a list) drawn among the connect screen's
//                     other ways in (beside "Open a saved scan").
//   refresh(app)      { message, run } to rescan in place of the program's
//                     refresh (the report holds more than the live server):
//                     run() returns a promise that settles when the scan has
//                     ended, while message shows; Cancel cancels the scan job.
//   pages        the plug-in's own pages: name → render function, or name →
//                { render, label, tab, group }. Page `name` (lower-case
//                letters, digits and '-') is shown at the address #/x/name and
//                listed in the sidebar under `group` (else the plug-in's first
//                group, else its name) as `label` (else the name) with `tab`.
//                render(app, root) draws the page into root, an empty main
//                area; it may return a function (or a promise of one) that is
//                called when the user leaves the page, to stop its timers.
//                The first plug-in to name a page has it.
//
// These members are called with the app object (app.js), the same one the
// client's own pages are drawn with, frozen:
//   info          the last answer of GET /api/state
//   views, overview, viewSummary(id)   the report shown: its view summaries,
//                 its overview, the summary of one view (or null)
//   mode          'link', or 'login' for a network service with its sign-in
//   productName   "Glimmerfold" with the edition's name
//   generation    goes up whenever another report (or a new reading of it) is shown
//   call(method, path, body)   the JSON API with this tab's token
//   h, svg, icon, pill(text, tone)   dom.js's element builders and the tone pill
//   go(viewId)    shows a view ('' for the overview)
//   open(route)   shows a route, such as a view with what its table shows
//                 ({ page: 'view', id, q, rules, where, sort, row, pick }, router.js)
//   href(route)   the address of a route ({ page: 'x', id: name } for a plug-in page)
//   showRoute()   draws the page of the address again
//   busy(message, work, onCancel), toast(message), confirmDialog(title, message, label)
//   handleError(err)   the shared handler: a toast, or the sign-in screen
//   download(path)     fetches an export and saves it
//   maxScanFile   the largest scan file the program reads, in bytes
//   refreshInfo() reads the state again; reload() then shows the report (on its
//                 overview, or with {keepRoute: true} on the page in the address)
//                 or the connect screen; showConnect() shows the connect screen
//
// A plug-in that throws is logged to the console and left out of that place.
const plugins = [];

const PAGE_NAME_RE = /^[a-z0-9-]+$/;

export function register(plugin) {
  plugins.push(plugin);
}

export function registered() {
  return plugins.slice();
}

// Calls that member of every plug-in that has it; the truthy answers.
export function pluginCall(name, ...args) {
  const out = [];
  for (const p of registered()) {
    if (typeof p[name] !== 'function') continue;
    try {
      const got = p[name](...args);
      if (got) out.push(got);
    } catch (err) {
      console.error(err);
    }
  }
  return out;
}

export function pluginActions(app) {
  return pluginCall('actions', app).flat().filter((a) => a && typeof a.key === 'string');
}

// The plug-ins' pages by name: { name, label, tab, group, render }.
export function pluginPages() {
  const pages = new Map();
  for (const p of registered()) {
    if (!p || !p.pages || typeof p.pages !== 'object') continue;
    const fallbackGroup = Array.isArray(p.groups) && typeof p.groups[0] === 'string' && p.groups[0] ? p.groups[0]
      : typeof p.name === 'string' && p.name ? p.name : 'Plug-ins';
    for (const [name, value] of Object.entries(p.pages)) {
      if (!PAGE_NAME_RE.test(name) || pages.has(name)) continue;
      const spec = typeof value === 'function' ? { render: value } : value;
      if (!spec || typeof spec.render !== 'function') continue;
      const text = (v, d) => (typeof v === 'string' && v ? v : d);
      pages.set(name, {
        name, label: text(spec.label, name), tab: text(spec.tab, name), group: text(spec.group, fallbackGroup), render: spec.render,
      });
    }
  }
  return pages;
}
