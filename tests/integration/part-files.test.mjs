// Part files belong to one receive each: files of the same name from different senders,
// or after a cancelled transfer, or next to a file a sender named like a part file, never
// share bytes. Names that fill the file system's limit still save, errors never show a
// sender where files go on this PC, and sizes past any disk are refused.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { ownHost, waitFor } from './lib/host.mjs';
import { Sender, R, partFilesIn } from './lib/sender.mjs';

let tidCount = 0;
const newTid = () => `pf${process.pid.toString(16)}${(++tidCount).toString(16).padStart(4, '0')}`;
const randomBytes = (n) => crypto.randomBytes(n);

const freshHost = (t) => ownHost(t, { args: ['-accept-all'] });

const readSaved = (host, rel) => fsp.readFile(path.join(host.dir, rel));

// The files in the save folder that are not part files, by name.
async function savedNames(host) {
  const names = await fsp.readdir(host.dir, { recursive: true });
  return names.filter((n) => !n.endsWith('.kxpart')).sort();
}

// Uploads records [first, last) of a file one PUT per record.
async function putRecords(sender, tid, key, data, first, last) {
  for (let i = first; i < last; i++) {
    const res = await sender.put(
      tid,
      0,
      i * R,
      await sender.seal(key, 0, data, i * R, Math.min(data.length, (i + 1) * R)),
    );
    assert.equal(res.status, 200, `record ${i}: ${res.text}`);
  }
}

describe('part files', () => {
  test('a cancelled report.txt leaves nothing for the next report.txt to take in', async (t) => {
    const host = await freshHost(t);
    const first = await Sender.join(t, host);
    const second = await Sender.join(t, host);
    const big = randomBytes(4 * R);
    const cancelled = newTid();
    const bigKey = await first.offer(cancelled, [{ name: 'report.txt', size: big.length }]);
    await putRecords(first, cancelled, bigKey, big, 0, 3);
    await first.cancel(cancelled);
    await waitFor(async () => (await first.status(cancelled, 0)).json.state === 'cancelled', 5000, {
      what: 'the cancel',
    });

    const small = randomBytes(100);
    const smallTid = newTid();
    await second.upload(smallTid, 0, await second.offer(smallTid, [{ name: 'report.txt', size: small.length }]), small);
    assert.deepEqual(await readSaved(host, 'report.txt'), small, "exactly the second sender's 100 bytes");

    // The first sender starts over with a new transfer; its file gets a name of its own.
    const again = newTid();
    await first.upload(again, 0, await first.offer(again, [{ name: 'report.txt', size: big.length }]), big);
    assert.deepEqual(await readSaved(host, 'report (1).txt'), big);
    assert.deepEqual(await savedNames(host), ['report (1).txt', 'report.txt']);
    await waitFor(async () => (await partFilesIn(host.dir)).length === 0, 5000, {
      what: 'the cancelled part file removed',
    });
  });

  test("two senders' IMG_0001.jpg uploaded record by record in turn each save their own bytes", async (t) => {
    const host = await freshHost(t);
    const senders = [await Sender.join(t, host), await Sender.join(t, host)];
    const files = [randomBytes(3 * R + 500), randomBytes(2 * R + 77)];
    const tids = [newTid(), newTid()];
    const keys = [];
    for (const [i, s] of senders.entries())
      keys.push(await s.offer(tids[i], [{ name: 'IMG_0001.jpg', size: files[i].length }]));
    for (let record = 0; record < 4; record++) {
      for (const [i, s] of senders.entries()) {
        if (record * R < files[i].length) await putRecords(s, tids[i], keys[i], files[i], record, record + 1);
      }
    }
    for (const [i, s] of senders.entries())
      assert.equal((await s.status(tids[i], 0)).json.done, true, `file ${i} complete`);

    assert.deepEqual(await savedNames(host), ['IMG_0001 (1).jpg', 'IMG_0001.jpg']);
    const saved = [await readSaved(host, 'IMG_0001.jpg'), await readSaved(host, 'IMG_0001 (1).jpg')];
    // The smaller file finishes first and takes the plain name.
    assert.deepEqual(saved, [files[1], files[0]]);
  });

  test('a file a sender named like a part file is never written into', async (t) => {
    const host = await freshHost(t);
    const planter = await Sender.join(t, host);
    const victim = await Sender.join(t, host);
    const planted = Buffer.alloc(10000, 0x41);
    const plantTid = newTid();
    await planter.upload(
      plantTid,
      0,
      await planter.offer(plantTid, [{ name: 'notes.txt.kxpart', size: planted.length }]),
      planted,
    );
    assert.deepEqual(await readSaved(host, 'notes.txt.kxpart'), planted);

    const data = randomBytes(50);
    const tid = newTid();
    await victim.upload(tid, 0, await victim.offer(tid, [{ name: 'notes.txt', size: data.length }]), data);
    assert.deepEqual(await readSaved(host, 'notes.txt'), data, 'exactly the offered size and bytes');
    assert.deepEqual(await readSaved(host, 'notes.txt.kxpart'), planted, 'the planted file is left as it was');
  });
});

