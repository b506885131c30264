// The help page. Glimmerfold sends nothing to its makers: these buttons only
// open the user's mail program or browser.
import { h, mount } from './dom.js';
import { pageHead, OWN_GROUP } from './ui.js';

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
          h('button', { type: 'button', class: 'btn', onClick: () => window.open(ROADMAP_URL, '_blank', 'noopener,noreferrer') }, 'See the roadmap'))))));
}
