// A declined or cancelled offer stays ended: a later accept reaches no one and opens
// nothing, downloads are refused, and an upload under way stops at its next record and
// leaves no file behind.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { ownHost, api, RawConnection, tempDir, removeDir, waitFor } from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { onlineDevice } from './lib/device.mjs';
import { Sender, R, SEALED, partFilesIn } from './lib/sender.mjs';

let tidCount = 0;
const newTid = () => `eo${process.pid.toString(16)}${(++tidCount).toString(16).padStart(4, '0')}`;

const files = tempDir('tavrin-outbox-');
after(async () => removeDir(await files));

async function hostWindow(t, host) {
  const win = await openHostWindow(host);
  t.after(() => win.conn.close());
  await win.conn.next('hello');
  return win;
}

// Messages on one connection are handled in order: once a marker sent after something
// has come through to `toConn`, whatever that something caused would have arrived first.
async function syncThrough(fromConn, to, toConn) {
  const marker = `sync-${crypto.randomBytes(4).toString('hex')}`;
  await fromConn.send({ type: 'to', to, data: { kind: 'signal', tid: marker } });
  await toConn.next((m) => m.type === 'msg' && m.data?.tid === marker);
}

const isKind = (kind, tid) => (m) => m.type === 'msg' && m.data?.kind === kind && m.data?.tid === tid;
const isAccept = (tid) => isKind('accept', tid);

describe('ended offers', () => {
  const endings = [
    {
      how: 'declined by the device',
      end: ({ device, tid }) => device.conn.send({ type: 'to', to: device.hostId, data: { kind: 'decline', tid } }),
      heard: ({ win, tid }) => win.conn.next(isKind('decline', tid)),
    },
    {
      how: 'cancelled by the host window',
      end: ({ win, device, tid }) => win.conn.send({ type: 'to', to: device.id, data: { kind: 'cancel', tid } }),
      heard: ({ device, tid }) => device.conn.next(isKind('cancel', tid)),
    },
  ];
  for (const ending of endings) {
    test(`files this PC offered, ${ending.how}, cannot be accepted and downloaded after all`, async (t) => {
      const host = await ownHost(t);
      const win = await hostWindow(t, host);
      const device = await onlineDevice(t, host, { name: 'Phone', caps: ['e2e'] });
      const local = path.join(await files, `ended-${tidCount}.txt`);
      await fsp.writeFile(local, 'not for later');
      const sent = await api(host.port, '/api/outbox', {
        method: 'POST',
        headers: { 'X-KX-Token': win.join.token },
        body: { to: device.id, paths: [local] },
      });
      assert.equal(sent.status, 200, sent.text);
      const { tid } = sent.json;
      await device.conn.next(isKind('offer', tid));

      await ending.end({ win, device, tid });
      await ending.heard({ win, device, tid });
      await device.conn.send({ type: 'to', to: device.hostId, data: { kind: 'accept', tid } });
      await syncThrough(device.conn, device.hostId, win.conn);
      assert.equal(win.conn.filter(isAccept(tid)).length, 0, 'the host window hears of no accept');

      const dl = await api(host.port, `/api/dl/${tid}/0`, { headers: { 'X-KX-Token': device.token } });
      assert.deepEqual([dl.status, dl.json], [403, { error: 'not allowed' }]);
    });
  }

  test('an offer to this PC cancelled by its sender cannot be accepted again by the host window', async (t) => {
    const host = await ownHost(t);
    const win = await hostWindow(t, host);
    const phone = await Sender.join(t, host);
    const tid = newTid();
    await phone.sendOffer(tid, [{ name: 'late.txt', size: 10 }]);
    await win.conn.next(isKind('offer', tid));
    await win.conn.send({ type: 'to', to: phone.device.id, data: { kind: 'accept', tid } });
    await phone.device.conn.next(isAccept(tid));
    await phone.cancel(tid);
    await win.conn.next(isKind('cancel', tid));

    await win.conn.send({ type: 'to', to: phone.device.id, data: { kind: 'accept', tid } });
    await syncThrough(win.conn, phone.device.id, phone.device.conn);
    assert.equal(phone.device.conn.filter(isAccept(tid)).length, 1, 'only the first accept reached the sender');
    const key = await phone.fileKey(tid);
    const res = await phone.put(tid, 0, 0, await phone.seal(key, 0, Buffer.alloc(10), 0, 10));
    assert.deepEqual([res.status, res.json], [403, { error: 'not accepted' }]);
    assert.equal((await phone.status(tid, 0)).json.state, 'cancelled');
  });

  const midway = [
    { how: 'the sender cancels', end: ({ phone, tid }) => phone.cancel(tid), state: 'cancelled' },
    {
      how: 'the host window declines',
      end: ({ win, phone, tid }) => win.conn.send({ type: 'to', to: phone.device.id, data: { kind: 'decline', tid } }),
      state: 'declined',
    },
  ];
  for (const stop of midway) {
    test(`an upload under way when ${stop.how} stops at its next record and leaves no file`, async (t) => {
      const host = await ownHost(t, { args: ['-accept-all'] });
      const win = await hostWindow(t, host);
      const phone = await Sender.join(t, host);
      const data = crypto.randomBytes(10 * R);
      const tid = newTid();
      const key = await phone.offer(tid, [{ name: 'stopped.bin', size: data.length }]);
      const sealed = await phone.seal(key, 0, data, 0, data.length);

      const raw = await RawConnection.open(host.port);
      t.after(() => raw.destroy());
      await raw.write(
        `PUT /api/up/${tid}/0?off=0 HTTP/1.1\r\nHost: x\r\nX-KX-Token: ${phone.device.token}\r\n` +
          `Content-Length: ${sealed.length}\r\n\r\n`,
      );
      // More than one piece of the body as the host reads it (256 KiB).
      await raw.write(sealed.subarray(0, 5 * SEALED));
      const counted = async () => (await phone.status(tid, 0)).json.ranges[0]?.[1] ?? 0;
      await waitFor(async () => (await counted()) >= 3 * R, 5000, { what: 'the first records counted' });

      await stop.end({ win, phone, tid });
      await waitFor(async () => (await phone.status(tid, 0)).json.state === stop.state, 5000, {
        what: `the offer ${stop.state}`,
      });
      await raw.write(sealed.subarray(5 * SEALED));
      const reply = await raw.readResponse();
      assert.deepEqual([reply.status, reply.json], [403, { error: 'not accepted' }]);

      const status = (await phone.status(tid, 0)).json;
      assert.deepEqual([status.done, status.ranges], [false, []]);
      await waitFor(async () => (await partFilesIn(host.dir)).length === 0, 5000, { what: 'the part file removed' });
      assert.deepEqual(await fsp.readdir(host.dir), [], 'no final file');
    });
  }
});