describe('names and sizes', () => {
  test('names up to the limit save, and longer ones are shortened keeping the extension', async (t) => {
    const host = await freshHost(t);
    const phone = await Sender.join(t, host);
    const full = `${'a'.repeat(251)}.txt`; // 255 bytes: a legal name
    const cases = [
      { what: 'a 250-byte name', rel: `${'n'.repeat(246)}.txt`, saved: `${'n'.repeat(246)}.txt` },
      { what: 'a 255-byte name', rel: full, saved: full },
      { what: 'the same name again', rel: full, saved: `${'a'.repeat(247)} (1).txt` },
      { what: '255 characters of two bytes each', rel: `${'é'.repeat(251)}.txt`, saved: `${'é'.repeat(125)}.txt` },
      {
        what: 'a folder name past the limit',
        rel: `${'d'.repeat(300)}/inside.txt`,
        saved: `${'d'.repeat(255)}/inside.txt`,
      },
    ];
    for (const c of cases) {
      const data = randomBytes(R + 10);
      const tid = newTid();
      const key = await phone.offer(tid, [{ name: path.basename(c.rel), rel: c.rel, size: data.length }]);
      const res = await phone.put(tid, 0, 0, await phone.seal(key, 0, data, 0, data.length));
      assert.deepEqual([res.status, res.json?.done], [200, true], `${c.what}: ${res.text}`);
      assert.ok(Buffer.byteLength(path.basename(c.saved)) <= 255, c.what);
      assert.deepEqual(await readSaved(host, c.saved), data, c.what);
    }
    assert.deepEqual(await partFilesIn(host.dir), []);
  });

  test('a file that cannot be written tells the sender what failed, never where', async (t) => {
    const host = await freshHost(t);
    const phone = await Sender.join(t, host);
    await fsp.writeFile(path.join(host.dir, 'blocker'), 'a file where a folder is needed');
    const data = randomBytes(100);
    const tid = newTid();
    const key = await phone.offer(tid, [{ name: 'x.txt', rel: 'blocker/x.txt', size: data.length }]);
    const res = await phone.put(tid, 0, 0, await phone.seal(key, 0, data, 0, data.length));
    assert.deepEqual([res.status, res.json], [500, { error: 'cannot write: Not a directory' }]);
    assert.ok(!res.text.includes(host.dir), res.text);
  });

  test('a size past any disk is refused with the size error, one within it is kept', async (t) => {
    const host = await freshHost(t);
    const phone = await Sender.join(t, host);
    const tid = newTid();
    // 2^60 and 2^53 as JSON numbers, written exactly.
    const key = await phone.offer(tid, [
      { name: 'huge.bin', size: 2 ** 60 },
      { name: 'edge.bin', size: 2 ** 53 },
    ]);
    const huge = await phone.status(tid, 0);
    assert.deepEqual([huge.status, huge.json.size], [200, 0]);
    assert.equal((await phone.status(tid, 1)).json.size, 2 ** 53);
    const body = await phone.seal(key, 0, Buffer.alloc(R), 0, R);
    const res = await phone.put(tid, 0, 0, body);
    assert.deepEqual([res.status, res.json], [400, { error: 'bad range' }]);
  });
});
