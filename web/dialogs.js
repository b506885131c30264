// What opens over the page: the toast, modal dialogs, the busy overlay and
// the drop-down menus.
import { h, icon } from './dom.js';
import { str } from './ui.js';

const TOAST_MS = 12000;
const PRODUCT_URL = 'https://glimmerfold.example/';

const root = document.getElementById('app');

// ---------------------------------------------------------------- toast

let shown = null; // the toast on screen: { node, timer }

function toastHost() {
  const dialogs = document.querySelectorAll('dialog[open]');
  return dialogs.length ? dialogs[dialogs.length - 1] : document.body;
}

export function toast(message) {
  if (shown) {
    clearTimeout(shown.timer);
    shown.node.remove();
  }
  const node = h('div', { class: 'toast', role: 'status', 'aria-live': 'polite' },
    h('p', {}, str(message)),
    h('button', { type: 'button', class: 'btn btn-quiet', onClick: () => dismiss() }, 'Dismiss'));
  const t = { node, timer: setTimeout(() => dismiss(), TOAST_MS) };
  function dismiss() {
    clearTimeout(t.timer);
    node.remove();
    if (shown === t) shown = null;
  }
  shown = t;
  toastHost().appendChild(node);
}

// A closing dialog hands a toast inside it back to the page.
function releaseToast(dialog) {
  if (shown && dialog.contains(shown.node)) document.body.appendChild(shown.node);
}

// ---------------------------------------------------------------- dialogs

function modal(dialog, onClose) {
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') e.stopPropagation(); // the detail panel underneath stays open
  });
  dialog.addEventListener('close', () => {
    releaseToast(dialog);
    dialog.remove();
    onClose();
  });
  document.body.appendChild(dialog);
  dialog.showModal();
}

export function confirmDialog(title, message, confirmLabel) {
  return new Promise((resolve) => {
    let confirmed = false;
    const id = 'dlg-' + Math.random().toString(36).slice(2);
    const cancel = h('button', { type: 'button', class: 'btn', onClick: () => dialog.close() }, 'Cancel');
    const ok = h('button', { type: 'button', class: 'btn btn-primary', onClick: () => { confirmed = true; dialog.close(); } },
      confirmLabel);
    const dialog = h('dialog', { class: 'dialog', 'aria-labelledby': id },
      h('h2', { id }, title), h('p', {}, message), h('div', { class: 'dialog-actions' }, cancel, ok));
    modal(dialog, () => resolve(confirmed));
    cancel.focus();
  });
}

// The dialog behind a placeholder of a larger edition's feature.
export function placeholderDialog(p) {
  const id = 'dlg-' + p.key;
  const close = h('button', { type: 'button', class: 'btn btn-primary', onClick: () => dialog.close() }, 'Close');
  const dialog = h('dialog', { class: 'dialog', 'aria-labelledby': id },
    h('div', { class: 'dialog-icon' }, icon(p.icon, 22)),
    h('h2', { id }, p.title),
    h('p', {}, p.text),
    h('p', { class: 'muted' }, 'This is part of the larger editions of Glimmerfold. Read more at ',
      h('span', { class: 'mono' }, PRODUCT_URL), '.'),
    h('div', { class: 'dialog-actions' },
      h('button', { type: 'button', class: 'btn', onClick: () => window.open(PRODUCT_URL, '_blank', 'noopener,noreferrer') },
        'Visit the website'),
      close));
  modal(dialog, () => {});
  close.focus();
}

export function dialogOpen() {
  return !!document.querySelector('dialog[open]');
}

