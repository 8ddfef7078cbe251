// KXBundle in Node: the stream format against the shared conformance vectors, the offered
// list check, the bundling plan, and packing and unpacking Blobs.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const KXBundle = require(path.join(root, 'www/kxbundle.js'));
const V = JSON.parse(readFileSync(path.join(root, 'tests/fixtures/e2e-vectors.json'), 'utf8'));

const hex = (b) => Buffer.from(b).toString('hex');
const MiB = 1 << 20;
const bytesOf = async (blob) => new Uint8Array(await blob.arrayBuffer());
const fileOf = (rel, size, seed = 1) => ({
  rel,
  size,
  file: new Blob([Uint8Array.from({ length: size }, (_, i) => (i * seed + 11) & 255)]),
});

describe('stream format', () => {
  test('headers, end mark and total match the fixture', () => {
    for (const b of V.bundles) {
      const lay = KXBundle.layout(b.entries);
      assert.deepEqual(
        lay.items.map((it) => hex(it.h)),
        b.headersHex,
      );
      assert.deepEqual(
        b.entries.map((e) => hex(KXBundle.header(e.rel, e.size))),
        b.headersHex,
      );
      assert.equal(hex(lay.end), b.endHex);
      assert.equal(lay.total, b.total);
      assert.equal(KXBundle.total(b.entries), b.total);
    }
  });

  test('one 5-byte file: 27-byte header, data at 27, end mark at 32, 40 bytes in all', () => {
    const lay = KXBundle.layout([{ rel: 'a.txt', size: 5 }]);
    assert.equal(Buffer.from(lay.items[0].h.subarray(8)).toString(), '{"p":"a.txt","s":5}');
    assert.equal(hex(lay.items[0].h.subarray(0, 8)), hex(Buffer.from('KXB1\0\0\0\x13', 'latin1')));
    assert.deepEqual([lay.items[0].hOff, lay.items[0].dOff, lay.endOff, lay.total], [0, 27, 32, 40]);
  });

  test('a path with a tab, a double quote and é is written as the browser writes JSON', () => {
    const h = KXBundle.header('a\t"é', 1);
    assert.equal(Buffer.from(h.subarray(8)).toString('utf8'), '{"p":"a\\t\\"é","s":1}');
    assert.equal(hex(h.subarray(8)), hex(Buffer.from('{"p":"a\\t\\"\xc3\xa9","s":1}', 'latin1')));
  });

  test('entries follow each other; an empty list is the end mark alone', () => {
    const lay = KXBundle.layout([
      { rel: 'x', size: 3 },
      { rel: 'empty', size: 0 },
      { rel: 'y', size: 2 },
    ]);
    for (let i = 1; i < lay.items.length; i++)
      assert.equal(lay.items[i].hOff, lay.items[i - 1].dOff + lay.items[i - 1].size);
    assert.equal(lay.endOff, lay.items[2].dOff + 2);
    assert.equal(KXBundle.total([]), 8);
    assert.equal(hex(KXBundle.layout([]).end), hex(Buffer.from('KXBE\0\0\0\0', 'latin1')));
  });
});

