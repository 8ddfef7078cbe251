// Signalling over loopback: offers to the host and between browsers, accepts and declines,
// texts sealed by the dashboard's own crypto module and opened by the host (and the other
// way round), the host window's trust list and settings, and the HTTP offer, text and
// clip endpoints.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, sharedHostFor, api, waitFor } from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { Device, onlineDevice } from './lib/device.mjs';

const NO_KEY = 'That device has no encryption key (old version?). Text not sent.';
const BAD_KEY = 'That device has a bad encryption key. Text not sent.';
const NOT_OPENED = 'The host could not decrypt that text';
// Fits the public-key pattern and decodes to 65 bytes starting with 0x04, but (0, 0) is
// not a point of the curve.
const OFF_CURVE_KEY = `B${'A'.repeat(86)}=`;

const sharedHost = sharedHostFor();

async function freshHost(t, options) {
  const host = await startHost(options);
  t.after(() => host.dispose());
  return host;
}

// The host's window, joined and connected; its hello and first settings are taken.
async function hostWindow(t, host) {
  const win = await openHostWindow(host);
  t.after(() => win.conn.close());
  await win.conn.next('hello');
  win.config = await win.conn.next('config');
  win.hostId = win.join.you.id;
  return win;
}

// Everything a device sent before this has been handled: messages on one connection are
// handled in order, and a rename answers with a peer list.
let syncCount = 0;
async function settled(device) {
  const name = `sync ${++syncCount}`;
  await device.conn.send({ type: 'name', name });
  await device.conn.next((m) => m.type === 'peers' && m.peers.some((p) => p.id === device.id && p.name === name));
}

const offerTo = (to, tid, files = [{ name: 'a.txt', size: 5 }], extra = {}) => ({
  type: 'to',
  to,
  data: { kind: 'offer', tid, files, mode: 'host', ...extra },
});
const isMsg = (kind, tid) => (m) =>
  m.type === 'msg' && m.data?.kind === kind && (tid === undefined || m.data.tid === tid);
const isError = (m) => m.type === 'error';

const withToken = (device) => ({ 'X-KX-Token': device.token });
const post = (host, device, apiPath, body) =>
  api(host.port, apiPath, { method: 'POST', headers: withToken(device), body });
const offerState = (host, device, tid) => api(host.port, `/api/offer/${tid}`, { headers: withToken(device) });

async function readSettings(host) {
  return JSON.parse(await fsp.readFile(path.join(host.dataDir, 'tavrin-host.json'), 'utf8'));
}

// The settings file once `check` holds for it: the host saves at once, but its settings
// writer does the writing in the background.
function savedSettings(host, check, what) {
  return waitFor(
    async () => {
      const stored = await readSettings(host);
      return check(stored) && stored;
    },
    5000,
    { what },
  );
}

