// The client's table model (web/table.js and its table-*.js parts) outside the
// browser: the orders a sort must give, what a filter and a condition match,
// the lead column, a view read piece by piece, the CSV of some rows and the
// view cache. Expected orders are written out by hand, not computed by a
// second copy of the rule; the one exception is the collation, whose fast path
// is held against the collation itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { storeOf, createStore, appendRows, finishStore, cellText, numericColumn } from '../../web/table.js';
import { ViewStream } from '../../web/table-stream.js';
import { collationRanks, compareTexts } from '../../web/table-collation.js';
import { matchRows, normFilter, findRow, oneObject, validCondition } from '../../web/table-search.js';
import { csvOf, csvText } from '../../web/table-csv.js';
import { ViewCache } from '../../web/table-cache.js';

// A view as the server sends it: columns and rows of cells.
function view(columns, rows, extra = {}) {
  return { id: 'v', label: 'V', columns, rows: rows.map((cells) => ({ cells })), rev: 1, ...extra };
}

const order = (store, query) => Array.from(matchRows(store, query));
// The texts of one column in the order of a query.
const texts = (store, query, col = 0) => order(store, query).map((i) => cellText(store, col, i));

// Sizes with numbers, dashes without, names with digit runs, case and accents.
const MIXED = [
  { t: '10 GiB', n: 10 }, { t: '—' }, { t: '2 GiB', n: 2 }, { t: 'file10' }, { t: 'File2' },
  { t: 'éclair' }, { t: 'Eclair' }, { t: 'zebra' }, { t: '2 GiB', n: 2 }, { t: '—' },
];

test('a sort puts numbered cells first both ways, reads digit runs as numbers, ignores case and accents, keeps ties', () => {
  const store = storeOf(view(['Size'], MIXED.map((c) => [c])));
  const cases = [
    { sort: [], want: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9] },
    { sort: [{ col: 0, dir: 1 }], want: [2, 8, 0, 1, 9, 5, 6, 4, 3, 7] },
    { sort: [{ col: 0, dir: -1 }], want: [0, 2, 8, 7, 3, 4, 5, 6, 1, 9] },
  ];
  for (const c of cases) assert.deepEqual(order(store, { sort: c.sort }), c.want, JSON.stringify(c.sort));
  assert.deepEqual(texts(store, { sort: [{ col: 0, dir: 1 }] }),
    ['2 GiB', '2 GiB', '10 GiB', '—', '—', 'éclair', 'Eclair', 'File2', 'file10', 'zebra']);
});

test('a second sort key breaks the ties of the first', () => {
  const rows = [
    [{ t: 'esx2' }, { t: 'b', n: 2 }], [{ t: 'esx10' }, { t: 'a', n: 1 }], [{ t: 'ESX2' }, { t: 'c', n: 3 }],
    [{ t: 'esx10' }, { t: '—' }], [{ t: 'esx2' }, { t: 'd', n: 1 }],
  ];
  const store = storeOf(view(['Host', 'VMs'], rows));
  assert.deepEqual(order(store, { sort: [{ col: 0, dir: 1 }, { col: 1, dir: -1 }] }), [2, 0, 4, 1, 3]);
  assert.deepEqual(order(store, { sort: [{ col: 0, dir: -1 }, { col: 1, dir: 1 }] }), [1, 3, 4, 0, 2]);
  // Keys that do not name a column are left out.
  assert.deepEqual(order(store, { sort: [{ col: 7, dir: 1 }, { col: 1, dir: 1 }] }), [1, 4, 0, 2, 3]);
});

