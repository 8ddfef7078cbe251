// The relay between two browsers over loopback: the receiver's GET opens a pipe, the
// sender is asked for the file by "relay-pull" and POSTs sealed segments, which reach the
// receiver byte for byte. The host cannot open these records, so the bytes here only need
// the shape of sealed records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import net from 'node:net';
import { sharedHostFor, api } from './lib/host.mjs';
import { onlineDevice } from './lib/device.mjs';

const R = 65536;
const RS = 65552;
const sealedSize = (size) => size + 16 * Math.max(1, Math.ceil(size / R));

const sharedHost = sharedHostFor();

let tidCount = 0;
const isMsg = (kind, tid) => (m) => m.type === 'msg' && m.data?.kind === kind && m.data.tid === tid;

// Two connected devices and an accepted offer of one file of `size` bytes from a to b.
async function accepted(t, size) {
  const host = await sharedHost();
  const n = ++tidCount;
  const a = await onlineDevice(t, host, { id: `relay-a-${n}`, name: 'Sender' });
  const b = await onlineDevice(t, host, { id: `relay-b-${n}`, name: 'Receiver' });
  const tid = `relay-${String(n).padStart(4, '0')}`;
  await a.conn.send({
    type: 'to',
    to: b.id,
    data: { kind: 'offer', tid, files: [{ name: 'f.bin', size }], mode: 'p2p' },
  });
  await b.conn.next(isMsg('offer', tid));
  await b.conn.send({ type: 'to', to: a.id, data: { kind: 'accept', tid, via: 'relay' } });
  await a.conn.next(isMsg('accept', tid));
  return { host, a, b, tid };
}

const get = (host, dev, tid, headers = {}) =>
  api(host.port, `/api/relay/${tid}/0`, { headers: { 'X-KX-Token': dev.token, ...headers }, timeoutMs: 20000 });
const post = (host, dev, tid, off, body) =>
  api(host.port, `/api/relay/${tid}/0?off=${off}`, { method: 'POST', headers: { 'X-KX-Token': dev.token }, body });
const isPull = (tid) => (m) => m.type === 'relay-pull' && m.tid === tid;

test('the receiver gets exactly the posted segments, in order', async (t) => {
  const cases = [
    { what: '0-byte file', size: 0, segments: [16] },
    { what: 'one short record', size: 1000, segments: [1016] },
    { what: 'two segments, the last short', size: 2 * R + 5, segments: [2 * RS, 21] },
  ];
  for (const c of cases) {
    const { host, a, b, tid } = await accepted(t, c.size);
    const reply = get(host, b, tid);
    const pull = await a.conn.next(isPull(tid));
    assert.deepEqual(pull, { type: 'relay-pull', tid, fi: 0, off: 0, enc: 1 }, c.what);
    const bytes = crypto.randomBytes(sealedSize(c.size));
    assert.equal(
      c.segments.reduce((x, y) => x + y, 0),
      bytes.length,
      c.what,
    );
    let at = 0;
    for (const [i, len] of c.segments.entries()) {
      const res = await post(host, a, tid, (at / RS) * R, bytes.subarray(at, at + len));
      at += len;
      const last = i === c.segments.length - 1;
      assert.equal(res.status, 200, `${c.what}: ${res.text}`);
      assert.equal(res.json.ok, true, c.what);
      assert.equal(res.json.complete, last, c.what);
      assert.equal(res.json.next, last ? c.size : (at / RS) * R, c.what);
    }
    const got = await reply;
    assert.equal(got.status, 200, c.what);
    assert.equal(got.headers['x-kx-off'], '0');
    assert.equal(got.headers['content-length'], String(bytes.length));
    assert.ok(got.body.equals(bytes), `${c.what}: the bytes differ`);
  }
});

