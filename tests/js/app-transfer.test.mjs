// The transfer engine's pure pieces in Node: the gaps an upload still has to send, the
// chunks they are cut into, the receive sink, the blob budget and the offer entries.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { gapsOf, chunksOf, heldBytes, settleChunk } from '../../www/app/transfer/upload.js';
import { Sink, SINK_FLUSH } from '../../www/app/transfer/sink.js';
import { overBudget } from '../../www/app/transfer/save.js';
import { offerEntries } from '../../www/app/transfer/offer.js';
import { humanError } from '../../www/app/transfer/errors.js';

const require = createRequire(import.meta.url);
// The engine's modules find the bundle module as a global, as on the page.
const KXBundle = require('../../www/kxbundle.js');
globalThis.KXBundle = KXBundle;

const MiB = 1048576;
const CHUNK = 8 * MiB;

test('the gaps of an upload are every stretch the host does not hold', () => {
  const cases = [
    { ranges: [], size: 100, gaps: [[0, 100]] },
    { ranges: [[0, 100]], size: 100, gaps: [] },
    { ranges: [[0, 30]], size: 100, gaps: [[30, 100]] },
    {
      ranges: [[40, 60]],
      size: 100,
      gaps: [
        [0, 40],
        [60, 100],
      ],
    },
    {
      ranges: [
        [0, 10],
        [20, 30],
        [90, 100],
      ],
      size: 100,
      gaps: [
        [10, 20],
        [30, 90],
      ],
    },
    { ranges: [], size: 0, gaps: [] },
  ];
  for (const c of cases) {
    assert.deepEqual(gapsOf(c.ranges, c.size), c.gaps, JSON.stringify(c));
    const held = heldBytes(c.ranges);
    const missing = c.gaps.reduce((n, [a, b]) => n + b - a, 0);
    assert.equal(held + missing, c.size, JSON.stringify(c));
  }
});

test('gaps are cut into chunks of at most 8 MiB; a 0-byte file is one empty chunk', () => {
  const cases = [
    {
      gaps: [[0, 20 * MiB + 5]],
      size: 20 * MiB + 5,
      chunks: [
        [0, CHUNK],
        [CHUNK, 2 * CHUNK],
        [2 * CHUNK, 20 * MiB + 5],
      ],
    },
    {
      gaps: [
        [65536, 131072],
        [CHUNK, CHUNK + 10],
      ],
      size: CHUNK + 10,
      chunks: [
        [65536, 131072],
        [CHUNK, CHUNK + 10],
      ],
    },
    { gaps: [], size: 0, chunks: [[0, 0]] },
    { gaps: [], size: 10, chunks: [] },
  ];
  for (const c of cases) {
    const got = chunksOf(c.gaps, c.size);
    assert.deepEqual(
      got.map((ch) => [ch.a, ch.b]),
      c.chunks,
      JSON.stringify(c.gaps),
    );
    assert.ok(got.every((ch) => ch.tries === 0));
  }
});

test('a failed chunk is settled from the host range that covers its start', () => {
  const ch = { a: CHUNK, b: 2 * CHUNK, tries: 3 };
  const cases = [
    { what: 'no answer', status: null, settled: 0, rest: ch },
    { what: 'nothing held', status: { ranges: [] }, settled: 0, rest: ch },
    { what: 'a range before it only', status: { ranges: [[0, CHUNK]] }, settled: 0, rest: ch },
    {
      what: 'half of it held',
      status: { ranges: [[0, CHUNK + 5 * 65536]] },
      settled: 5 * 65536,
      rest: { a: CHUNK + 5 * 65536, b: 2 * CHUNK, tries: 3 },
    },
    { what: 'all of it held', status: { ranges: [[CHUNK, 3 * CHUNK]] }, settled: CHUNK, rest: null },
    {
      what: 'a range inside it, not at its start',
      status: { ranges: [[CHUNK + 65536, 2 * CHUNK]] },
      settled: 0,
      rest: ch,
    },
    { what: 'the file is done', status: { done: true, ranges: [[0, 3 * CHUNK]] }, settled: CHUNK, rest: null },
  ];
  for (const c of cases) {
    const got = settleChunk(ch, c.status);
    assert.deepEqual(got, { settled: c.settled, rest: c.rest }, c.what);
  }
});

test('a sink folds its bytes into a Blob every 16 MiB and gives them back in order', async () => {
  const sink = new Sink(SINK_FLUSH + 3 * 65536);
  const records = [];
  for (let i = 0; i < sink.size / 65536; i++) {
    const r = new Uint8Array(65536).fill(i & 0xff);
    records.push(r);
    sink.push(r);
    if (i === SINK_FLUSH / 65536 - 1) {
      assert.equal(sink.blobs.length, 1, 'folded at the mark');
      assert.equal(sink.pendingBytes, 0);
    }
  }
  assert.equal(sink.got, sink.size);
  assert.ok(sink.full());
  const back = new Uint8Array(await sink.blob().arrayBuffer());
  assert.equal(back.length, sink.size);
  for (let i = 0; i < records.length; i++) assert.equal(back[i * 65536], i & 0xff, `record ${i}`);
});

