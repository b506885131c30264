// The detail panel of the selected row: fetched the first time the row is
// opened, by the row's position in the view as sent and the view's revision.
// Its heading is the object the row is about; the objects its fields and
// tables name are links to their own rows; a finding also says what its
// check is for, in the words the overview carries for each rule.
// hooks: { current() (the view on screen now), close() (closes the panel),
// stale() (forgets the views kept), forgetSelection() (the address no longer
// names a row), heading(c, i) (the row's object, or null while its cells are
// not read yet) }.
import * as api from './api.js';
import { h, mount, icon } from './dom.js';
import { str, pill, shown, isolated, spinner, smooth, narrow } from './ui.js';
import { viewHash } from './router.js';
import { refFor, objectHash, OBJECT_VIEW } from './drill.js';

const VIEWS_KEPT = 12;
const kept = new Map(); // report generation, view and revision → (row → its detail)

export function forgetDetails() {
  kept.clear();
}

function rowState(c, i) {
  const key = c.generation + ':' + c.id + ':' + c.meta.rev;
  let rows = kept.get(key);
  if (!rows) {
    rows = new Map();
    kept.set(key, rows);
    if (kept.size > VIEWS_KEPT) kept.delete(kept.keys().next().value);
  }
  let rs = rows.get(i);
  if (!rs) {
    rs = { sections: null, loading: false, failed: false };
    rows.set(i, rs);
  }
  return rs;
}

// Draws the panel of c's selected row (hidden when none is selected).
export function drawDetail(c, hooks) {
  const aside = c.els.detail;
  c.els.body.classList.toggle('with-detail', c.selected >= 0);
  c.els.splitter.hidden = c.selected < 0;
  if (c.selected < 0) {
    aside.hidden = true;
    aside.replaceChildren();
    return;
  }
  const i = c.selected;
  const rs = rowState(c, i);
  const heading = hooks.heading(c, i);
  aside.dataset.heading = heading === null ? '' : 'shown';
  if (heading === null) {
    // (a read of the row already under way redraws the panel when it arrives)
    c.rows.fetch([i]).then((arrived) => {
      if (arrived && hooks.current() === c && c.selected === i) drawDetail(c, hooks);
    }, () => {});
  }
  let body;
  if (rs.sections) {
    body = rs.sections.length ? sectionsOf(c, rs.sections) : h('p', { class: 'muted' }, 'No further details for this row.');
  } else if (rs.failed) {
    body = h('p', { class: 'detail-failed' }, 'Could not load details. ',
      h('button', { type: 'button', class: 'btn btn-small', onClick: () => { rs.failed = false; drawDetail(c, hooks); } }, 'Retry'));
  } else {
    body = h('p', { class: 'muted detail-loading' }, spinner(), 'Loading details…');
  }
  const hadFocus = aside.contains(document.activeElement) ? document.activeElement.className : '';
  mount(aside,
    h('div', { class: 'detail-head' },
      h('div', { class: 'detail-head-text' }, h('div', { class: 'eyebrow' }, c.meta.label),
        isolated(h('h2', { class: 'detail-title', id: 'detail-title', tabindex: '-1' }, heading === null ? '' : shown(heading)))),
      h('button', { type: 'button', class: 'icon-btn detail-close', 'aria-label': 'Close details', title: 'Close details', onClick: hooks.close }, icon('close'))),
    h('div', { class: 'detail-body' }, body));
  aside.hidden = false;
  if (hadFocus) {
    const again = aside.querySelector('.' + hadFocus.split(' ')[0]);
    if (again) again.focus();
  }
  if (!rs.sections && !rs.failed && !rs.loading) fetchDetail(c, i, rs, hooks);
}

async function fetchDetail(c, i, rs, hooks) {
  rs.loading = true;
  try {
    const answer = await api.rowDetail(c.id, i, c.meta.rev);
    rs.sections = answer && Array.isArray(answer.detail) ? answer.detail : [];
  } catch (err) {
    if (err && err.status === 412) {
      hooks.stale();
      c.app.toast('The scan was updated, so this view was reloaded.');
      if (hooks.current() === c) {
        // The row's place means another row in the new scan: none is selected.
        c.selected = -1;
        hooks.forgetSelection();
        c.app.showRoute();
      }
      return;
    }
    rs.failed = true;
    c.app.handleError(err);
  } finally {
    rs.loading = false;
  }
  const now = hooks.current();
  if (now === c && c.selected === i) {
    drawDetail(c, hooks);
    if (narrow.matches) c.els.detail.scrollIntoView({ behavior: smooth(), block: 'start' });
  }
}

