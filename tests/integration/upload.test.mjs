// Uploads to the host over loopback, with a Node client that does what the dashboard does:
// it joins with its own key pair, offers files to the host (started with -accept-all so the
// offer is accepted at once), seals each file with the dashboard's kxcrypto.js under the
// file key of that transfer and direction, and PUTs record-aligned chunks to
// /api/up/<tid>/<i>?off=<plain offset>. What lands in the save folder is compared byte for
// byte with what was sent.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { createRequire } from 'node:module';
import {
  startHost,
  sharedHostFor,
  api,
  RawConnection,
  tempDir,
  removeDir,
  waitFor,
  joinHostWindow,
} from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { Sender, R, SEALED, MiB, partFilesIn } from './lib/sender.mjs';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const KXBundle = require(path.join(root, 'www/kxbundle.js'));

const DECRYPT_FAILED = 'decrypt failed (wrong key or tampered data)';

let tidCount = 0;
const newTid = () => `up${process.pid.toString(16)}${(++tidCount).toString(16).padStart(4, '0')}`;
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const randomBytes = (n) => crypto.randomBytes(n);

async function freshHost(t, options = {}) {
  const host = await startHost({ ...options, args: ['-accept-all', ...(options.args ?? [])] });
  t.after(() => host.dispose());
  return host;
}

const sharedHost = sharedHostFor({ args: ['-accept-all'] });

const readSaved = (host, rel) => fsp.readFile(path.join(host.dir, rel));

