// The client's table model (web/table.js) outside the browser: the orders a
// sort must give, what a filter matches, the lead column and the view cache.
// Expected orders are written out by hand, not computed by a second copy of
// the rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prepareView, searchSlice, matchRows, normFilter, ViewCache } from '../../web/table.js';

// A view as the server sends it: columns and rows of cells.
function view(columns, rows, extra = {}) {
  return { id: 'v', label: 'V', columns, rows: rows.map((cells) => ({ cells })), rev: 1, ...extra };
}

const order = (entry, query) => Array.from(matchRows(entry, query));
// The texts of one column in the order of a query.
const texts = (entry, query, col = 0) => order(entry, query).map((i) => entry.rows[i][col].t);

// Sizes with numbers, dashes without, names with digit runs, case and accents.
const MIXED = [
  { t: '10 GiB', n: 10 }, { t: '—' }, { t: '2 GiB', n: 2 }, { t: 'file10' }, { t: 'File2' },
  { t: 'éclair' }, { t: 'Eclair' }, { t: 'zebra' }, { t: '2 GiB', n: 2 }, { t: '—' },
];

test('a sort puts numbered cells first both ways, reads digit runs as numbers, ignores case and accents, keeps ties', () => {
  const entry = prepareView(view(['Size'], MIXED.map((c) => [c])));
  const cases = [
    { sort: [], want: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9] },
    { sort: [{ col: 0, dir: 1 }], want: [2, 8, 0, 1, 9, 5, 6, 4, 3, 7] },
    { sort: [{ col: 0, dir: -1 }], want: [0, 2, 8, 7, 3, 4, 5, 6, 1, 9] },
  ];
  for (const c of cases) assert.deepEqual(order(entry, { sort: c.sort }), c.want, JSON.stringify(c.sort));
  assert.deepEqual(texts(entry, { sort: [{ col: 0, dir: 1 }] }),
    ['2 GiB', '2 GiB', '10 GiB', '—', '—', 'éclair', 'Eclair', 'File2', 'file10', 'zebra']);
});

test('a second sort key breaks the ties of the first', () => {
  const rows = [
    [{ t: 'esx2' }, { t: 'b', n: 2 }], [{ t: 'esx10' }, { t: 'a', n: 1 }], [{ t: 'ESX2' }, { t: 'c', n: 3 }],
    [{ t: 'esx10' }, { t: '—' }], [{ t: 'esx2' }, { t: 'd', n: 1 }],
  ];
  const entry = prepareView(view(['Host', 'VMs'], rows));
  assert.deepEqual(order(entry, { sort: [{ col: 0, dir: 1 }, { col: 1, dir: -1 }] }), [2, 0, 4, 1, 3]);
  assert.deepEqual(order(entry, { sort: [{ col: 0, dir: -1 }, { col: 1, dir: 1 }] }), [1, 3, 4, 0, 2]);
});

test('large columns sort by the collation alone', () => {
  // Over a thousand distinct names: the model first orders them by a cheap
  // key; the final order must still be the collation's.
  const n = 1500;
  const numbers = Array.from({ length: n }, (_, i) => ((i * 7919) % n) + 1); // 1..n, shuffled
  const rows = numbers.map((k) => [{ t: (k % 3 ? 'vm-' : 'VM-') + k }]);
  const entry = prepareView(view(['Name'], rows));
  const want = Array.from({ length: n }, (_, i) => i + 1);
  const got = texts(entry, { sort: [{ col: 0, dir: 1 }] }).map((t) => Number(t.slice(3)));
  assert.deepEqual(got, want);
  assert.deepEqual(texts(entry, { sort: [{ col: 0, dir: -1 }] }).map((t) => Number(t.slice(3))), want.reverse());
});

test('a filter keeps the matching rows in the sorted order, within one cell', () => {
  const rows = [
    [{ t: 'sql-prod-02' }, { t: 'esx1.lab' }], [{ t: 'web-01' }, { t: 'esx2.lab' }],
    [{ t: 'SQL-Prod-01' }, { t: 'esx1.lab' }], [{ t: 'sql' }, { t: 'production' }],
  ];
  const entry = prepareView(view(['VM', 'Host'], rows));
  const cases = [
    { typed: 'SQL', sort: [], want: [0, 2, 3] },
    { typed: '  prod ', sort: [{ col: 0, dir: 1 }], want: [3, 2, 0] },
    { typed: 'esx1', sort: [{ col: 0, dir: -1 }], want: [0, 2] },
    { typed: 'sqlproduction', sort: [], want: [] }, // no match across two cells
    { typed: 'zz', sort: [], want: [] },
  ];
  for (const c of cases) assert.deepEqual(order(entry, { filter: normFilter(c.typed), sort: c.sort }), c.want, c.typed);
});