test('a 0-byte sink is full only once its empty record arrived', () => {
  const sink = new Sink(0);
  assert.equal(sink.full(), false);
  sink.push(new Uint8Array(0));
  assert.equal(sink.full(), true);
  assert.equal(sink.got, 0);
});

test('the blob budget lets go of the oldest files only after a minute, never the last', () => {
  const f = (size, at) => ({ entry: { size }, at });
  const now = 1_000_000;
  const cases = [
    { what: 'within the budget', list: [f(MiB, 0), f(MiB, now)], budget: 2 * MiB, gone: 0 },
    {
      what: 'second file a minute later releases the first',
      list: [f(MiB, now - 61000), f(MiB, now)],
      budget: MiB,
      gone: 1,
    },
    { what: 'first file too young', list: [f(MiB, now - 59000), f(MiB, now)], budget: MiB, gone: 0 },
    { what: 'one file alone stays', list: [f(5 * MiB, 0)], budget: MiB, gone: 0 },
    {
      what: 'old files go until it fits',
      list: [f(MiB, 0), f(MiB, 1), f(MiB, 2), f(MiB, now)],
      budget: 2 * MiB,
      gone: 2,
    },
  ];
  for (const c of cases) assert.equal(overBudget(c.list, c.budget, now).length, c.gone, c.what);
});

test('small files become one bundle entry; large ones stay alone', async () => {
  const file = (name, size) => new File([new Uint8Array(size)], name);
  const items = [
    { file: file('a.txt', 10), rel: 'docs/a.txt' },
    { file: file('big.bin', 5 * MiB), rel: 'big.bin' },
    { file: file('b.txt', 20), rel: 'docs/b.txt' },
    { file: file('c.txt', 0), rel: 'docs/c.txt' },
  ];
  const bundled = offerEntries(items, true);
  assert.deepEqual(
    bundled.files.map((f) => f.name),
    ['3 files (bundle)', 'big.bin'],
  );
  const b = bundled.files[0];
  assert.equal(b.rel, b.name);
  assert.deepEqual(b.bundle, [
    { rel: 'docs/a.txt', size: 10 },
    { rel: 'docs/b.txt', size: 20 },
    { rel: 'docs/c.txt', size: 0 },
  ]);
  assert.equal(b.size, KXBundle.total(b.bundle));
  assert.equal(bundled.fileObjs[0].file.size, b.size, 'the lazy Blob is the whole stream');
  const parts = await KXBundle.unpackBlob(bundled.fileObjs[0].file, b.bundle);
  assert.deepEqual(
    parts.map((p) => p.rel),
    ['docs/a.txt', 'docs/b.txt', 'docs/c.txt'],
  );

  const alone = offerEntries(items, false);
  assert.deepEqual(alone.files, [
    { name: 'a.txt', size: 10, rel: 'docs/a.txt' },
    { name: 'big.bin', size: 5 * MiB, rel: 'big.bin' },
    { name: 'b.txt', size: 20, rel: 'docs/b.txt' },
    { name: 'c.txt', size: 0, rel: 'docs/c.txt' },
  ]);
});

test('failures are shown in words; sentences pass unchanged', () => {
  const cases = [
    ['relay HTTP 409', 'The other device went away'],
    ['relay HTTP 404', 'The other device went away'],
    ['relay ended early', 'The other device went away'],
    ['relay network', 'The other device went away'],
    ['relay receiver quiet', 'The other device went away'],
    ['dl ended early', 'The PC stopped sending the file'],
    ['dl HTTP 403', 'The PC refused the file'],
    ['host refused', 'The PC refused the file'],
    ['offset mismatch', 'The transfer got out of step'],
    ['HTTP 500', 'The connection to the PC was lost'],
    ['network', 'The connection to the PC was lost'],
    ['Failed to fetch', 'The connection to the PC was lost'],
    ['cannot read the file: NotReadableError', 'This file could not be read: was it moved or changed?'],
    ['host did not confirm the file', 'The PC did not confirm the file'],
    ['not connected to the host', 'Not connected to the PC'],
    ['disk full', "The PC's disk is full: free some space there, then try again"],
    [
      'the receiver rejected the data (decryption check failed)',
      'the receiver rejected the data (decryption check failed)',
    ],
    ['PIN needed', 'PIN needed'],
    ['', ''],
  ];
  for (const [technical, words] of cases) assert.equal(humanError(technical), words, technical);
});