test('large columns sort by the collation, with texts outside plain ASCII placed among the others', () => {
  const n = 1500;
  const numbers = Array.from({ length: n }, (_, i) => ((i * 7919) % n) + 1); // 1..n, shuffled
  const rows = numbers.map((k) => [{ t: (k % 3 ? 'vm-' : 'VM-') + String(k).padStart(k % 2 ? 4 : 1, '0') }]);
  // An accented name, a dash and a text with a tab, each beside the names it sorts with.
  rows.push([{ t: 'vm-1000\u00e9' }], [{ t: '—' }], [{ t: 'vm-5\tx' }]);
  const store = storeOf(view(['Name'], rows));
  const got = texts(store, { sort: [{ col: 0, dir: 1 }] });
  assert.equal(got[0], '—');
  const at = (t) => got.indexOf(t);
  assert.equal(at('vm-1000\u00e9'), at('vm-1000') + 1);
  assert.ok(at('vm-5\tx') > at('vm-0005') && at('vm-5\tx') < at('VM-6'), 'the tab is ignored by the collation');
  const plain = got.filter((t) => /^vm-\d+$/i.test(t)).map((t) => Number(t.slice(3)));
  assert.deepEqual(plain, Array.from({ length: n }, (_, i) => i + 1));
  assert.deepEqual(texts(store, { sort: [{ col: 0, dir: -1 }] }).slice(0, 2), ['VM-1500', 'vm-1499']);
});

// A small generator of texts, the same every run.
function texter(seed, alphabet) {
  let x = seed;
  const next = () => { x = (x * 1103515245 + 12345) & 0x7fffffff; return x / 0x7fffffff; };
  return () => {
    let s = '';
    for (let i = 1 + Math.floor(next() * 9); i > 0; i--) s += alphabet[Math.floor(next() * alphabet.length)];
    return s;
  };
}

test('the fast order of plain texts is the collation: digit runs, leading zeros, case, punctuation', () => {
  const cases = [
    { name: 'plain ASCII', alphabet: 'aAbBzZ09 -_.,:/()[]#@!?+*=&%$~^`\'"\\|<>;0123456789000' },
    { name: 'with accents, dashes and controls', alphabet: 'aAeéE0129 -_.—\u00b7\t\u0001ßø' },
  ];
  for (const c of cases) {
    const make = texter(7, c.alphabet);
    const list = Array.from({ length: 3000 }, make);
    const rank = collationRanks(list);
    let wrong = 0;
    for (let k = 0; k < 20000; k++) {
      const a = (k * 7919) % list.length; const b = (k * 104729 + 13) % list.length;
      if (Math.sign(rank[a] - rank[b]) !== Math.sign(compareTexts(list[a], list[b]))) wrong++;
    }
    assert.equal(wrong, 0, c.name);
  }
  const rank = collationRanks(['vm-042', 'VM-42', 'vm-0042', 'vm-41', 'vm-9', 'vm-100']);
  assert.deepEqual(Array.from(rank), [2, 2, 2, 1, 0, 3]);
});

test('a filter keeps the matching rows in the sorted order, within one cell', () => {
  const rows = [
    [{ t: 'sql-prod-02' }, { t: 'esx1.lab' }], [{ t: 'web-01' }, { t: 'esx2.lab' }],
    [{ t: 'SQL-Prod-01' }, { t: 'esx1.lab' }], [{ t: 'sql' }, { t: 'production' }],
  ];
  const store = storeOf(view(['VM', 'Host'], rows));
  const cases = [
    { typed: 'SQL', sort: [], want: [0, 2, 3] },
    { typed: '  prod ', sort: [{ col: 0, dir: 1 }], want: [3, 2, 0] },
    { typed: 'esx1', sort: [{ col: 0, dir: -1 }], want: [0, 2] },
    { typed: 'sqlproduction', sort: [], want: [] }, // no match across two cells
    { typed: 'zz', sort: [], want: [] },
  ];
  for (const c of cases) assert.deepEqual(order(store, { filter: normFilter(c.typed), sort: c.sort }), c.want, c.typed);
});

