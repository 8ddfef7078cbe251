// Files this PC sends: the host window posts local paths to /api/outbox, a device plays
// the browser (accepts the offer, downloads /api/dl/<tid>/<i>, opens the records with the
// dashboard's own Decoder and, for bundles, unpacks with the dashboard's KXBundle), and
// every file must arrive byte for byte.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { createRequire } from 'node:module';
import { startHost, api, tempDir, removeDir } from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { Device } from './lib/device.mjs';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const KXBundle = require(path.join(root, 'www/kxbundle.js'));

const R = 65536;
const RS = 65552;
const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

const hosts = {};
function hostWith(args = []) {
  const key = args.join(' ');
  hosts[key] ??= startHost({ args });
  return hosts[key];
}
const files = tempDir('tavrin-outbox-');
after(async () => {
  for (const h of Object.values(hosts)) await (await h.catch(() => null))?.dispose();
  await removeDir(await files);
});

// Deterministic content of n bytes, different per seed.
function content(n, seed) {
  const out = Buffer.alloc(n);
  let x = (seed * 2654435761) >>> 0;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

async function makeFile(rel, n, seed) {
  const p = path.join(await files, rel);
  await fsp.mkdir(path.dirname(p), { recursive: true });
  const data = content(n, seed);
  await fsp.writeFile(p, data);
  return { path: p, data };
}

// A host window and a device with the given caps, both connected.
async function session(t, host, caps = ['e2e', 'bundle']) {
  const { conn: win } = await openHostWindow(host);
  t.after(() => win.close());
  const device = new Device({ name: 'Phone', caps });
  await device.join(host);
  device.conn = await device.connect(host);
  t.after(() => device.conn.close());
  await device.conn.next('hello');
  return { win, device };
}

// POST /api/outbox, then the device gets the offer and accepts it.
async function sendAndAccept(host, win, device, paths) {
  const winToken = (await api(host.port, '/api/join', { method: 'POST', body: { hostKey: host.hostKey } })).json.token;
  const res = await api(host.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': winToken },
    body: { to: device.id, paths },
  });
  assert.equal(res.status, 200, res.text);
  const offer = await device.conn.next(
    (m) => m.type === 'msg' && m.data?.kind === 'offer' && m.data.tid === res.json.tid,
  );
  assert.equal(offer.from, device.hostId);
  assert.equal(offer.data.mode, 'http');
  await device.conn.send({ type: 'to', to: device.hostId, data: { kind: 'accept', tid: res.json.tid } });
  await win.next((m) => m.type === 'sent-offer' && m.tid === res.json.tid);
  await accepted(win, res.json.tid);
  return { result: res.json, offer: offer.data };
}

// The host tells its window when the device accepted; from then on it may download.
function accepted(win, tid) {
  return win.next((m) => m.type === 'msg' && m.data?.kind === 'accept' && m.data.tid === tid);
}

function download(host, device, tid, fi, { method = 'GET', range } = {}) {
  const headers = { 'X-KX-Token': device.token };
  if (range) headers.Range = range;
  return api(host.port, `/api/dl/${tid}/${fi}`, { method, headers });
}

// Opens a sealed body that starts at plain offset `off`; returns the plain bytes.
async function openSealed(device, tid, fi, size, off, body) {
  const key = await device.kx.fileKey(device.hostPub, tid, device.hostId, device.id);
  const parts = [];
  const dec = new device.kx.Decoder(key, fi, size, off / R, (_o, plain) => {
    parts.push(Buffer.from(plain));
  });
  await dec.push(body);
  assert.ok(dec.done, 'every record opened');
  return Buffer.concat(parts);
}

// Downloads every file of an offer whole and returns {rel: sha256}.
async function fetchAll(host, device, tid, offerFiles) {
  const got = {};
  for (const [fi, f] of offerFiles.entries()) {
    const res = await download(host, device, tid, fi);
    assert.equal(res.status, 200, res.text);
    const plain = await openSealed(device, tid, fi, f.size, 0, res.body);
    if (f.bundle) {
      for (const e of await KXBundle.unpackBlob(new Blob([plain]), f.bundle)) {
        got[e.rel] = sha(Buffer.from(await e.blob.arrayBuffer()));
      }
    } else {
      got[f.rel] = sha(plain);
    }
  }
  return got;
}

test('a file downloads whole, from a Range, as HEAD and past its end', async (t) => {
  const host = await hostWith();
  const { win, device } = await session(t, host);
  const big = await makeFile('range/big.bin', 200000, 1);
  const { result, offer } = await sendAndAccept(host, win, device, [big.path]);
  assert.deepEqual(offer.files, [{ name: 'big.bin', size: 200000, rel: 'big.bin' }]);
  assert.equal(result.files, 1);

  const whole = await download(host, device, result.tid, 0);
  assert.equal(whole.status, 200);
  assert.equal(whole.headers['x-kx-off'], '0');
  assert.equal(whole.headers['x-kx-enc'], '1');
  assert.equal(Number(whole.headers['content-length']), 200000 + 16 * 4);
  assert.match(whole.headers['content-disposition'], /filename="big\.bin\.kxenc"/);
  assert.equal(sha(await openSealed(device, result.tid, 0, 200000, 0, whole.body)), sha(big.data));
  const sentFile = await win.next((m) => m.type === 'sent-file' && m.tid === result.tid);
  assert.deepEqual({ fi: sentFile.fi, to: sentFile.to, done: sentFile.done }, { fi: 0, to: device.id, done: true });
  await win.next((m) => m.type === 'sent-progress' && m.tid === result.tid && m.sent === 200000 && m.total === 200000);

  const ranged = await download(host, device, result.tid, 0, { range: 'bytes=70000-' });
  assert.equal(ranged.status, 206);
  assert.equal(ranged.headers['x-kx-off'], '65536');
  assert.equal(ranged.body.length, 200000 + 64 - RS);
  const tail = await openSealed(device, result.tid, 0, 200000, 65536, ranged.body);
  assert.ok(tail.equals(big.data.subarray(65536)));

  const head = await download(host, device, result.tid, 0, { method: 'HEAD', range: 'bytes=131072-' });
  assert.equal(head.status, 206);
  assert.equal(head.headers['x-kx-off'], '131072');
  assert.equal(Number(head.headers['content-length']), 200000 + 64 - 2 * RS);
  assert.equal(head.body.length, 0);

  // Exactly two records' worth: a Range at its end has nothing left to send.
  const even = await makeFile('range/even.bin', 2 * R, 2);
  const second = await sendAndAccept(host, win, device, [even.path]);
  const past = await download(host, device, second.result.tid, 0, { range: `bytes=${2 * R}-` });
  assert.equal(past.status, 200);
  assert.equal(past.headers['content-length'], '0');
  assert.equal(past.headers['x-kx-off'], String(2 * R));
  assert.equal(past.body.length, 0);
});