describe('offers', () => {
  test('an offer from a trusted browser to the host is accepted at once', async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    await win.conn.send({ type: 'trust', id: 'sig-trusted', on: true });
    const config = await win.conn.next('config');
    assert.deepEqual(config.trusted, ['sig-trusted']);

    const phone = await onlineDevice(t, host, { id: 'sig-trusted', name: 'Phone', kind: 'phone' });
    await phone.conn.send(offerTo(win.hostId, 'auto-0001'));
    const accept = await phone.conn.next(isMsg('accept', 'auto-0001'));
    assert.deepEqual(accept, { type: 'msg', from: win.hostId, data: { kind: 'accept', tid: 'auto-0001', auto: true } });

    const offer = await win.conn.next(isMsg('offer', 'auto-0001'));
    assert.equal(offer.from, 'sig-trusted');
    assert.equal(offer.fromName, 'Phone');
    assert.equal(offer.fromKind, 'phone');
    assert.equal(offer.data.auto, true);
    assert.equal(offer.data.mode, 'host');
    assert.deepEqual(offer.data.files, [{ name: 'a.txt', size: 5, rel: 'a.txt' }]);

    const stored = (await savedSettings(host, (s) => s.offers?.['auto-0001'], 'the offer in the settings file')).offers[
      'auto-0001'
    ];
    assert.equal(stored?.state, 'accepted', 'the accepted offer is kept in the settings to resume later');
    const state = await offerState(host, phone, 'auto-0001');
    assert.deepEqual([state.status, state.json], [200, { state: 'accepted' }]);
  });

  test('the host cleans the file list of an offer', async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    const phone = await onlineDevice(t, host, { id: 'sig-files' });
    const cases = [
      { in: { name: 'plain.txt', size: 12 }, out: { name: 'plain.txt', size: 12, rel: 'plain.txt' } },
      {
        in: { name: 'in/dir.txt', rel: 'dir/in/dir.txt', size: '34' },
        out: { name: 'in/dir.txt', size: 34, rel: 'dir/in/dir.txt' },
      },
      { in: { size: -5 }, out: { name: 'file', size: 0, rel: '' } },
      { in: { name: 'frac', size: 1.7 }, out: { name: 'frac', size: 1, rel: 'frac' } },
      { in: { name: 'text size', size: 'abc' }, out: { name: 'text size', size: 0, rel: 'text size' } },
      { in: 'not an object', out: { name: 'file', size: 0, rel: '' } },
      { in: 7, out: { name: 'file', size: 0, rel: '' } },
      {
        in: { name: 'n'.repeat(300), rel: 'r'.repeat(1100) },
        out: { name: 'n'.repeat(255), size: 0, rel: 'r'.repeat(1024) },
      },
    ];
    await phone.conn.send(
      offerTo(
        win.hostId,
        'files-0001',
        cases.map((c) => c.in),
      ),
    );
    const offer = await win.conn.next(isMsg('offer', 'files-0001'));
    assert.equal(offer.data.files.length, cases.length);
    for (const [i, c] of cases.entries())
      assert.deepEqual(offer.data.files[i], c.out, `file ${i}: ${JSON.stringify(c.in).slice(0, 60)}`);
    assert.ok(!offer.data.auto, 'an untrusted offer waits for the user');

    await phone.conn.send(offerTo(win.hostId, 'files-0002', { name: 'x' }));
    const empty = await win.conn.next(isMsg('offer', 'files-0002'));
    assert.deepEqual(empty.data.files, [], 'files that are not a list give an empty list');
  });

  test('an offer with 100,001 files is recorded with 100,000', { timeout: 60000 }, async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    const phone = await onlineDevice(t, host, { id: 'sig-many' });
    const files = Array.from({ length: 100_001 }, (_, i) => ({ name: `f${i}`, size: 1 }));
    await phone.conn.send(offerTo(win.hostId, 'many-0001', files));
    const offer = await win.conn.next(isMsg('offer', 'many-0001'), 30000);
    assert.equal(offer.data.files.length, 100_000);
    assert.deepEqual(offer.data.files.at(-1), { name: 'f99999', size: 1, rel: 'f99999' });
  });

  test('an offer to the host without a host window reaches the first window that connects', async (t) => {
    const host = await freshHost(t);
    const phone = await onlineDevice(t, host, { id: 'sig-waiting', name: 'Waiting' });
    await phone.conn.send(offerTo(phone.hostId, 'wait-0001'));
    await settled(phone);
    const state = await offerState(host, phone, 'wait-0001');
    assert.deepEqual([state.status, state.json], [200, { state: 'pending' }]);
    assert.equal(phone.conn.filter(isMsg('accept')).length, 0, 'nobody accepted it');

    const win = await hostWindow(t, host);
    const offer = await win.conn.next(isMsg('offer', 'wait-0001'));
    assert.equal(offer.from, 'sig-waiting');
    assert.equal(offer.fromName, 'Waiting');
    assert.ok(!offer.data.auto);
  });

  test('an offer to a browser that is not connected is declined as offline and stays pending', async (t) => {
    const host = await sharedHost();
    const sender = await onlineDevice(t, host, { id: 'sig-offline-sender' });
    const absent = new Device({ id: 'sig-offline-absent' });
    await absent.join(host); // joined, never connected
    for (const [target, tid] of [
      ['sig-offline-absent', 'off-0001'],
      ['sig-never-joined', 'off-0002'],
    ]) {
      await sender.conn.send(offerTo(target, tid, [{ name: 'b.bin', size: 9 }], { mode: 'p2p' }));
      const decline = await sender.conn.next(isMsg('decline', tid));
      assert.deepEqual(decline, { type: 'msg', from: target, data: { kind: 'decline', tid, reason: 'offline' } });
      const state = await offerState(host, sender, tid);
      assert.deepEqual([state.status, state.json], [200, { state: 'pending' }], tid);
    }
    // Any envelope with a transfer id is declined the same way; one without is dropped.
    await sender.conn.send({ type: 'to', to: 'sig-never-joined', data: { kind: 'signal', tid: 'off-0003', sdp: 'x' } });
    await sender.conn.next(isMsg('decline', 'off-0003'));
    await sender.conn.send({ type: 'to', to: 'sig-never-joined', data: { kind: 'signal', sdp: 'x' } });
    await settled(sender);
    assert.equal(sender.conn.filter(isMsg('decline')).length, 3, JSON.stringify(sender.conn.filter(isMsg('decline'))));
  });

  test("between browsers: offers are forwarded, the receiver's accept reaches the sender", async (t) => {
    const host = await sharedHost();
    const a = await onlineDevice(t, host, { id: 'sig-pair-a', name: 'A', kind: 'laptop' });
    const b = await onlineDevice(t, host, { id: 'sig-pair-b', name: 'B' });
    await a.conn.send(offerTo('sig-pair-b', 'pair-0001', [{ name: 'p.jpg', size: 100 }], { mode: 'p2p', rtc: true }));
    const offer = await b.conn.next(isMsg('offer', 'pair-0001'));
    assert.equal(offer.from, 'sig-pair-a');
    assert.equal(offer.fromName, 'A');
    assert.equal(offer.fromKind, 'laptop');
    assert.equal(offer.data.rtc, true);
    assert.deepEqual(offer.data.files, [{ name: 'p.jpg', size: 100, rel: 'p.jpg' }]);

    // A stranger's accept changes nothing and is forwarded like any envelope.
    const c = await onlineDevice(t, host, { id: 'sig-pair-c' });
    await c.conn.send({ type: 'to', to: 'sig-pair-a', data: { kind: 'accept', tid: 'pair-0001' } });
    const foreign = await a.conn.next(isMsg('accept', 'pair-0001'));
    assert.equal(foreign.from, 'sig-pair-c');
    let state = await offerState(host, a, 'pair-0001');
    assert.deepEqual(state.json, { state: 'pending' });

    await b.conn.send({ type: 'to', to: 'sig-pair-a', data: { kind: 'accept', tid: 'pair-0001', via: 'relay' } });
    const accept = await a.conn.next(isMsg('accept', 'pair-0001'));
    assert.equal(accept.from, 'sig-pair-b');
    assert.equal(accept.data.via, 'relay');
    assert.equal(accept.data.auto, false);
    state = await offerState(host, a, 'pair-0001');
    assert.deepEqual(state.json, { state: 'accepted' });
  });

  test('an accept with an unknown transfer id is forwarded unchanged', async (t) => {
    const host = await sharedHost();
    const a = await onlineDevice(t, host, { id: 'sig-fwd-a', name: 'Fwd A', kind: 'tablet' });
    const b = await onlineDevice(t, host, { id: 'sig-fwd-b' });
    await a.conn.send({
      type: 'to',
      to: 'sig-fwd-b',
      data: { kind: 'accept', tid: 'never-offered', via: 'rtc', extra: [1, 'two'] },
    });
    const got = await b.conn.next(isMsg('accept', 'never-offered'));
    assert.deepEqual(got, {
      type: 'msg',
      from: 'sig-fwd-a',
      fromName: 'Fwd A',
      fromKind: 'tablet',
      data: { kind: 'accept', tid: 'never-offered', via: 'rtc', extra: [1, 'two'], to: 'sig-fwd-b' },
    });
  });
});

