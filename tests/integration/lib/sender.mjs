// A browser that sends files to the host, doing what the dashboard does: it joins with its
// own key pair, offers files to the host, seals each file with the dashboard's kxcrypto.js
// under the file key of that transfer and direction, and PUTs record-aligned chunks to
// /api/up/<tid>/<i>?off=<plain offset>.
//
//   const phone = await Sender.join(t, host);             // a new phone, connected
//   const key = await phone.offer(tid, [{ name, size }]); // waits for the accept
//   await phone.upload(tid, 0, key, data);
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import { api } from './http.mjs';
import { Device } from './device.mjs';

export const R = 65536; // plain bytes per record
export const SEALED = R + 16; // sealed bytes per whole record
export const MiB = 1024 * 1024;

let deviceCount = 0;

// The part files under a folder, relative to it (their names carry the tag of the receive
// they belong to).
export async function partFilesIn(dir) {
  return (await fsp.readdir(dir, { recursive: true })).filter((n) => n.endsWith('.kxpart'));
}

export class Sender {
  constructor(host, device) {
    this.host = host;
    this.device = device;
  }

  // Joins as a new phone (its own id and key pair) unless `fields` and `identity` say who.
  static async join(t, host, fields = {}, identity) {
    const id = `up-phone-${process.pid.toString(16)}-${(++deviceCount).toString().padStart(4, '0')}`;
    const device = new Device({ id, name: 'Phone', kind: 'phone', ...fields });
    if (identity) Object.assign(device, { kx: identity, pub: identity.myPub() });
    await device.join(host);
    device.conn = await device.connect(host);
    t.after(() => device.conn.close());
    await device.conn.next('hello');
    return new Sender(host, device);
  }

  // Offers `files` ({name, size, rel?, bundle?}) without waiting for an answer.
  sendOffer(tid, files) {
    return this.device.conn.send({
      type: 'to',
      to: this.device.hostId,
      data: { kind: 'offer', tid, files, mode: 'host' },
    });
  }

  // The file key of transfer `tid` from this device to the host.
  fileKey(tid) {
    return this.device.kx.fileKey(this.device.hostPub, tid, this.device.id, this.device.hostId);
  }

  // Offers `files` and waits for the accept (automatic with -accept-all, or a host window's).
  async offer(tid, files) {
    await this.sendOffer(tid, files);
    await this.device.conn.next((m) => m.type === 'msg' && m.data?.kind === 'accept' && m.data?.tid === tid);
    return this.fileKey(tid);
  }

  // Ends the transfer from the sender's side.
  cancel(tid) {
    return this.device.conn.send({ type: 'to', to: this.device.hostId, data: { kind: 'cancel', tid } });
  }

  // The sealed records of plain [off, end) of file `fi` whose whole content is `data`.
  async seal(key, fi, data, off, end) {
    const size = data.size ?? data.length;
    return Buffer.concat(await this.device.kx.sealSlice(key, fi, data, off, end, size));
  }

  put(tid, fi, off, body) {
    return api(this.host.port, `/api/up/${tid}/${fi}?off=${off}`, {
      method: 'PUT',
      headers: { 'X-KX-Token': this.device.token },
      body,
    });
  }

  status(tid, fi) {
    return api(this.host.port, `/api/up/${tid}/${fi}`, { headers: { 'X-KX-Token': this.device.token } });
  }

  // Uploads plain [from, to) of `data` (to: the end of the file unless given) in chunks of
  // `chunk` bytes, `parallel` at a time.
  async upload(tid, fi, key, data, { chunk = 8 * MiB, from = 0, to, parallel = 4, reverse = false } = {}) {
    const size = data.size ?? data.length;
    const end = to ?? size;
    const offsets = [];
    for (let off = from; off < end; off += chunk) offsets.push(off);
    if (size === 0) offsets.push(0);
    if (reverse) offsets.reverse();
    const replies = [];
    for (let i = 0; i < offsets.length; i += parallel) {
      replies.push(
        ...(await Promise.all(
          offsets.slice(i, i + parallel).map(async (off) => {
            const res = await this.put(tid, fi, off, await this.seal(key, fi, data, off, Math.min(end, off + chunk)));
            assert.equal(res.status, 200, `PUT at ${off}: ${res.text}`);
            return res.json;
          }),
        )),
      );
    }
    return replies;
  }
}