test('a ranged GET starts at its record, and past the end of the file answers empty', async (t) => {
  const { host, a, b, tid } = await accepted(t, 3 * R);
  const reply = get(host, b, tid, { Range: `bytes=${R + 10}-` });
  const pull = await a.conn.next(isPull(tid));
  assert.equal(pull.off, R);
  const bytes = crypto.randomBytes(2 * RS);
  assert.equal((await post(host, a, tid, R, bytes)).json.complete, true);
  const got = await reply;
  assert.equal(got.status, 206);
  assert.equal(got.headers['x-kx-off'], String(R));
  assert.ok(got.body.equals(bytes));

  const past = await get(host, b, tid, { Range: `bytes=${3 * R}-` });
  assert.equal(past.status, 200);
  assert.equal(past.body.length, 0);
  assert.equal(a.conn.filter(isPull(tid)).length, 1, 'no second relay-pull');
});

test('refusals: nobody waiting, wrong offset, bad shape, wrong device, sender offline', async (t) => {
  const { host, a, b, tid } = await accepted(t, 2 * R);
  let res = await post(host, a, tid, 0, crypto.randomBytes(RS));
  assert.equal(res.status, 409);
  assert.deepEqual(res.json, { error: 'no receiver waiting' });

  const reply = get(host, b, tid);
  await a.conn.next(isPull(tid));
  res = await post(host, a, tid, R, crypto.randomBytes(RS));
  assert.deepEqual([res.status, res.json], [409, { error: 'offset mismatch', want: 0 }]);
  res = await post(host, a, tid, 0, crypto.randomBytes(RS + 5));
  assert.deepEqual([res.status, res.json], [400, { error: 'bad segment' }]);
  res = await post(host, b, tid, 0, crypto.randomBytes(RS));
  assert.deepEqual([res.status, res.json], [409, { error: 'no receiver waiting' }], 'only the sender may post');
  // None of the refusals moved the pipe: the right segment still goes through.
  const bytes = crypto.randomBytes(2 * RS);
  res = await post(host, a, tid, 0, bytes);
  assert.deepEqual(res.json, { ok: true, next: 2 * R, complete: true });
  assert.ok((await reply).body.equals(bytes));

  const stranger = await get(host, a, tid);
  assert.deepEqual([stranger.status, stranger.json], [403, { error: 'not accepted' }]);
  a.conn.close();
  await a.conn.closed;
  const offline = await get(host, b, tid);
  assert.deepEqual([offline.status, offline.json], [409, { error: 'sender offline' }]);
});

test('a second GET for the same file kills the first and pulls again from its offset', async (t) => {
  const { host, a, b, tid } = await accepted(t, 2 * R);
  const first = get(host, b, tid);
  await a.conn.next(isPull(tid));
  const second = get(host, b, tid, { Range: `bytes=${R}-` });
  await assert.rejects(first, 'the first reply is aborted');
  const pull = await a.conn.next(isPull(tid));
  assert.equal(pull.off, R);
  const bytes = crypto.randomBytes(RS);
  const res = await post(host, a, tid, R, bytes);
  assert.deepEqual(res.json, { ok: true, next: 2 * R, complete: true });
  const got = await second;
  assert.equal(got.status, 206);
  assert.ok(got.body.equals(bytes));
});

test('a segment one byte short aborts both replies', async (t) => {
  const { host, a, b, tid } = await accepted(t, 2 * R);
  // Settled at once: the receiver's reply may be aborted while the POST is still going.
  const reply = get(host, b, tid).then(
    (res) => res,
    (err) => err,
  );
  await a.conn.next(isPull(tid));
  const answer = await new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port: host.port }, () => {
      socket.write(
        `POST /api/relay/${tid}/0?off=0 HTTP/1.1\r\nHost: x\r\nX-KX-Token: ${a.token}\r\n` +
          `Content-Length: ${RS}\r\n\r\n`,
      );
      socket.end(crypto.randomBytes(RS - 1));
    });
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', () => {});
    socket.on('close', () => resolve(Buffer.concat(chunks)));
    socket.setTimeout(15000, () => reject(new Error('the POST was neither answered nor closed')));
  });
  assert.equal(answer.length, 0, `the POST got no reply: ${answer}`);
  const got = await reply;
  assert.ok(got instanceof Error, `the receiver's reply is aborted, not answered (${got.status})`);
});