// Shows an overlay while the work runs; the page behind it is inert.
export async function busy(message, work, onCancel) {
  let cancelBtn = null;
  if (onCancel) {
    let cancelled = false;
    cancelBtn = h('button', { type: 'button', class: 'btn', onClick: () => {
      if (cancelled) return;
      cancelled = true;
      cancelBtn.disabled = true;
      cancelBtn.textContent = 'Cancelling…';
      onCancel();
    } }, 'Cancel');
  }
  const overlay = h('div', { class: 'busy', role: 'status', 'aria-live': 'polite' },
    h('div', { class: 'busy-card' }, h('span', { class: 'spinner spinner-big', 'aria-hidden': 'true' }),
      h('p', {}, message), cancelBtn));
  const before = document.activeElement;
  root.inert = true;
  document.body.appendChild(overlay);
  if (cancelBtn) cancelBtn.focus();
  try {
    return await work();
  } finally {
    overlay.remove();
    root.inert = false;
    if (before && before.isConnected && typeof before.focus === 'function') before.focus({ preventScroll: true });
  }
}

// ---------------------------------------------------------------- menus

let openMenu = null; // { wrap, button, list }

export function menuOpen() {
  return !!openMenu;
}

export function closeMenu(refocus) {
  const m = openMenu;
  if (!m) return;
  openMenu = null;
  m.list.remove();
  m.button.setAttribute('aria-expanded', 'false');
  if (refocus) m.button.focus();
}

document.addEventListener('pointerdown', (e) => {
  if (openMenu && !openMenu.wrap.contains(e.target)) closeMenu(false);
}, true);

// A button whose menu is built when it opens, so it shows the page as it is
// then. build() returns items: { label, sub, icon, pro, run }, { header } or
// { separator: true }.
export function menuButton({ label, iconName, title, ariaLabel, cls, build }) {
  const wrap = h('div', { class: 'menu-wrap' });
  const button = h('button', {
    type: 'button', class: cls || 'btn', title, 'aria-label': ariaLabel, 'aria-haspopup': 'menu', 'aria-expanded': 'false',
    onClick: () => (openMenu && openMenu.button === button ? closeMenu(true) : open(0)),
    onKeydown: (e) => {
      if (e.key === 'ArrowDown') { e.preventDefault(); open(0); }
      if (e.key === 'ArrowUp') { e.preventDefault(); open(-1); }
    },
  }, iconName ? icon(iconName) : null, label ? h('span', { class: 'btn-text' }, label) : null);
  wrap.appendChild(button);

  function open(focusAt) {
    closeMenu(false);
    const items = build().filter(Boolean);
    const list = h('div', { class: 'menu', role: 'menu', 'aria-label': ariaLabel || label });
    const buttons = [];
    for (const it of items) {
      if (it.separator) {
        list.appendChild(h('div', { class: 'menu-sep', role: 'separator' }));
      } else if (it.header) {
        list.appendChild(h('div', { class: 'menu-head', role: 'presentation' }, it.header));
      } else {
        const b = h('button', {
          type: 'button', class: 'menu-item', role: 'menuitem', tabindex: '-1',
          onClick: () => { closeMenu(true); it.run(); },
        },
        it.icon ? icon(it.icon, 18) : h('span', { class: 'icon-space' }),
        h('span', { class: 'menu-text' }, h('span', { class: 'menu-label' }, it.label, it.pro ? h('span', { class: 'pro' }, 'Pro') : null),
          it.sub ? h('span', { class: 'menu-sub' }, it.sub) : null));
        buttons.push(b);
        list.appendChild(b);
      }
    }
    list.addEventListener('keydown', (e) => {
      const at = buttons.indexOf(document.activeElement);
      let next;
      if (e.key === 'ArrowDown') next = (at + 1) % buttons.length;
      else if (e.key === 'ArrowUp') next = (at - 1 + buttons.length) % buttons.length;
      else if (e.key === 'Home') next = 0;
      else if (e.key === 'End') next = buttons.length - 1;
      else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); closeMenu(true); return; }
      else if (e.key === 'Tab') { closeMenu(false); return; }
      else return;
      e.preventDefault();
      if (buttons[next]) buttons[next].focus();
    });
    wrap.appendChild(list);
    button.setAttribute('aria-expanded', 'true');
    openMenu = { wrap, button, list };
    const target = focusAt < 0 ? buttons[buttons.length - 1] : buttons[0];
    if (target) target.focus();
  }
  return wrap;
}