describe('checkEntries', () => {
  test('lists the fixture marks as bad are refused', () => {
    for (const b of V.badBundles) assert.equal(KXBundle.checkEntries(b.entries, b.size), null, b.why);
    for (const b of V.bundles.filter((x) => x.entries.length))
      assert.deepEqual(KXBundle.checkEntries(b.entries, b.total), b.entries);
  });

  test('items are cleaned the way the host cleans them', () => {
    const long = 'é'.repeat(1200);
    const pairAtCut = 'a'.repeat(999) + '🌍' + 'b';
    const rows = [
      { item: { rel: 'keep/me.txt', size: 4 }, want: { rel: 'keep/me.txt', size: 4 } },
      { item: { rel: 12, size: '7' }, want: { rel: '12', size: 7 } },
      { item: { rel: true, size: ' 9 ' }, want: { rel: 'true', size: 9 } },
      { item: { size: 2.9 }, want: { rel: 'file', size: 2 } },
      { item: { rel: '', size: -3 }, want: { rel: 'file', size: 0 } },
      { item: { rel: null, size: 'x1' }, want: { rel: 'file', size: 0 } },
      { item: { rel: 'a', size: true }, want: { rel: 'a', size: 1 } },
      { item: null, want: { rel: 'file', size: 0 } },
      { item: 5, want: { rel: 'file', size: 0 } },
      { item: ['rel', 3], want: { rel: 'file', size: 0 } },
      { item: { rel: long, size: 1 }, want: { rel: long.slice(0, 1000), size: 1 } },
      { item: { rel: pairAtCut, size: 1 }, want: { rel: 'a'.repeat(999) + '\ufffd', size: 1 } },
    ];
    for (const row of rows) {
      const size = KXBundle.total([row.want]);
      assert.deepEqual(KXBundle.checkEntries([row.item], size), [row.want], JSON.stringify(row.item)?.slice(0, 60));
    }
  });

  test('the list must be an array of 1 to 100000 items', () => {
    const one = { rel: 'f', size: 0 };
    assert.equal(KXBundle.checkEntries({ rel: 'f', size: 0 }, KXBundle.total([one])), null);
    assert.equal(KXBundle.checkEntries([], 8), null);
    const max = Array.from({ length: 100000 }, () => one);
    assert.equal(KXBundle.checkEntries(max, KXBundle.total(max)).length, 100000);
    const over = max.concat([one]);
    assert.equal(KXBundle.checkEntries(over, KXBundle.total(over)), null);
  });
});

describe('plan', () => {
  const item = (name, size) => ({ file: null, rel: name, size });
  const shape = (groups) => groups.map((g) => (g.one ? g.one.rel : g.bundle.map((i) => i.rel).join('+')));

  test('grouping rules', () => {
    const big = 4 * MiB + 1;
    const rows = [
      {
        why: 'two small and one large: no bundle',
        list: [item('a', 1), item('L', big), item('b', 2)],
        want: ['a', 'L', 'b'],
      },
      { why: 'three small files make one bundle', list: [item('a', 1), item('b', 2), item('c', 3)], want: ['a+b+c'] },
      { why: 'a 4 MiB file is still small', list: [item('a', 4 * MiB), item('b', 1), item('c', 1)], want: ['a+b+c'] },
      {
        why: 'a large file stays in place and the bundle stays open',
        list: [item('a', 1), item('L', big), item('b', 1), item('c', 1)],
        want: ['a+b+c', 'L'],
      },
      { why: 'empty list', list: [], want: [] },
    ];
    for (const row of rows) assert.deepEqual(shape(KXBundle.plan(row.list)), row.want, row.why);
  });

  test('100 files of 4 MiB: the first bundle closes at 63 files', () => {
    const list = Array.from({ length: 100 }, (_, i) => item('f' + i, 4 * MiB));
    const groups = KXBundle.plan(list);
    assert.deepEqual(
      groups.map((g) => g.bundle.length),
      [63, 37],
    );
    assert.equal(groups[0].bundle[0], list[0], 'the items themselves are grouped');
  });

  test('options override the thresholds; a bundle of one file goes alone', () => {
    const list = [item('a', 8), item('b', 8), item('c', 8), item('d', 100)];
    assert.deepEqual(shape(KXBundle.plan(list, { small: 100 })), ['a+b+c+d']);
    assert.deepEqual(shape(KXBundle.plan(list, { minFiles: 5 })), ['a', 'b', 'c', 'd']);
    assert.deepEqual(shape(KXBundle.plan(list, { max: 80 })), ['a+b', 'c', 'd']);
    assert.deepEqual(shape(KXBundle.plan(list, { max: 10 })), ['a', 'b', 'c', 'd']);
  });

  test('bundle name and size of three small files', () => {
    const list = [item('a', 10), item('b', 20), item('c', 30)];
    const [g] = KXBundle.plan(list);
    assert.equal(KXBundle.bundleName(g.bundle.length), '3 files (bundle)');
    const headers = list.reduce((t, i) => t + KXBundle.header(i.rel, i.size).length, 0);
    assert.equal(KXBundle.total(g.bundle), 60 + headers + 8);
  });
});