describe('HTTP offers', () => {
  test('POST /api/offer waits for the host window; only the sender can read its state', async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    const app = new Device({ id: 'http-offer-app', name: 'Other App', kind: 'android' });
    await app.join(host, { caps: ['e2e'] });
    const other = new Device({ id: 'http-offer-other' });
    await other.join(host);

    const files = [{ name: 'x.bin', size: 10 }];
    const res = await post(host, app, '/api/offer', { tid: 'http-0001', files });
    assert.deepEqual([res.status, res.json], [200, { ok: true, state: 'pending' }], res.text);
    const offer = await win.conn.next(isMsg('offer', 'http-0001'));
    assert.equal(offer.from, 'http-offer-app');
    assert.equal(offer.data.mode, 'app');
    assert.deepEqual(offer.data.files, [{ name: 'x.bin', size: 10, rel: 'x.bin' }]);

    const cases = [
      { name: 'the sender', device: app, tid: 'http-0001', want: [200, { state: 'pending' }] },
      { name: 'another device', device: other, tid: 'http-0001', want: [404, { state: 'unknown' }] },
      { name: 'an unknown offer', device: app, tid: 'http-9999', want: [404, { state: 'unknown' }] },
    ];
    for (const c of cases) {
      const state = await offerState(host, c.device, c.tid);
      assert.deepEqual([state.status, state.json], c.want, `${c.name}: ${state.text}`);
    }

    // The host window's accept is what the pushing app sees when it polls.
    await win.conn.send({ type: 'to', to: app.id, data: { kind: 'accept', tid: 'http-0001' } });
    await waitFor(async () => (await offerState(host, app, 'http-0001')).json?.state === 'accepted', 5000, {
      what: 'the offer to be accepted',
    });

    // Without a transfer id the host picks one; a trusted sender is accepted at once.
    await win.conn.send({ type: 'trust', id: 'http-offer-app', on: true });
    await win.conn.next('config');
    const trusted = await post(host, app, '/api/offer', { files });
    assert.deepEqual([trusted.status, trusted.json], [200, { ok: true, state: 'accepted' }], trusted.text);
    const auto = await win.conn.next((m) => isMsg('offer')(m) && m.data.tid !== 'http-0001');
    assert.match(auto.data.tid, /^[0-9a-f]{16}$/);
    assert.equal(auto.data.auto, true);
  });
});