test('conditions pick rows by tone, text and number, combined with all and any', () => {
  const rows = [
    [{ t: 'a' }, { t: '40 days', tone: 'crit', n: 40 }, { t: 'On', tone: 'ok' }],
    [{ t: 'b' }, { t: '2 days', tone: 'ok', n: 2 }, { t: 'Template', tone: 'muted' }],
    [{ t: 'c' }, { t: '9 days', tone: 'warn', n: 9 }, { t: 'Off', tone: 'muted' }],
    [{ t: 'd' }, { t: '—' }, { t: 'On', tone: 'ok' }],
    [{ t: 'e' }, { t: '31 days', tone: 'crit', n: 31 }, { t: 'Suspended' }],
  ];
  const store = storeOf(view(['VM', 'Age', 'Power'], rows));
  const cases = [
    { name: 'tone', where: { col: 1, op: 'tone', values: ['crit'] }, want: [0, 4] },
    { name: 'tones', where: { col: 1, op: 'tone', values: ['crit', 'warn'] }, want: [0, 2, 4] },
    { name: 'not a tone (a cell without one counts)', where: { col: 1, op: 'nottone', values: ['crit'] }, want: [1, 2, 3] },
    { name: 'text', where: { col: 2, op: 'is', values: ['On', 'Off'] }, want: [0, 2, 3] },
    { name: 'not a text', where: { col: 2, op: 'not', values: ['Template'] }, want: [0, 2, 3, 4] },
    { name: 'range', where: { col: 1, op: 'range', values: ['8', '31'] }, want: [2, 4] },
    { name: 'open range', where: { col: 1, op: 'range', values: ['31', ''] }, want: [0, 4] },
    { name: 'all', where: { all: [{ col: 1, op: 'tone', values: ['crit'] }, { col: 2, op: 'is', values: ['On'] }] }, want: [0] },
    { name: 'any', where: { any: [{ col: 1, op: 'tone', values: ['warn'] }, { col: 0, op: 'is', values: ['d'] }] }, want: [2, 3] },
  ];
  for (const c of cases) {
    assert.ok(validCondition(store, c.where), c.name);
    assert.deepEqual(order(store, { where: c.where }), c.want, c.name);
  }
  // With a filter and a sort together.
  assert.deepEqual(order(store, { filter: 'days', where: { col: 1, op: 'tone', values: ['crit'] }, sort: [{ col: 1, dir: 1 }] }), [4, 0]);
  for (const bad of [{ col: 9, op: 'is', values: [] }, { col: 0, op: 'like', values: [] }, { any: [] }, null, { all: [{ col: -1, op: 'is' }] }]) {
    assert.equal(validCondition(store, bad), false, JSON.stringify(bad));
  }
  const all = order(store, {});
  assert.equal(findRow(store, all, 0, 'c'), 2);
  assert.equal(findRow(store, all, 0, 'C'), -1);
  assert.equal(oneObject(store, matchRows(store, { where: { col: 0, op: 'is', values: ['a'] } }), 0), true);
  assert.equal(oneObject(store, all, 0), false);
  assert.deepEqual([numericColumn(store, 0), numericColumn(store, 1), numericColumn(store, 2)], [false, true, false]);
});

test('the lead column is put in front of every row, and is searched and sorted like any other', () => {
  const rows = [[{ t: 'orphan.vmdk' }], [{ t: 'a.vmdk' }], [{ t: 'b.iso' }], [{ t: 'c.vmx' }]];
  const lead = { column: 'Datastore', starts: [1, 3], values: [{ t: 'ds-esx2' }, { t: 'ds-esx1', tone: 'warn' }] };
  const store = storeOf(view(['File'], rows, { lead }));
  assert.deepEqual(store.header, ['Datastore', 'File']);
  assert.deepEqual([0, 1, 2, 3].map((i) => [cellText(store, 0, i), cellText(store, 1, i)]),
    [['', 'orphan.vmdk'], ['ds-esx2', 'a.vmdk'], ['ds-esx2', 'b.iso'], ['ds-esx1', 'c.vmx']]);
  assert.deepEqual(order(store, { filter: 'esx2' }), [1, 2]);
  assert.deepEqual(order(store, { sort: [{ col: 0, dir: 1 }] }), [0, 3, 1, 2]);
  assert.deepEqual(order(store, { where: { col: 0, op: 'tone', values: ['warn'] } }), [3]);
  assert.equal(store.cells, 8);
});

test('a view without rows or columns, and cells left out, are handled', () => {
  const empty = storeOf({ id: 'e', collected: false, note: 'Not here.' });
  assert.deepEqual([empty.header, empty.count, empty.collected, empty.note, empty.cells], [[], 0, false, 'Not here.', 0]);
  assert.deepEqual(order(empty, { filter: 'x', sort: [] }), []);
  const ragged = storeOf(view(['A', 'B'], [[{ t: 'x' }], [{ t: 'y' }, { t: '1', n: 1 }]]));
  assert.deepEqual(order(ragged, { sort: [{ col: 1, dir: 1 }] }), [1, 0]);
  assert.deepEqual(order(ragged, { filter: 'x' }), [0]);
});