describe('blobOf and unpackBlob', () => {
  const items = [fileOf('dir/a.txt', 5), fileOf('empty', 0), fileOf('b\t"é.bin', 70000, 3), fileOf('c', 1)];

  test('the packed stream is headers, files and end mark, and unpacks to the same files', async () => {
    const blob = KXBundle.blobOf(items);
    const lay = KXBundle.layout(items);
    assert.equal(blob.size, lay.total);
    const bytes = await bytesOf(blob);
    for (const [i, it] of lay.items.entries()) {
      assert.equal(hex(bytes.subarray(it.hOff, it.dOff)), hex(it.h));
      assert.equal(hex(bytes.subarray(it.dOff, it.dOff + it.size)), hex(await bytesOf(items[i].file)));
    }
    assert.equal(hex(bytes.subarray(lay.endOff)), hex(lay.end));

    const out = await KXBundle.unpackBlob(
      blob,
      items.map(({ rel, size }) => ({ rel, size })),
    );
    assert.deepEqual(
      out.map((o) => [o.rel, o.size, o.blob.size]),
      items.map((i) => [i.rel, i.size, i.size]),
    );
    for (const [i, o] of out.entries()) assert.equal(hex(await bytesOf(o.blob)), hex(await bytesOf(items[i].file)));
  });

  test('streams that differ from the offered list are refused with the failing piece named', async () => {
    const entries = items.map(({ rel, size }) => ({ rel, size }));
    const good = await bytesOf(KXBundle.blobOf(items));
    const lay = KXBundle.layout(entries);
    const changed = (at) => {
      const c = new Uint8Array(good);
      c[at] ^= 1;
      return new Blob([c]);
    };
    const rows = [
      { why: 'one byte more', blob: new Blob([good, new Uint8Array(1)]), error: 'bundle size mismatch' },
      { why: 'one byte less', blob: new Blob([good.subarray(1)]), error: 'bundle size mismatch' },
      { why: 'first header', blob: changed(0), error: 'bundle header mismatch at dir/a.txt' },
      { why: 'third header text', blob: changed(lay.items[2].hOff + 12), error: 'bundle header mismatch at b\t"é.bin' },
      { why: 'end count', blob: changed(lay.total - 1), error: 'bundle end mismatch' },
    ];
    for (const row of rows)
      await assert.rejects(KXBundle.unpackBlob(row.blob, entries), { message: row.error }, row.why);
    // A changed data byte is not the container's business: the sealed records guard data.
    const dataChanged = changed(lay.items[2].dOff + 5);
    assert.equal((await KXBundle.unpackBlob(dataChanged, entries)).length, entries.length);
  });

  test('headers far apart in a large stream are all checked', async () => {
    const big = [fileOf('one', 3 * MiB), fileOf('two', 10), fileOf('three', 5 * MiB, 5), fileOf('four', 0)];
    const entries = big.map(({ rel, size }) => ({ rel, size }));
    const good = await bytesOf(KXBundle.blobOf(big));
    const out = await KXBundle.unpackBlob(new Blob([good]), entries);
    assert.equal(hex(await bytesOf(out[2].blob)), hex(await bytesOf(big[2].file)));
    const lay = KXBundle.layout(entries);
    const bad = new Uint8Array(good);
    bad[lay.items[3].hOff + 9] ^= 1;
    await assert.rejects(KXBundle.unpackBlob(new Blob([bad]), entries), { message: 'bundle header mismatch at four' });
  });
});