test('a 0-byte file is one 16-byte record', async (t) => {
  const host = await hostWith();
  const { win, device } = await session(t, host);
  const empty = await makeFile('zero/empty.txt', 0, 3);
  const { result } = await sendAndAccept(host, win, device, [empty.path]);
  const res = await download(host, device, result.tid, 0);
  assert.equal(res.status, 200);
  assert.equal(res.headers['x-kx-off'], '0');
  assert.equal(res.body.length, 16);
  assert.equal((await openSealed(device, result.tid, 0, 0, 0, res.body)).length, 0);
});

test('a folder with nested files and a link loop arrives as bundles, or file by file with -no-bundle', async (t) => {
  const want = {};
  for (let i = 0; i < 12; i++) {
    const rel = i % 3 ? `tree/sub${i % 2}/f${i}.txt` : `tree/f${i}.txt`;
    want[rel] = sha((await makeFile(rel, 1000 + i * 517, 10 + i)).data);
  }
  want['tree/large.bin'] = sha((await makeFile('tree/large.bin', 5 * 1024 * 1024, 99)).data);
  await fsp.symlink(path.join(await files, 'tree'), path.join(await files, 'tree/sub0/loop'));
  const tree = path.join(await files, 'tree');

  for (const [args, entries, bundled] of [
    [[], 2, 1],
    [['-no-bundle'], 13, 0],
  ]) {
    const host = await hostWith(args);
    const { win, device } = await session(t, host);
    const { result, offer } = await sendAndAccept(host, win, device, [tree]);
    assert.equal(result.files, 13, JSON.stringify(result));
    assert.equal(result.bundled, bundled);
    assert.equal(offer.files.length, entries);
    assert.deepEqual(await fetchAll(host, device, result.tid, offer.files), want);
    await win.next((m) => m.type === 'sent-file' && m.tid === result.tid && m.done === true);
  }
});

test('downloads and the outbox refuse whoever may not use them', async (t) => {
  const host = await hostWith();
  const { win, device } = await session(t, host);
  const f = await makeFile('refuse/a.txt', 10, 5);

  const stranger = new Device({ name: 'Other', caps: ['e2e'] });
  await stranger.join(host);
  const asBrowser = await api(host.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': stranger.token },
    body: { to: device.id, paths: [f.path] },
  });
  assert.equal(asBrowser.status, 403);
  assert.deepEqual(asBrowser.json, {});

  const winToken = (await api(host.port, '/api/join', { method: 'POST', body: { hostKey: host.hostKey } })).json.token;
  const post = (body) => api(host.port, '/api/outbox', { method: 'POST', headers: { 'X-KX-Token': winToken }, body });
  assert.deepEqual((await post({ to: device.id, paths: [path.join(await files, 'refuse')] })).json.tid?.length, 16);
  // A device this host has never seen is not waited for; one that joined and is away is
  // (the Drop Queue's tests follow that one).
  assert.deepEqual(await post({ to: 'never-seen-device', paths: [f.path] }).then((r) => [r.status, r.json]), [
    400,
    { error: 'device offline' },
  ]);
  assert.equal((await post({ to: stranger.id, paths: [f.path] })).json.queued, true);
  await fsp.mkdir(path.join(await files, 'refuse/empty'), { recursive: true });
  assert.deepEqual(await post({ to: device.id, paths: [path.join(await files, 'refuse/empty')] }).then((r) => r.json), {
    error: 'no files',
  });
  assert.deepEqual(await post({ to: 'room', paths: [f.path] }).then((r) => [r.status, r.json]), [
    400,
    { error: 'no room' },
  ]);

  // Not yet accepted, another device, an index out of range: all "not allowed".
  const res = await post({ to: device.id, paths: [f.path] });
  const tid = res.json.tid;
  await device.conn.next((m) => m.data?.kind === 'offer' && m.data.tid === tid);
  const notAllowed = { error: 'not allowed' };
  assert.deepEqual(await download(host, device, tid, 0).then((r) => [r.status, r.json]), [403, notAllowed]);
  await device.conn.send({ type: 'to', to: device.hostId, data: { kind: 'accept', tid } });
  await accepted(win, tid);
  assert.deepEqual(await download(host, stranger, tid, 0).then((r) => [r.status, r.json]), [403, notAllowed]);
  assert.deepEqual(await download(host, device, tid, 1).then((r) => [r.status, r.json]), [403, notAllowed]);
  assert.equal((await download(host, device, tid, 0)).status, 200);
});