// The text the server writes for a view.
function served(v) {
  return JSON.stringify({ id: v.id, group: 'G', label: v.label, tab: 't', description: 'd', columns: v.columns, rows: v.rows,
    collected: true, ...(v.lead ? { lead: v.lead } : {}), rev: v.rev });
}

// Reads a served text in pieces of the given sizes (cycled) into a store.
function readInPieces(text, sizes, expect = 0) {
  const stream = new ViewStream();
  let store = null;
  for (let at = 0, k = 0; at < text.length; k++) {
    const size = sizes[k % sizes.length];
    const rows = stream.push(text.slice(at, at + size));
    at += size;
    if (!store && stream.head) store = createStore(stream.head, expect);
    if (rows.length) appendRows(store, rows);
  }
  const rest = stream.end();
  if (!store) {
    store = createStore(rest);
    if (Array.isArray(rest.rows)) appendRows(store, rest.rows);
  }
  return finishStore(store, rest);
}

test('a view read piece by piece is the view read whole, whatever the pieces', () => {
  // Texts that hold the very characters that separate rows, and a lead.
  const rows = [
    [{ t: 'a},{"cells":x' }, { t: '1', n: 1 }], [{ t: 'b}],"collected"' }, { t: '—' }],
    [{ t: '\u05d0\u202e\u00e9 "q" \\' }, { t: '3', n: 3, tone: 'crit' }], [{ t: '' }, { t: '4', n: 4 }],
  ];
  const cases = [
    { name: 'plain', v: view(['Name', 'N'], rows) },
    { name: 'with a lead', v: view(['Name', 'N'], rows, { lead: { column: 'vCenter', starts: [0, 2], values: [{ t: 'vc1' }, { t: 'vc2' }] } }) },
    { name: 'no rows', v: view(['Name', 'N'], []) },
  ];
  for (const c of cases) {
    const text = served(c.v);
    const whole = storeOf(JSON.parse(text));
    const dump = (s) => ({ header: s.header, rev: s.rev, rows: Array.from({ length: s.count }, (_, i) =>
      s.cols.map((col) => [col.values[col.ids[i]], col.tones[i], col.nums ? col.nums[i] : NaN])) });
    for (const sizes of [[1], [2, 3], [7], [64], [text.length]]) {
      assert.deepEqual(dump(readInPieces(text, sizes, 2)), dump(whole), `${c.name}, pieces of ${sizes}`);
    }
  }
  // Text of another shape is read whole at the end.
  const odd = '{ "rows" : [ {"cells":[{"t":"x"}]} ], "columns": ["A"], "id": "o" }';
  const store = readInPieces(odd, [5]);
  assert.deepEqual([store.header, store.count, cellText(store, 0, 0)], [['A'], 1, 'x']);
  assert.throws(() => { const s = new ViewStream(); s.push(served(cases[0].v).slice(0, 150)); s.end(); });
});

test('the CSV of some rows is written as the program writes a view', () => {
  const rows = [
    [{ t: '-5' }, { t: '-5', n: -5 }, { t: 'a,b' }], [{ t: '=SUM(A1)' }, { t: '1e3', n: 1000 }, { t: 'say "hi"' }],
    [{ t: '\tx' }, { t: '+3' }, { t: ' lead' }], [{ t: '' }, { t: '—' }, { t: 'two\nlines' }], [{ t: '@home' }, { t: '\\.' }, { t: 'plain' }],
  ];
  const store = storeOf(view(['Name', 'Size, GiB', 'Note'], rows));
  const text = csvOf(store, Int32Array.from([4, 0, 1, 2, 3])).join('');
  assert.equal(text, '\ufeffName,"Size, GiB",Note\n' +
    "'@home,\"\\.\",plain\n" +
    "'-5,-5,\"a,b\"\n" +
    "'=SUM(A1),1e3,\"say \"\"hi\"\"\"\n" +
    "'\tx,'+3,\" lead\"\n" +
    ',—,"two\nlines"\n');
  assert.equal(csvText('-0x1p3', true), '-0x1p3');
  assert.equal(csvText('-inf', true), '-inf');
  assert.equal(csvText('-5 GiB', true), "'-5 GiB");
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