describe('texts', () => {
  test('a sealed text from a browser reaches the host window as plain text', async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    const phone = await onlineDevice(t, host, { id: 'txt-phone', name: 'Txt Phone', kind: 'phone' });
    const text = 'hello host, ünïcödé 😀\nsecond line';
    const enc = await phone.seal(phone.hostId, phone.hostPub, text);
    await phone.conn.send({ type: 'to', to: phone.hostId, data: { kind: 'text', enc } });
    const got = await win.conn.next(isMsg('text'));
    assert.deepEqual(got, {
      type: 'msg',
      from: 'txt-phone',
      fromName: 'Txt Phone',
      fromKind: 'phone',
      data: { kind: 'text', text, e2e: true },
    });
  });

  test('a text that does not open gets an error back; the host window sees nothing', async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    const phone = await onlineDevice(t, host, { id: 'txt-bad' });
    const good = await phone.seal(phone.hostId, phone.hostPub, 'secret');
    const flipped = Buffer.from(good.c, 'base64');
    flipped[0] ^= 1;
    const cases = [
      { name: 'sealed for another receiver', enc: await phone.seal('txt-other', phone.hostPub, 'x') },
      { name: 'damaged ciphertext', enc: { n: good.n, c: flipped.toString('base64') } },
      { name: 'short nonce', enc: { n: Buffer.alloc(8).toString('base64'), c: good.c } },
      { name: 'no enc', enc: undefined },
      { name: 'enc is a string', enc: 'sealed?' },
      { name: 'plain text only', enc: undefined, text: 'not sealed' },
    ];
    for (const c of cases) {
      await phone.conn.send({ type: 'to', to: phone.hostId, data: { kind: 'text', enc: c.enc, text: c.text } });
      const err = await phone.conn.next(isError);
      assert.deepEqual(err, { type: 'error', message: NOT_OPENED }, c.name);
    }
    await settled(phone);
    assert.equal(win.conn.filter(isMsg('text')).length, 0, 'nothing unopened reaches the host window');

    const keyless = await onlineDevice(t, host, { id: 'txt-keyless', withKey: false });
    await keyless.conn.send({ type: 'to', to: keyless.hostId, data: { kind: 'text', enc: good } });
    assert.deepEqual(await keyless.conn.next(isError), { type: 'error', message: NOT_OPENED }, 'sender without a key');
  });

  test('a text from the host window reaches the browser sealed and opens with its key', async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    const phone = await onlineDevice(t, host, { id: 'txt-to-phone' });
    const text = 'from the PC: ½ € 😀';
    await win.conn.send({ type: 'to', to: 'txt-to-phone', data: { kind: 'text', text } });
    const got = await phone.conn.next(isMsg('text'));
    assert.equal(got.from, win.hostId);
    assert.ok(!('text' in got.data), `no plain text on the wire: ${JSON.stringify(got.data)}`);
    assert.equal(await phone.open(win.hostId, phone.hostPub, got.data.enc), text);
  });

  test('a text from the host window to a device without a usable key is refused', async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    const keyless = await onlineDevice(t, host, { id: 'txt-no-key', withKey: false });
    const offCurve = new Device({ id: 'txt-off-curve' });
    offCurve.pub = OFF_CURVE_KEY;
    await offCurve.join(host);
    const cases = [
      { to: 'txt-no-key', message: NO_KEY },
      { to: 'txt-nobody', message: NO_KEY },
      { to: 'txt-off-curve', message: BAD_KEY },
    ];
    for (const c of cases) {
      await win.conn.send({ type: 'to', to: c.to, data: { kind: 'text', text: 'hi' } });
      assert.deepEqual(await win.conn.next(isError), { type: 'error', message: c.message }, c.to);
    }
    await settled(keyless);
    assert.equal(keyless.conn.filter(isMsg('text')).length, 0, 'nothing reached the device');
  });

  test('POST /api/text opens sealed texts and refuses the rest', async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    const phone = new Device({ id: 'http-text', name: 'Http Text' });
    await phone.join(host);
    const keyless = new Device({ id: 'http-text-keyless', withKey: false });
    await keyless.join(host);

    const long = 'é'.repeat(100_005);
    const sealed = await phone.seal(phone.hostId, phone.hostPub, 'over http');
    const sealedLong = await phone.seal(phone.hostId, phone.hostPub, long);
    const wrong = await phone.seal('someone-else', phone.hostPub, 'x');
    const unsealed = [400, { error: 'text must be end-to-end encrypted' }];
    const cases = [
      { name: 'sealed', device: phone, body: { enc: sealed }, want: [200, { ok: true }] },
      { name: 'plain text', device: phone, body: { text: 'plain' }, want: unsealed },
      { name: 'enc not an object', device: phone, body: { enc: 'x' }, want: unsealed },
      { name: 'sender without a key', device: keyless, body: { enc: sealed }, want: unsealed },
      { name: 'wrong key', device: phone, body: { enc: wrong }, want: [400, { error: 'decrypt' }] },
      { name: 'long', device: phone, body: { enc: sealedLong }, want: [200, { ok: true }] },
    ];
    for (const c of cases) {
      const res = await post(host, c.device, '/api/text', c.body);
      assert.deepEqual([res.status, res.json], c.want, `${c.name}: ${res.text}`);
    }
    const first = await win.conn.next(isMsg('text'));
    assert.deepEqual(first, {
      type: 'msg',
      from: 'http-text',
      fromName: 'Http Text',
      fromKind: 'browser',
      data: { kind: 'text', text: 'over http', e2e: true },
    });
    const second = await win.conn.next(isMsg('text'));
    assert.equal(second.data.text, long.slice(0, 100_000), 'texts over HTTP are cut to 100,000 units');
    assert.equal(win.conn.filter(isMsg('text')).length, 2);
  });

  test('POST /api/clip takes sealed clips only', async (t) => {
    const host = await freshHost(t);
    const phone = new Device({ id: 'http-clip' });
    await phone.join(host);
    const sealed = await post(host, phone, '/api/clip', {
      enc: await phone.seal(phone.hostId, phone.hostPub, 'clip me'),
    });
    assert.equal(sealed.status, 200, sealed.text);
    assert.equal(sealed.json.ok, true);
    assert.equal(typeof sealed.json.applied, 'boolean');
    const unsealed = await post(host, phone, '/api/clip', { text: 'plain' });
    assert.deepEqual([unsealed.status, unsealed.json], [400, { error: 'clips must be end-to-end encrypted' }]);
    const wrong = await post(host, phone, '/api/clip', { enc: await phone.seal('someone-else', phone.hostPub, 'x') });
    assert.deepEqual([wrong.status, wrong.json], [400, { error: 'decrypt' }]);
  });
});

