// The detail panel of the selected row: fetched the first time the row is
// opened, by the row's position in the view as sent and the view's revision.
// hooks: { current() (the view on screen now), close() (closes the panel),
// stale() (forgets the cached views) }.
import * as api from './api.js';
import { h, mount, icon } from './dom.js';
import { str, pill, spinner, smooth, narrow } from './ui.js';

function rowState(entry, i) {
  let rs = entry.details.get(i);
  if (!rs) {
    rs = { sections: null, loading: false, failed: false };
    entry.details.set(i, rs);
  }
  return rs;
}

// Draws the panel of cur's selected row (hidden when none is selected).
export function drawDetail(cur, hooks) {
  const aside = cur.els.detail;
  aside.parentElement.classList.toggle('with-detail', cur.selected >= 0);
  if (cur.selected < 0) {
    aside.hidden = true;
    aside.replaceChildren();
    return;
  }
  const { entry } = cur;
  const i = cur.selected;
  const rs = rowState(entry, i);
  const first = entry.first[i];
  let body;
  if (rs.sections) {
    body = rs.sections.length ? rs.sections.map(sectionNode) : h('p', { class: 'muted' }, 'No further details for this row.');
  } else if (rs.failed) {
    body = h('p', { class: 'detail-failed' }, 'Could not load details. ',
      h('button', { type: 'button', class: 'btn btn-small', onClick: () => { rs.failed = false; drawDetail(cur, hooks); } }, 'Retry'));
  } else {
    body = h('p', { class: 'muted detail-loading' }, spinner(), 'Loading details…');
  }
  const hadFocus = aside.contains(document.activeElement) ? document.activeElement.className : '';
  mount(aside,
    h('div', { class: 'detail-head' },
      h('div', {}, h('div', { class: 'eyebrow' }, entry.label),
        h('h2', { class: 'detail-title', id: 'detail-title', tabindex: '-1' }, first ? str(first.t) : '')),
      h('button', { type: 'button', class: 'icon-btn detail-close', 'aria-label': 'Close details', title: 'Close details', onClick: hooks.close }, icon('close'))),
    h('div', { class: 'detail-body' }, body));
  aside.hidden = false;
  if (hadFocus) {
    const again = aside.querySelector('.' + hadFocus.split(' ')[0]);
    if (again) again.focus();
  }
  if (!rs.sections && !rs.failed && !rs.loading) fetchDetail(cur.app, entry, i, rs, hooks);
}

async function fetchDetail(app, entry, i, rs, hooks) {
  rs.loading = true;
  try {
    const answer = await api.rowDetail(entry.id, i, entry.rev);
    rs.sections = answer && Array.isArray(answer.detail) ? answer.detail : [];
  } catch (err) {
    if (err && err.status === 412) {
      hooks.stale();
      app.toast('The scan was updated, so this view was reloaded.');
      const now = hooks.current();
      if (now && now.entry === entry) app.showRoute();
      return;
    }
    rs.failed = true;
    app.handleError(err);
  } finally {
    rs.loading = false;
  }
  const cur = hooks.current();
  if (cur && cur.entry === entry && cur.selected === i) {
    drawDetail(cur, hooks);
    if (narrow.matches) cur.els.detail.scrollIntoView({ behavior: smooth(), block: 'start' });
  }
}

function sectionNode(sec) {
  const fields = Array.isArray(sec.fields) ? sec.fields : [];
  const columns = Array.isArray(sec.columns) ? sec.columns : [];
  const rows = Array.isArray(sec.rows) ? sec.rows : [];
  let table = null;
  if (columns.length) {
    table = rows.length
      ? h('div', { class: 'mini-wrap' }, h('table', { class: 'mini' },
        h('thead', {}, h('tr', {}, columns.map((c) => h('th', { scope: 'col' }, str(c))))),
        h('tbody', {}, rows.map((r) => h('tr', {}, (Array.isArray(r) ? r : []).map((c) => h('td', {}, pill(c && c.t, c && c.tone))))))))
      : h('p', { class: 'muted' }, str(sec.empty) || 'None');
  }
  return h('section', { class: 'detail-section' },
    h('h3', {}, str(sec.title)),
    fields.length ? h('dl', { class: 'kv' }, fields.map((f) => [h('dt', {}, str(f.k)), h('dd', {}, pill(f.v, f.tone))])) : null,
    table);
}
