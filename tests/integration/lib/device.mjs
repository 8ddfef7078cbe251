// A browser device for integration tests, with the dashboard's own crypto module
// (www/kxcrypto.js, run in Node with the built noble bundle), so every sealed text a test
// sends or opens proves that the host and the browser agree byte for byte.
//
//   const phone = new Device({ id: 'phone-1', name: 'Phone' });
//   await phone.join(host);                      // POST /api/join with its public key
//   const conn = await phone.connect(host);      // /ws with its token
//   const enc = await phone.seal(phone.hostId, phone.hostPub, 'hi');
//
// Needs KX_WWW_DIST (the built dashboard folder, for noble.js); KX_ROOT defaults to the
// repository this file lives in.
import { createRequire } from 'node:module';
import path from 'node:path';
import { api } from './http.mjs';
import { waitFor } from './util.mjs';
import { connect, mustJoin } from './ws.mjs';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../../..');

let baseModule;
function kxcrypto() {
  if (baseModule) return baseModule;
  const dist = process.env.KX_WWW_DIST;
  if (!dist) throw new Error('KX_WWW_DIST must name the built dashboard folder (it holds noble.js)');
  globalThis.KXNoble ??= require(path.join(dist, 'noble.js'));
  baseModule = require(path.join(root, 'www/kxcrypto.js'));
  return baseModule;
}

// The browser's local storage, in memory: each identity gets its own.
function memoryStorage() {
  const m = new Map();
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)) };
}

/** A fresh browser identity (its own P-256 key pair), as a new dashboard page has. */
export function newIdentity() {
  const kx = kxcrypto().create({ storage: memoryStorage(), search: '' });
  if (!kx.ok) throw new Error('kxcrypto could not make an identity in Node');
  return kx;
}

/**
 * Seals text from `from` to `to` under the text key of that direction; the peer's public
 * key is the other end's. Returns {n, c}.
 */
export async function sealText(kx, peerPub, from, to, text) {
  return kx.sealText(await kx.textKey(peerPub, from, to), text);
}

/** Opens {n, c} sealed by `from` for `to`; throws when it does not open. */
export async function openText(kx, peerPub, from, to, enc) {
  return kx.openText(await kx.textKey(peerPub, from, to), enc);
}

export class Device {
  /**
   * id, name, kind, caps: what the page sends when it joins (undefined keys are left out).
   * withKey false: join without a public key (an old page).
   */
  constructor({ id, name, kind, caps, withKey = true } = {}) {
    this.kx = newIdentity();
    this.id = id;
    this.name = name;
    this.kind = kind;
    this.caps = caps;
    this.pub = withKey ? this.kx.myPub() : undefined;
    this.token = null;
    this.reply = null;
  }

  /** Joins (extra keys go into the join body) and keeps the token and the host's keys. */
  async join(host, extra = {}) {
    this.reply = await mustJoin(host, {
      id: this.id,
      name: this.name,
      kind: this.kind,
      pub: this.pub,
      caps: this.caps,
      ...extra,
    });
    this.token = this.reply.token;
    this.id = this.reply.you.id;
    return this.reply;
  }

  get hostId() {
    return this.reply.host.id;
  }
  get hostPub() {
    return this.reply.host.pub;
  }

  /** Opens one more WebSocket connection with this device's token. */
  connect(host, options) {
    if (!this.token) throw new Error('join before connecting');
    return connect(host, this.token, options);
  }

  /** Seals text from this device to `to`, whose public key is `toPub`. */
  seal(to, toPub, text) {
    return sealText(this.kx, toPub, this.id, to, text);
  }

  /** Opens text that `from` (public key `fromPub`) sealed for this device. */
  open(from, fromPub, enc) {
    return openText(this.kx, fromPub, from, this.id, enc);
  }
}

// A device that has joined and holds one open connection (closed when the test ends), its
// hello already taken.
export async function onlineDevice(t, host, fields) {
  const device = new Device(fields);
  await device.join(host);
  device.conn = await device.connect(host);
  t.after(() => device.conn.close());
  await device.conn.next('hello');
  return device;
}

// Accepts the host's `offer` (a "msg" whose data is the offer) over the device's socket,
// downloads file `index` of it and opens it: resolves to the plain bytes. The accept
// travels over the socket, and until the host has taken it the download is refused: the
// download is tried again meanwhile, as the dashboard does.
export async function acceptAndDownload(host, device, offer, index = 0) {
  const tid = offer.data.tid;
  await device.conn.send({ type: 'to', to: device.hostId, data: { kind: 'accept', tid } });
  const res = await waitFor(
    async () => {
      const r = await api(host.port, `/api/dl/${tid}/${index}`, { headers: { 'X-KX-Token': device.token } });
      return r.status === 200 && r;
    },
    5000,
    { what: 'the download of the accepted offer' },
  );
  const key = await device.kx.fileKey(device.hostPub, tid, device.hostId, device.id);
  const parts = [];
  const size = offer.data.files[index].size;
  const dec = new device.kx.Decoder(key, index, size, 0, (_o, plain) => parts.push(Buffer.from(plain)));
  await dec.push(res.body);
  if (!dec.done) throw new Error(`file ${index} of ${tid} did not open whole`);
  return Buffer.concat(parts);
}