describe("the host window's settings", () => {
  test('"trust" keeps one copy of each id, at the end, and is saved', async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    const steps = [
      [{ id: 'a', on: true }, ['a']],
      [{ id: 'b', on: true }, ['a', 'b']],
      [{ id: 'a', on: true }, ['b', 'a']],
      [{ id: 'b', on: false }, ['a']],
      [{ id: 'c', on: 0 }, ['a']],
      [{ on: true }, ['a', 'undefined']],
      [{ id: 'undefined' }, ['a']],
      [{ id: 42, on: 'yes' }, ['a', '42']],
    ];
    for (const [message, want] of steps) {
      await win.conn.send({ type: 'trust', ...message });
      const config = await win.conn.next('config');
      assert.deepEqual(config.trusted, want, JSON.stringify(message));
    }
    const saved = await savedSettings(
      host,
      (s) => JSON.stringify(s.trusted) === '["a","42"]',
      'the last trust list in the settings file',
    );
    assert.deepEqual(saved.trusted, ['a', '42']);
  });

  test('"config" sets the PIN only to four digits or nothing, and the host\'s name', async (t) => {
    const host = await freshHost(t);
    const win = await hostWindow(t, host);
    const originalName = win.config.name;
    const steps = [
      [{ pin: '1234' }, { pin: '1234', name: originalName }],
      [{ pin: '12345' }, { pin: '1234' }],
      [{ pin: '12a4' }, { pin: '1234' }],
      [{ pin: ' 123' }, { pin: '1234' }],
      [{ pin: 5678 }, { pin: '1234' }],
      [{ pin: '٣٤٥٦' }, { pin: '1234' }],
      [{ name: '  Office PC  ' }, { pin: '1234', name: 'Office PC' }],
      [{ name: '   ' }, { name: 'Office PC' }],
      [{ name: 'n'.repeat(50) }, { name: 'n'.repeat(40) }],
      [{ pin: '' }, { pin: '' }],
    ];
    for (const [message, want] of steps) {
      await win.conn.send({ type: 'config', ...message });
      const config = await win.conn.next('config');
      for (const [key, value] of Object.entries(want))
        assert.equal(config[key], value, `${JSON.stringify(message)}: "${key}"`);
    }

    // The PIN really guards joining, and browsers cannot change it or the trust list.
    await win.conn.send({ type: 'config', pin: '2468' });
    assert.equal((await win.conn.next('config')).pin, '2468');
    const refused = await api(host.port, '/api/join', { method: 'POST', body: { id: 'pin-less' } });
    assert.deepEqual([refused.status, refused.json], [403, { error: 'pin' }]);
    const phone = new Device({ id: 'cfg-phone' });
    await phone.join(host, { pin: '2468' });
    phone.conn = await phone.connect(host);
    t.after(() => phone.conn.close());
    await phone.conn.send({ type: 'config', pin: '' });
    await phone.conn.send({ type: 'trust', id: 'cfg-phone', on: true });
    await settled(phone);
    await win.conn.send({ type: 'trust', id: 'probe', on: false });
    const latest = await win.conn.next('config');
    assert.equal(latest.pin, '2468', 'a browser cannot change the PIN');
    assert.deepEqual(latest.trusted, [], 'a browser cannot trust itself');
    assert.equal((await savedSettings(host, (s) => s.pin === '2468', 'the PIN in the settings file')).pin, '2468');
  });
});
