// A modal dialog of the Pro pages, in the client's look: a title, a body
// and the actions at its foot. Escape and Cancel close it; a toast raised
// while it is open goes back to the page when it closes.
import { h } from '../dom.js';

let seq = 0;

// Opens the dialog; body(close) makes its content, close() shuts it.
// Returns the close function.
export function openDialog({ title, cls, body, onClose }) {
  const id = 'pro-dlg-' + ++seq;
  const dialog = h('dialog', { class: 'dialog' + (cls ? ' ' + cls : ''), 'aria-labelledby': id });
  const close = () => { if (dialog.open) dialog.close(); };
  dialog.append(h('h2', { id }, title), ...[].concat(body(close)));
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') e.stopPropagation(); // a detail panel underneath stays open
  });
  dialog.addEventListener('close', () => {
    for (const t of dialog.querySelectorAll('.toast')) document.body.appendChild(t);
    dialog.remove();
    if (onClose) onClose();
  });
  document.body.appendChild(dialog);
  dialog.showModal();
  return close;
}

// The row of buttons at a dialog's foot.
export function actionsRow(...buttons) {
  return h('div', { class: 'dialog-actions' }, buttons);
}