// ---------------------------------------------------------------- sections

function viewByLabel(app, label) {
  const v = (Array.isArray(app.views) ? app.views : []).find((s) => str(s.label) === label);
  return v ? str(v.id) : '';
}

function ruleOf(app, id) {
  const rules = app.overview && Array.isArray(app.overview.rules) ? app.overview.rules : [];
  return rules.find((r) => r && r.id === id) || null;
}

const usable = (text) => text && text !== '—';

function linked(href, text, tone) {
  return h('a', { href, class: 'detail-link' + (tone ? ' pill pill-' + tone : '') }, shown(text));
}

// The value of a field: a link when it names an object another view lists.
function fieldValue(c, f, finding) {
  const text = str(f.v);
  const tone = typeof f.tone === 'string' ? f.tone : '';
  const key = str(f.k);
  if (finding && usable(text)) {
    if (key === 'Object' && finding.objectView) return linked(objectHash({ view: finding.objectView }, text), text);
    if (key === 'Related view' && finding.relatedView) {
      const shows = { pick: finding.object };
      if (finding.rule) shows.rules = [finding.rule];
      return linked(viewHash(finding.relatedView, shows), text);
    }
  }
  const ref = refFor(key, c.id);
  if (ref && usable(text)) return linked(objectHash(ref, text), text);
  return pill(text, tone);
}

// A finding's fields, as the health view's detail sends them.
function findingOf(c, sections) {
  if (c.id !== 'health') return null;
  const fields = sections.flatMap((s) => (Array.isArray(s.fields) ? s.fields : []));
  const get = (k) => { const f = fields.find((x) => str(x.k) === k); return f ? str(f.v) : ''; };
  const relatedView = viewByLabel(c.app, get('Related view'));
  return { object: get('Object'), rule: get('Rule'), relatedView, objectView: OBJECT_VIEW.get(relatedView) || '' };
}

function sectionsOf(c, sections) {
  const finding = findingOf(c, sections);
  const out = sections.map((sec) => sectionNode(c, sec, finding));
  const rule = finding && finding.rule ? ruleOf(c.app, finding.rule) : null;
  if (rule) out.push(ruleSection(rule));
  return out;
}

function sectionNode(c, sec, finding) {
  const fields = Array.isArray(sec.fields) ? sec.fields : [];
  const columns = Array.isArray(sec.columns) ? sec.columns.map(str) : [];
  const rows = Array.isArray(sec.rows) ? sec.rows : [];
  let table = null;
  if (columns.length) {
    const refs = columns.map((t) => refFor(t, c.id));
    table = rows.length
      ? h('div', { class: 'mini-wrap' }, h('table', { class: 'mini' },
        h('thead', {}, h('tr', {}, columns.map((t) => h('th', { scope: 'col' }, t)))),
        h('tbody', {}, rows.map((r) => h('tr', {}, (Array.isArray(r) ? r : []).map((cell, k) => {
          const text = cell ? str(cell.t) : '';
          const tone = cell && typeof cell.tone === 'string' ? cell.tone : '';
          const td = isolated(h('td', { class: cell && typeof cell.n === 'number' ? 'num' : null }));
          td.append(refs[k] && usable(text) ? linked(objectHash(refs[k], text), text) : pill(text, tone));
          return td;
        }))))))
      : h('p', { class: 'muted' }, str(sec.empty) || 'None');
  }
  return h('section', { class: 'detail-section' },
    h('h3', {}, str(sec.title)),
    fields.length ? h('dl', { class: 'kv' }, fields.map((f) => [h('dt', {}, str(f.k)), isolated(h('dd', {}, fieldValue(c, f, finding)))])) : null,
    table);
}

// What a finding's check is for.
export function ruleSection(rule) {
  return h('section', { class: 'detail-section rule-about', 'aria-label': 'About this check' },
    h('h3', {}, 'About this check'),
    h('p', { class: 'rule-title' }, str(rule.title)),
    rule.why ? h('p', {}, str(rule.why)) : null,
    h('dl', { class: 'kv' },
      rule.threshold ? [h('dt', {}, 'Flagged when'), h('dd', {}, str(rule.threshold))] : null,
      rule.fix ? [h('dt', {}, 'What to do'), h('dd', {}, str(rule.fix))] : null),
    h('p', { class: 'small' }, h('a', { href: '#/support' }, 'Every check in Help →')));
}