describe('uploads to the host', () => {
  test('chunks sent at once and in reverse order make the whole file', async (t) => {
    const host = await sharedHost();
    const phone = await Sender.join(t, host);
    const data = randomBytes(20 * MiB + 12345);
    const tid = newTid();
    const key = await phone.offer(tid, [{ name: 'movie.bin', size: data.length }]);

    const replies = await phone.upload(tid, 0, key, data, { reverse: true });
    assert.equal(replies.filter((r) => r.done).length, 1, 'exactly the last request to end finishes the file');
    const status = await phone.status(tid, 0);
    assert.deepEqual(status.json, { size: data.length, ranges: [[0, data.length]], done: true, state: 'accepted' });
    assert.equal(sha256(await readSaved(host, 'movie.bin')), sha256(data));
    assert.deepEqual(
      (await partFilesIn(host.dir)).filter((n) => n.startsWith('movie.bin.')),
      [],
      'the part file is renamed away',
    );

    const again = await phone.put(tid, 0, 0, await phone.seal(key, 0, data, 0, R));
    assert.deepEqual([again.status, again.json], [200, { done: true, ranges: [[0, data.length]] }]);
  });

  test('small files of edge sizes', async (t) => {
    const host = await sharedHost();
    const phone = await Sender.join(t, host);
    const cases = [
      { what: 'a 0-byte file', name: 'empty.txt', size: 0, bodyLength: 16 },
      { what: 'exactly two records', name: 'two.bin', size: 2 * R, bodyLength: 2 * SEALED },
      { what: 'two records and a short one', name: 'tail.bin', size: 2 * R + 84, bodyLength: 2 * SEALED + 100 },
    ];
    for (const c of cases) {
      const data = randomBytes(c.size);
      const tid = newTid();
      const key = await phone.offer(tid, [{ name: c.name, size: c.size }]);
      const body = await phone.seal(key, 0, data, 0, c.size);
      assert.equal(body.length, c.bodyLength, c.what);
      const res = await phone.put(tid, 0, 0, body);
      assert.equal(res.status, 200, `${c.what}: ${res.text}`);
      assert.equal(res.json.done, true, c.what);
      assert.deepEqual(await readSaved(host, c.name), data, c.what);
    }
  });

  test('chunks of the wrong shape and callers that may not send are refused', async (t) => {
    const host = await sharedHost();
    const phone = await Sender.join(t, host);
    const other = await Sender.join(t, host, { id: 'up-other-0001', name: 'Other' });
    const data = randomBytes(3 * R + 10);
    const tid = newTid();
    const key = await phone.offer(tid, [{ name: 'shape.bin', size: data.length }]);
    const two = await phone.seal(key, 0, data, 0, 2 * R);
    const cases = [
      { what: 'offset not record aligned', by: phone, path: [tid, 0, 100], body: two, want: [400, 'bad range'] },
      { what: 'negative offset', by: phone, path: [tid, 0, -R], body: two, want: [400, 'bad range'] },
      {
        what: 'a cut record',
        by: phone,
        path: [tid, 0, 0],
        body: two.subarray(0, SEALED + 5),
        want: [400, 'bad range'],
      },
      { what: 'past the end', by: phone, path: [tid, 0, 2 * R], body: two, want: [400, 'bad range'] },
      { what: 'another sender', by: other, path: [tid, 0, 0], body: two, want: [403, 'not accepted'] },
      { what: 'file index out of range', by: phone, path: [tid, 1, 0], body: two, want: [403, 'not accepted'] },
      { what: 'no such offer', by: phone, path: ['nosuchtid', 0, 0], body: two, want: [403, 'not accepted'] },
    ];
    for (const c of cases) {
      const res = await c.by.put(...c.path, c.body);
      assert.deepEqual([res.status, res.json?.error], c.want, c.what);
    }
    assert.deepEqual((await phone.status(tid, 0)).json.ranges, [], 'nothing was recorded');
    assert.deepEqual(
      [(await other.status(tid, 0)).status, (await other.status(tid, 0)).json],
      [404, { error: 'no offer' }],
    );
    assert.deepEqual([(await phone.status(tid, 5)).status, (await phone.status(tid, 5)).json], [404, {}]);
  });

  test('a body that breaks off keeps what arrived, and the upload resumes there', async (t) => {
    const host = await sharedHost();
    const phone = await Sender.join(t, host);
    const data = randomBytes(8 * R + 7);
    const tid = newTid();
    const key = await phone.offer(tid, [{ name: 'broken.bin', size: data.length }]);

    // Five whole records and part of a sixth (more than one 256 KiB piece), then the
    // connection drops.
    const sealed = await phone.seal(key, 0, data, 0, data.length);
    const raw = await RawConnection.open(host.port);
    raw.write(
      `PUT /api/up/${tid}/0?off=0 HTTP/1.1\r\nHost: x\r\nX-KX-Token: ${phone.device.token}\r\n` +
        `Content-Length: ${sealed.length}\r\n\r\n`,
    );
    raw.write(sealed.subarray(0, 5 * SEALED + 1000));
    const end = async () => (await phone.status(tid, 0)).json.ranges[0]?.[1] ?? 0;
    await waitFor(async () => (await end()) >= 3 * R, 5000, { what: 'the first records recorded' });
    raw.destroy();

    const status = (await phone.status(tid, 0)).json;
    assert.equal(status.ranges.length, 1, JSON.stringify(status));
    const [from, to] = status.ranges[0];
    assert.ok(from === 0 && to % R === 0 && to >= 3 * R && to <= 5 * R, `only whole records that arrived: ${to}`);
    assert.equal(status.done, false);

    await phone.upload(tid, 0, key, data, { from: to, chunk: R });
    // The broken request may still count as a writer when the last chunk ends; the status
    // request then finishes the file.
    await waitFor(async () => (await phone.status(tid, 0)).json.done, 5000, { what: 'the file finished' });
    assert.equal(sha256(await readSaved(host, 'broken.bin')), sha256(data));
  });

  test('a part file deleted between requests makes the file start again', async (t) => {
    const host = await sharedHost();
    const phone = await Sender.join(t, host);
    const data = randomBytes(3 * R);
    const tid = newTid();
    const key = await phone.offer(tid, [{ name: 'deleted.bin', size: data.length }]);
    await phone.upload(tid, 0, key, data, { chunk: R, to: R });
    const parts = (await partFilesIn(host.dir)).filter((n) => n.startsWith('deleted.bin.'));
    assert.equal(parts.length, 1, `one part file: ${parts}`);
    await fsp.rm(path.join(host.dir, parts[0]));

    const res = await phone.put(tid, 0, R, await phone.seal(key, 0, data, R, 2 * R));
    assert.deepEqual(res.json.ranges, [[R, 2 * R]], 'the first record went with the part file');
    await phone.upload(tid, 0, key, data, { chunk: R });
    assert.equal(sha256(await readSaved(host, 'deleted.bin')), sha256(data));
  });

  test('a tampered record is rejected and only the records before it count', async (t) => {
    const host = await sharedHost();
    const win = await openHostWindow(host);
    t.after(() => win.conn.close());
    const phone = await Sender.join(t, host, { id: 'up-tamper-0001', name: 'Tamper Phone' });
    const data = randomBytes(3 * R + 99);
    const tid = newTid();
    const key = await phone.offer(tid, [{ name: 'tampered.bin', size: data.length }]);
    const body = await phone.seal(key, 0, data, 0, data.length);
    body[SEALED + 500] ^= 0x01; // inside the second record

    const res = await phone.put(tid, 0, 0, body);
    assert.deepEqual([res.status, res.json], [400, { error: 'decrypt', message: DECRYPT_FAILED }]);
    assert.deepEqual((await phone.status(tid, 0)).json.ranges, [[0, R]]);
    const shown = await win.conn.next(
      (m) => m.type === 'error' && m.message.startsWith('Rejected data from Tamper Phone'),
    );
    assert.equal(shown.message, `Rejected data from Tamper Phone: ${DECRYPT_FAILED}`);
  });

  test('a taken name gets a free one, and the host window hears of the result', async (t) => {
    const host = await sharedHost();
    const win = await openHostWindow(host);
    t.after(() => win.conn.close());
    const phone = await Sender.join(t, host);
    await fsp.writeFile(path.join(host.dir, 'report.pdf'), 'already here');
    const data = randomBytes(1000);
    const tid = newTid();
    const key = await phone.offer(tid, [{ name: 'report.pdf', size: data.length }]);
    await phone.upload(tid, 0, key, data);

    const done = await win.conn.next((m) => m.type === 'recv-done' && m.tid === tid);
    const savedAs = path.join(host.dir, 'report (1).pdf');
    assert.deepEqual(done.files, [{ name: 'report.pdf', rel: 'report.pdf', size: 1000, savedAs }]);
    assert.equal(done.from, phone.device.id);
    assert.deepEqual(await fsp.readFile(savedAs), data);
    assert.equal(await fsp.readFile(path.join(host.dir, 'report.pdf'), 'utf8'), 'already here');
    const progress = await win.conn.next((m) => m.type === 'recv' && m.tid === tid && m.done);
    assert.deepEqual([progress.got, progress.total, progress.files], [1000, 1000, 1]);
  });

  test('paths that climb out or are absolute land inside the save folder', async (t) => {
    const host = await freshHost(t);
    const phone = await Sender.join(t, host);
    const outside = path.join(host.dir, '..', `escape-${process.pid}.txt`);
    const files = [
      { name: 'a.txt', rel: `../../escape-${process.pid}.txt`, size: 3, want: `escape-${process.pid}.txt` },
      { name: 'b.txt', rel: '/etc/absolute.txt', size: 4, want: 'etc/absolute.txt' },
      { name: 'c.txt', rel: 'sub/../../c.txt', size: 5, want: 'sub/c.txt' },
    ];
    const tid = newTid();
    const key = await phone.offer(
      tid,
      files.map(({ name, rel, size }) => ({ name, rel, size })),
    );
    for (const [i, f] of files.entries()) {
      const data = randomBytes(f.size);
      await phone.upload(tid, i, key, data);
      assert.deepEqual(await readSaved(host, f.want), data, f.rel);
    }
    assert.ok(!fs.existsSync(outside), 'nothing is written next to the save folder');
  });

  test('a bundle of 1,000 small files is written straight into separate files', async (t) => {
    const host = await freshHost(t);
    const phone = await Sender.join(t, host);
    const items = Array.from({ length: 1000 }, (_, i) => {
      const bytes = randomBytes(i % 7 === 0 ? 0 : 1 + ((i * 37) % 900));
      return { file: new Blob([bytes]), bytes, rel: `photos/day${i % 10}/img${i}.jpg`, size: bytes.length };
    });
    const groups = KXBundle.plan(items);
    assert.equal(groups.length, 1, 'one bundle');
    const blob = KXBundle.blobOf(groups[0].bundle);
    const tid = newTid();
    const key = await phone.offer(tid, [
      {
        name: KXBundle.bundleName(items.length),
        rel: KXBundle.bundleName(items.length),
        size: blob.size,
        bundle: items.map(({ rel, size }) => ({ rel, size })),
      },
    ]);
    const replies = await phone.upload(tid, 0, key, blob, { chunk: 4 * R, reverse: true });
    assert.equal(replies.filter((r) => r.done).length, 1);
    for (const item of items) assert.deepEqual(await readSaved(host, item.rel), item.bytes, item.rel);
    assert.deepEqual(await partFilesIn(host.dir), [], 'no part files remain');
  });

  test('a chosen folder that cannot take the file sends it to the default folder', async (t) => {
    const host = await freshHost(t);
    const token = await joinHostWindow(host);
    const chosen = await tempDir('tavrin-chosen-');
    t.after(() => removeDir(chosen));
    const chose = await api(host.port, '/api/savedir', {
      method: 'POST',
      body: { dir: chosen },
      headers: { 'X-KX-Token': token },
    });
    assert.equal(chose.json?.ok, true, chose.text);
    const phone = await Sender.join(t, host);
    const data = randomBytes(3 * R + 1);
    const tid = newTid();
    const key = await phone.offer(tid, [{ name: 'a.txt', rel: 'sub/a.txt', size: data.length }]);
    await fsp.writeFile(path.join(chosen, 'sub'), 'a file where the folder should go');

    const body = await phone.seal(key, 0, data, 0, data.length);
    const refused = await phone.put(tid, 0, 0, body);
    assert.deepEqual([refused.status, refused.json], [503, { error: 'save folder unavailable, send again' }]);
    assert.deepEqual((await phone.status(tid, 0)).json.ranges, [], 'the sender starts the file again');

    const res = await phone.put(tid, 0, 0, body);
    assert.deepEqual([res.status, res.json?.done], [200, true], res.text);
    assert.deepEqual(await readSaved(host, 'sub/a.txt'), data);
  });

  test('an upload continues after the host is killed and started again', async (t) => {
    const dataDir = await tempDir('tavrin-data-');
    const dir = await tempDir('tavrin-save-');
    t.after(async () => {
      await removeDir(dataDir);
      await removeDir(dir);
    });
    const data = randomBytes(6 * R + 4321);
    const tid = newTid();

    const first = await startHost({ dataDir, dir, args: ['-accept-all'] });
    t.after(() => first.dispose());
    const phone = await Sender.join(t, first);
    const identity = phone.device.kx;
    const key = await phone.offer(tid, [{ name: 'restart.bin', size: data.length }]);
    await phone.upload(tid, 0, key, data, { chunk: 2 * R, to: 4 * R }); // the first four records
    const settings = path.join(dataDir, 'tavrin-host.json');
    await waitFor(
      async () => {
        const stored = JSON.parse(await fsp.readFile(settings, 'utf8')).offers?.[tid];
        return stored?.recv?.['0']?.ranges?.[0]?.[1] === 4 * R;
      },
      5000,
      { what: 'the received ranges in the settings file' },
    );
    await first.stop('SIGKILL');

    const second = await startHost({ dataDir, dir, args: ['-accept-all'] });
    t.after(() => second.dispose());
    const again = await Sender.join(t, second, { id: phone.device.id, name: 'Phone', kind: 'phone' }, identity);
    const status = await again.status(tid, 0);
    assert.deepEqual(status.json, { size: data.length, ranges: [[0, 4 * R]], done: false, state: 'accepted' });
    const replies = await again.upload(tid, 0, key, data, { from: 4 * R, chunk: 2 * R });
    assert.equal(replies.filter((r) => r.done).length, 1, 'the request that ends last finishes the file');
    assert.equal(sha256(await fsp.readFile(path.join(dir, 'restart.bin'))), sha256(data));

    // Killed right after the last answer, which the sender may never have heard: asked
    // again, the host still knows the file is saved, so the sender never offers it anew.
    await waitFor(
      async () => JSON.parse(await fsp.readFile(settings, 'utf8')).offers?.[tid]?.recv?.['0']?.done === true,
      5000,
      { what: 'the finished offer in the settings file' },
    );
    await second.stop('SIGKILL');
    const third = await startHost({ dataDir, dir, args: ['-accept-all'] });
    t.after(() => third.dispose());
    const later = await Sender.join(t, third, { id: phone.device.id, name: 'Phone', kind: 'phone' }, identity);
    const asked = await later.status(tid, 0);
    assert.deepEqual(asked.json, { size: data.length, ranges: [[0, data.length]], done: true, state: 'accepted' });
    const put = await later.put(tid, 0, 0, await later.seal(key, 0, data, 0, R));
    assert.equal(put.json?.done, true, `a late chunk hears "done": ${put.text}`);
    assert.deepEqual(await fsp.readdir(dir), ['restart.bin'], 'saved once');
  });

  test('only the newest finished offers stay remembered', async (t) => {
    const host = await freshHost(t);
    const phone = await Sender.join(t, host);
    const KEEP = 256;
    const tids = [];
    for (let i = 0; i <= KEEP; i++) {
      const tid = newTid();
      tids.push(tid);
      await phone.upload(tid, 0, await phone.offer(tid, [{ name: `f${i}.txt`, size: 1 }]), Buffer.from([i & 0xff]));
    }
    const settings = path.join(host.dataDir, 'tavrin-host.json');
    const stored = await waitFor(
      async () => {
        const offers = JSON.parse(await fsp.readFile(settings, 'utf8')).offers ?? {};
        return offers[tids.at(-1)]?.recv?.['0']?.done && offers;
      },
      5000,
      { what: 'the newest finished offer in the settings file' },
    );
    assert.equal(Object.keys(stored).length, KEEP);
    assert.ok(!(tids[0] in stored), 'the oldest is forgotten');
    assert.equal((await phone.status(tids[0], 0)).status, 404);
    assert.equal((await phone.status(tids[1], 0)).json?.done, true);
  });
});
