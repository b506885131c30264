// The help page. Glimmerfold sends nothing to its makers: these buttons only
// open the user's mail program or browser.
import { h, mount } from './dom.js';
import { str, pageHead, OWN_GROUP } from './ui.js';
import { viewHash } from './router.js';

const SUPPORT_ADDRESS = 'support@glimmerfold.example';
const ROADMAP_URL = 'https://glimmerfold.example/roadmap';

function mailto(subject, body) {
  location.href = 'mailto:' + SUPPORT_ADDRESS + '?subject=' + encodeURIComponent(subject) + '&body=' + encodeURIComponent(body);
}

export function render(app, main) {
  const signature = () => '--\n' + app.productName + ' ' + ((app.info && app.info.version) || '');
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(SUPPORT_ADDRESS);
      app.toast('Copied ' + SUPPORT_ADDRESS + '.');
    } catch {
      app.toast('Our address is ' + SUPPORT_ADDRESS + '.');
    }
  };
  mount(main, h('div', { class: 'page support' },
    pageHead(OWN_GROUP, h('h1', {}, 'Help & feedback'),
      'Questions, problems or ideas: write to us. Glimmerfold sends nothing on its own. These buttons open your email app, and you choose what to send.'),
    h('div', { class: 'cards' },
      h('section', { class: 'card help-card', 'aria-labelledby': 'help-get' },
        h('h2', { id: 'help-get' }, 'Get help'),
        h('p', {}, 'Something not working, or not sure how to do something? Email support and we’ll get back to you.'),
        h('p', { class: 'muted' }, 'Say what you were doing and what you saw. Your version is filled in for you. Leave out passwords, and anything from your inventory you’d rather not share.'),
        h('div', { class: 'form-actions' },
          h('button', { type: 'button', class: 'btn btn-primary', onClick: () => mailto(app.productName + ' support',
            'What happened, and what did you expect to happen?\n\n\n' + signature()) }, 'Email support'),
          h('button', { type: 'button', class: 'btn', onClick: copy }, 'Copy address')),
        h('p', { class: 'mono address' }, SUPPORT_ADDRESS)),
      h('section', { class: 'card help-card', 'aria-labelledby': 'help-feature' },
        h('h2', { id: 'help-feature' }, 'Request a feature'),
        h('p', {}, 'Missing a view, a column or a check? Tell us what you need and why. Feature requests decide what we build next.'),
        h('p', { class: 'muted' }, 'The roadmap shows what’s planned, such as Proxmox VE support.'),
        h('div', { class: 'form-actions' },
          h('button', { type: 'button', class: 'btn btn-primary', onClick: () => mailto(app.productName + ' feature request',
            'What would you like Glimmerfold to do, and what would it help you with?\n\n\n' + signature()) }, 'Suggest a feature'),
          h('button', { type: 'button', class: 'btn', onClick: () => window.open(ROADMAP_URL, '_blank', 'noopener,noreferrer') }, 'See the roadmap')))),
    keysSection(),
    groupSections(app)));
}

const KEYS = [
  ['↑ ↓', 'Move to the row above or below and show its details; the table scrolls on as you go.'],
  ['Page Up, Page Down', 'Move a screenful of rows up or down.'],
  ['Home, End', 'Move to the first or the last row drawn.'],
  ['Enter, Space', 'Show the details of the row and move to them.'],
  ['Esc', 'Close the details, a menu or the list of views.'],
  ['/', 'Go to the filter box.'],
  ['Shift-click a column title', 'Sort by that column as well, after the columns already sorted by (Shift with Enter on the keyboard).'],
  ['Drag a column edge', 'Make the column wider or narrower; double-click the edge for its own width again.'],
  ['← → on the details’ edge', 'Make the details wider or narrower (or drag the edge).'],
];

function keysSection() {
  return h('section', { class: 'card help-card help-wide', 'aria-labelledby': 'help-keys' },
    h('h2', { id: 'help-keys' }, 'Keys in a table'),
    h('p', { class: 'muted' }, 'Click a row, or move to it with Tab, then use these. Every view keeps its filter, sort and selected row in the address, so Back and reloading the page bring them back.'),
    h('dl', { class: 'kv help-keys' }, KEYS.map(([k, v]) => [h('dt', {}, h('kbd', {}, k)), h('dd', {}, v)])));
}

// One section per view group: its views, and the checks whose findings
// they list, in the words the report sends for each rule.
function groupSections(app) {
  const views = Array.isArray(app.views) ? app.views : [];
  const rules = app.overview && Array.isArray(app.overview.rules) ? app.overview.rules : [];
  const groupOf = new Map(views.map((v) => [str(v.id), str(v.group)]));
  const groups = [...new Set(views.map((v) => str(v.group)))];
  return h('div', { class: 'help-groups' }, groups.map((g, n) => {
    const id = 'help-group-' + n;
    const own = rules.filter((r) => groupOf.get(str(r.view)) === g);
    return h('section', { class: 'card help-card help-wide', 'aria-labelledby': id },
      h('h2', { id }, g),
      h('dl', { class: 'help-views' }, views.filter((v) => str(v.group) === g).map((v) => [
        h('dt', {}, h('a', { href: viewHash(str(v.id)) }, str(v.label)), ' ', h('span', { class: 'badge' }, str(v.tab))),
        h('dd', {}, str(v.description) || '—')])),
      own.length ? [h('h3', {}, 'Checks'), h('ul', { class: 'help-rules' }, own.map((r) => h('li', { class: 'help-rule' },
        h('p', { class: 'rule-title' }, h('span', { class: 'sev sev-' + (['crit', 'warn'].includes(r.severity) ? r.severity : 'muted'), 'aria-hidden': 'true' }),
          str(r.title), ' ', h('code', { class: 'rule-id' }, str(r.id))),
        r.why ? h('p', {}, str(r.why)) : null,
        h('dl', { class: 'kv' },
          r.threshold ? [h('dt', {}, 'Flagged when'), h('dd', {}, str(r.threshold))] : null,
          r.fix ? [h('dt', {}, 'What to do'), h('dd', {}, str(r.fix))] : null))))] : null);
  }));
}
