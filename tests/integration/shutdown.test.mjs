// Stopping the host while it is busy: devices connected, an upload to the host half sent and
// a relay between two browsers half way through a segment. The program must end by itself
// with exit code 0, print no sanitizer report (the test command runs this file against
// AddressSanitizer and ThreadSanitizer builds too), and keep what the upload delivered
// before the stop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, api, RawConnection, waitFor, sanitizerReport } from './lib/host.mjs';
import { onlineDevice } from './lib/device.mjs';
import { openHostWindow } from './lib/ws.mjs';

const R = 65536;
const RS = R + 16;

const isMsg = (kind, tid) => (m) => m.type === 'msg' && m.data?.kind === kind && m.data.tid === tid;

// Sends a request whose body is `total` bytes long with only `body`, the start of that body;
// the rest never comes.
async function halfSent(host, method, target, token, total, body) {
  const conn = await RawConnection.open(host.port);
  await conn.write(
    `${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-KX-Token: ${token}\r\nContent-Length: ${total}\r\n\r\n`,
  );
  await conn.write(body);
  return conn;
}

// An upload of an 8-record file from `phone` to the host of which five and a half records
// arrive. The host may hold back part of what arrived until more comes (it reads bodies in
// large pieces): the test waits only for the first record to be counted.
const ARRIVED = 5;
async function startUpload(host, phone, tid) {
  const size = 8 * R;
  await phone.conn.send({
    type: 'to',
    to: phone.hostId,
    data: { kind: 'offer', tid, files: [{ name: 'half.bin', size }], mode: 'host' },
  });
  await phone.conn.next(isMsg('accept', tid));
  const key = await phone.kx.fileKey(phone.hostPub, tid, phone.id, phone.hostId);
  const data = crypto.randomBytes(size);
  const sealed = Buffer.concat(await phone.kx.sealSlice(key, 0, data, 0, size, size));
  const body = sealed.subarray(0, ARRIVED * RS + RS / 2);
  const conn = await halfSent(host, 'PUT', `/api/up/${tid}/0?off=0`, phone.token, sealed.length, body);
  const status = () => api(host.port, `/api/up/${tid}/0`, { headers: { 'X-KX-Token': phone.token } });
  await waitFor(async () => (await status()).json?.ranges?.[0]?.[1] >= R, 10000, {
    what: 'the host to count the first record',
  });
  return conn;
}

// A relay from `a` to `b`: b's download waits on the pipe while a's segment is half posted.
async function startRelay(host, a, b, tid) {
  await a.conn.send({
    type: 'to',
    to: b.id,
    data: { kind: 'offer', tid, files: [{ name: 'r.bin', size: 2 * R }], mode: 'p2p' },
  });
  await b.conn.next(isMsg('offer', tid));
  await b.conn.send({ type: 'to', to: a.id, data: { kind: 'accept', tid, via: 'relay' } });
  await a.conn.next(isMsg('accept', tid));
  const download = api(host.port, `/api/relay/${tid}/0`, {
    headers: { 'X-KX-Token': b.token },
    timeoutMs: 30000,
  }).catch((err) => err);
  await a.conn.next((m) => m.type === 'relay-pull' && m.tid === tid);
  const segment = crypto.randomBytes(2 * RS);
  const conn = await halfSent(
    host,
    'POST',
    `/api/relay/${tid}/0?off=0`,
    a.token,
    segment.length,
    segment.subarray(0, RS + 100),
  );
  return { conn, download };
}

test('SIGTERM while devices are connected and an upload and a relay run ends the program cleanly', async (t) => {
  const host = await startHost({ args: ['-accept-all'] });
  t.after(() => host.dispose());
  const window = await openHostWindow(host);
  t.after(() => window.conn.close());
  const phone = await onlineDevice(t, host, { id: 'stop-phone', name: 'Phone' });
  const laptop = await onlineDevice(t, host, { id: 'stop-laptop', name: 'Laptop' });

  const upTid = 'stopupload000001';
  const upload = await startUpload(host, phone, upTid);
  t.after(() => upload.destroy());
  const relay = await startRelay(host, phone, laptop, 'stoprelay0000001');
  t.after(() => relay.conn.destroy());

  const code = await host.stop('SIGTERM');
  assert.equal(sanitizerReport(host.stderr()), null);
  assert.equal(code, 0, `exit status ${JSON.stringify(host.exitStatus())}\n${host.stderr()}`);

  // Every connection ended with the program, none was left hanging.
  for (const device of [phone, laptop]) await device.conn.closed;
  assert.ok(await upload.waitClosed(5000), 'the upload connection is closed');
  assert.ok(await relay.conn.waitClosed(5000), 'the relay sender connection is closed');
  const download = await relay.download;
  assert.ok(
    download instanceof Error || download.status !== 200 || download.body.length < 2 * RS,
    'the relay download did not complete',
  );

  // Every whole record that arrived before the stop is in the settings it saved.
  const settings = JSON.parse(await fsp.readFile(path.join(host.dataDir, 'tavrin-host.json'), 'utf8'));
  assert.deepEqual(settings.offers?.[upTid]?.recv?.['0']?.ranges, [[0, ARRIVED * R]]);
});