test('a filter made before the search texts are all made still sees every row', () => {
  const rows = Array.from({ length: 50 }, (_, i) => [{ t: 'vm-' + i }]);
  const entry = prepareView(view(['VM'], rows));
  searchSlice(entry, 10);
  assert.equal(entry.searched, 10);
  assert.deepEqual(order(entry, { filter: 'vm-4' }), [4, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49]);
  assert.equal(entry.searched, 50);
});

test('the lead column is put in front of every row, and is searched and sorted like any other', () => {
  const rows = [[{ t: 'orphan.vmdk' }], [{ t: 'a.vmdk' }], [{ t: 'b.iso' }], [{ t: 'c.vmx' }]];
  const lead = { column: 'Datastore', starts: [1, 3], values: [{ t: 'ds-esx2' }, { t: 'ds-esx1' }] };
  const entry = prepareView(view(['File'], rows, { lead }));
  assert.deepEqual(entry.header, ['Datastore', 'File']);
  assert.deepEqual(entry.rows.map((r) => r.map((c) => c.t)),
    [['', 'orphan.vmdk'], ['ds-esx2', 'a.vmdk'], ['ds-esx2', 'b.iso'], ['ds-esx1', 'c.vmx']]);
  // The detail heading stays the row's own first cell.
  assert.deepEqual(entry.first.map((c) => c.t), ['orphan.vmdk', 'a.vmdk', 'b.iso', 'c.vmx']);
  assert.deepEqual(order(entry, { filter: 'esx2' }), [1, 2]);
  assert.deepEqual(order(entry, { sort: [{ col: 0, dir: 1 }] }), [0, 3, 1, 2]);
  assert.equal(entry.cells, 8);
});

test('a view without rows or columns, and cells left out, are handled', () => {
  const empty = prepareView({ id: 'e', collected: false, note: 'Not here.' });
  assert.deepEqual([empty.header, empty.rows, empty.collected, empty.note, empty.cells], [[], [], false, 'Not here.', 0]);
  assert.deepEqual(order(empty, { filter: 'x', sort: [] }), []);
  const ragged = prepareView(view(['A', 'B'], [[{ t: 'x' }], [{ t: 'y' }, { t: '1', n: 1 }]]));
  assert.deepEqual(order(ragged, { sort: [{ col: 1, dir: 1 }] }), [1, 0]);
  assert.deepEqual(order(ragged, { filter: 'x' }), [0]);
});

function cached(id, cells) {
  return { id, cells };
}

test('the view cache drops the least recently shown views beyond its bounds', () => {
  const cases = [
    {
      name: 'thirteen views',
      limits: { views: 12, cells: 100 },
      steps: (c) => { for (let i = 1; i <= 13; i++) c.put('v' + i, cached('v' + i, 1)); },
      want: ['v2', 'v3', 'v4', 'v5', 'v6', 'v7', 'v8', 'v9', 'v10', 'v11', 'v12', 'v13'],
    },
    {
      name: 'a view shown again is kept',
      limits: { views: 3, cells: 100 },
      steps: (c) => { c.put('a', cached('a', 1)); c.put('b', cached('b', 1)); c.put('c', cached('c', 1)); c.get('a'); c.put('d', cached('d', 1)); },
      want: ['c', 'a', 'd'],
    },
    {
      name: 'the cell bound',
      limits: { views: 12, cells: 1500000 },
      steps: (c) => { c.put('a', cached('a', 900000)); c.put('b', cached('b', 500000)); c.put('c', cached('c', 200000)); },
      want: ['b', 'c'],
    },
    {
      name: 'a view over the cell bound stays while every other goes',
      limits: { views: 12, cells: 1500000 },
      steps: (c) => { c.put('a', cached('a', 10)); c.put('b', cached('b', 10)); c.put('huge', cached('huge', 2000000)); },
      want: ['huge'],
    },
    {
      name: 'putting a view again replaces it',
      limits: { views: 12, cells: 100 },
      steps: (c) => { c.put('a', cached('a', 60)); c.put('b', cached('b', 30)); c.put('a', cached('a', 60)); },
      want: ['b', 'a'],
    },
  ];
  for (const c of cases) {
    const cache = new ViewCache(c.limits);
    c.steps(cache);
    assert.deepEqual(cache.ids(), c.want, c.name);
  }
});

test('the view cache forgets everything when the report changes, and refuses views loaded across that', () => {
  const cache = new ViewCache();
  cache.follow(1);
  cache.put('a', cached('a', 1));
  const since = cache.generation;
  cache.follow(1);
  assert.ok(cache.has('a'), 'the same report keeps its views');
  cache.follow(2);
  assert.equal(cache.has('a'), false);
  cache.put('b', cached('b', 1), since); // its loading began before the change
  assert.deepEqual(cache.ids(), []);
  cache.put('c', cached('c', 1), cache.generation);
  cache.clear();
  assert.equal(cache.get('c'), undefined);
});
