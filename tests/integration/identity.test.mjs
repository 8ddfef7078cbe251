// A device is its id and its key together. Played as an attacker on the same network
// would: an impostor who knows another device's id (every peer list shows it) joins with
// that id and a key of its own, and must get no offer, no download, no trust and no say
// in the key the peer list advertises; the owner keeps working, trust survives a restart
// with its key, an old settings file still loads, and joins that never connect cannot
// grow the device records without bound.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, sharedHostFor, api, waitFor, tempDir, removeDir } from './lib/host.mjs';
import { joinDevice, mustJoin, tryConnect, openHostWindow } from './lib/ws.mjs';
import { Device, onlineDevice } from './lib/device.mjs';

const TAKEN = { error: 'id taken' };
// Device records that never connected are dropped past this many (host/access/identity.hpp).
const MAX_DEVICE_RECORDS = 2048;

const sharedHost = sharedHostFor();
const show = (res) => `${res.status} ${res.text?.slice(0, 300)}`;
const isMsg = (kind, tid) => (m) =>
  m.type === 'msg' && m.data?.kind === kind && (tid === undefined || m.data.tid === tid);
const withToken = (token) => ({ 'X-KX-Token': token });

async function hostWindow(t, host) {
  const win = await openHostWindow(host);
  t.after(() => win.conn.close());
  await win.conn.next('hello');
  await win.conn.next('config');
  return win;
}

// A device that plays the attacker: the victim's id, its own fresh key.
const impostorOf = (victim) => new Device({ id: victim.id, name: 'Not the owner' });
const joinAs = (host, device, extra = {}) =>
  joinDevice(host, { id: device.id, name: device.name, pub: device.pub, ...extra });

async function readSettings(dataDir) {
  return JSON.parse(await fsp.readFile(path.join(dataDir, 'tavrin-host.json'), 'utf8'));
}

// The entry of `id` in the next peer list `watcher` receives after asking for one.
let renames = 0;
async function advertisedKey(watcher, id) {
  const name = `watcher ${++renames}`;
  await watcher.conn.send({ type: 'name', name });
  const peers = await watcher.conn.next(
    (m) => m.type === 'peers' && m.peers.some((p) => p.id === watcher.id && p.name === name),
  );
  return peers.peers.find((p) => p.id === id)?.pub;
}

describe('an impostor with a known id', () => {
  test('is refused, whatever key it brings, and the owner keeps its records and its key', async (t) => {
    const host = await sharedHost();
    const watcher = await onlineDevice(t, host, { id: 'idt-watcher', caps: ['e2e'] });
    const victim = await onlineDevice(t, host, { id: 'idt-victim', name: 'Owner', caps: ['e2e'] });
    assert.equal(await advertisedKey(watcher, victim.id), victim.pub);

    const attempts = [
      ['its own key', { pub: impostorOf(victim).pub }],
      ['another key of its own', { pub: impostorOf(victim).pub }],
      ['no key', { pub: undefined }],
      ['a key that is not one', { pub: 'x'.repeat(88) }],
    ];
    for (const [what, body] of attempts) {
      const res = await joinDevice(host, { id: victim.id, name: 'Not the owner', caps: ['e2e'], ...body });
      assert.equal(res.status, 409, `${what}: ${show(res)}`);
      assert.deepEqual(res.body, TAKEN, what);
    }
    // Nothing of the owner's went: its connection still carries messages, its token opens
    // another, and every peer list still shows its key and name.
    assert.equal(await advertisedKey(watcher, victim.id), victim.pub);
    const second = await tryConnect(host, victim.token);
    assert.equal(second.status, 101, "the owner's token stays valid");
    await second.client.close();
    await watcher.conn.send({
      type: 'to',
      to: victim.id,
      data: { kind: 'offer', tid: 'idt-offer-0001', files: [{ name: 'a.txt', size: 1 }] },
    });
    const offer = await victim.conn.next(isMsg('offer', 'idt-offer-0001'));
    assert.equal(offer.from, watcher.id);

    // The owner joining again with its own key (a reload) still works.
    const again = await joinAs(host, victim);
    assert.equal(again.status, 200, show(again));
    assert.deepEqual(again.body.you, { id: victim.id });
  });

  test('gets no download of what the host sends the owner, and cannot accept it for them', async (t) => {
    const host = await sharedHost();
    const win = await hostWindow(t, host);
    const victim = await onlineDevice(t, host, { id: 'idt-dl-victim', caps: ['e2e'] });
    const files = await tempDir('tavrin-identity-');
    t.after(() => removeDir(files));
    const file = path.join(files, 'payslip.pdf');
    await fsp.writeFile(file, 'salary details');
    const sent = await api(host.port, '/api/outbox', {
      method: 'POST',
      headers: withToken(win.join.token),
      body: { to: victim.id, paths: [file] },
    });
    assert.equal(sent.status, 200, show(sent));
    const { tid } = sent.json;
    await victim.conn.next(isMsg('offer', tid));

    const impostor = impostorOf(victim);
    const refused = await joinAs(host, impostor, { caps: ['e2e'] });
    assert.equal(refused.status, 409, show(refused));
    assert.ok(!refused.body?.token, "no token for the victim's id");

    // Under any other id it is just another device: its accept changes nothing and the
    // file is not its to download.
    const stranger = await onlineDevice(t, host, { name: 'Stranger', caps: ['e2e'] });
    await stranger.conn.send({ type: 'to', to: victim.hostId, data: { kind: 'accept', tid } });
    const early = await api(host.port, `/api/dl/${tid}/0`, { headers: withToken(stranger.token) });
    assert.equal(early.status, 403, show(early));

    await victim.conn.send({ type: 'to', to: victim.hostId, data: { kind: 'accept', tid } });
    await win.conn.next((m) => isMsg('accept', tid)(m) && m.from === victim.id);
    const theirs = await api(host.port, `/api/dl/${tid}/0`, { headers: withToken(stranger.token) });
    assert.equal(theirs.status, 403, show(theirs));
    const mine = await api(host.port, `/api/dl/${tid}/0`, { headers: withToken(victim.token) });
    assert.equal(mine.status, 200, show(mine));
    const key = await victim.kx.fileKey(victim.hostPub, tid, victim.hostId, victim.id);
    const parts = [];
    const dec = new victim.kx.Decoder(key, 0, 14, 0, (_o, plain) => {
      parts.push(Buffer.from(plain));
    });
    await dec.push(mine.body);
    assert.equal(Buffer.concat(parts).toString(), 'salary details');
  });

  test("takes no id from a page without a key that got there first: the owner's join drops it", async (t) => {
    const host = await sharedHost();
    const watcher = await onlineDevice(t, host, { id: 'idt-sq-watcher', caps: ['e2e'] });
    const squatter = await onlineDevice(t, host, { id: 'idt-squatted', withKey: false, caps: ['e2e'] });
    const owner = new Device({ id: 'idt-squatted', name: 'Owner', caps: ['e2e'] });
    await owner.join(host);
    assert.ok(await squatter.conn.closedWithin(5000), "the keyless page's connection is closed");
    assert.equal((await tryConnect(host, squatter.token)).status, 401, 'the keyless record is gone');
    owner.conn = await owner.connect(host);
    t.after(() => owner.conn.close());
    await owner.conn.next('hello');
    assert.equal(await advertisedKey(watcher, owner.id), owner.pub);
    // From now on the id is the owner's: a page without a key is refused like any other.
    assert.equal((await joinDevice(host, { id: owner.id })).status, 409);
  });
});

describe('trust', () => {
  test('goes with the key: an impostor of a trusted id is refused, before and after a restart', async (t) => {
    const dataDir = await tempDir('tavrin-data-');
    t.after(() => removeDir(dataDir));
    let host = await startHost({ dataDir });
    t.after(() => host.dispose());
    const win = await hostWindow(t, host);
    const owner = await onlineDevice(t, host, { id: 'idt-trusted', name: 'Trusted phone', caps: ['e2e'] });
    await win.conn.send({ type: 'trust', id: owner.id, on: true });
    assert.deepEqual((await win.conn.next('config')).trusted, [owner.id]);
    await waitFor(async () => (await readSettings(dataDir)).trustedKeys?.[owner.id] === owner.pub, 5000, {
      what: 'the trusted key in the settings file',
    });

    assert.equal((await joinAs(host, impostorOf(owner), { caps: ['e2e'] })).status, 409);
    await owner.conn.send({
      type: 'to',
      to: owner.hostId,
      data: { kind: 'offer', tid: 'idt-trust-0001', files: [{ name: 'a.txt', size: 3 }] },
    });
    const auto = await owner.conn.next(isMsg('accept', 'idt-trust-0001'));
    assert.equal(auto.data.auto, true, 'the trusted owner is accepted at once');

    // After a restart the stored key binds the id before anyone joins with it.
    await owner.conn.close();
    await win.conn.close();
    await host.stop();
    host = await startHost({ dataDir });
    const early = await joinAs(host, impostorOf(owner), { caps: ['e2e'] });
    assert.equal(early.status, 409, `an impostor first after a restart: ${show(early)}`);
    await owner.join(host);
    owner.conn = await owner.connect(host);
    t.after(() => owner.conn.close());
    await owner.conn.next('hello');
    await owner.conn.send({
      type: 'to',
      to: owner.hostId,
      data: { kind: 'offer', tid: 'idt-trust-0002', files: [{ name: 'b.txt', size: 3 }] },
    });
    assert.equal(
      (await owner.conn.next(isMsg('accept', 'idt-trust-0002'))).data.auto,
      true,
      'still trusted after the restart',
    );
  });

  test('an old settings file with trusted ids only loads; each id takes the first key that joins', async (t) => {
    const dataDir = await tempDir('tavrin-data-');
    t.after(() => removeDir(dataDir));
    await fsp.writeFile(
      path.join(dataDir, 'tavrin-host.json'),
      JSON.stringify({ id: '00112233aabbccdd', name: 'Den', trusted: ['idt-old-a', 'idt-old-b'] }),
    );
    const host = await startHost({ dataDir });
    t.after(() => host.dispose());
    const win = await hostWindow(t, host);
    assert.equal((await api(host.port, '/api/info')).json.id, '00112233aabbccdd');

    const first = await onlineDevice(t, host, { id: 'idt-old-a', caps: ['e2e'] });
    await waitFor(async () => (await readSettings(dataDir)).trustedKeys?.['idt-old-a'] === first.pub, 5000, {
      what: 'the first key stored for the trusted id',
    });
    const stored = await readSettings(dataDir);
    assert.deepEqual(stored.trusted, ['idt-old-a', 'idt-old-b'], 'the trusted list keeps its form');
    assert.ok(!('idt-old-b' in stored.trustedKeys), 'an id that has not joined has no key yet');

    assert.equal((await joinAs(host, impostorOf(first), { caps: ['e2e'] })).status, 409);
    await first.conn.send({
      type: 'to',
      to: first.hostId,
      data: { kind: 'offer', tid: 'idt-old-0001', files: [{ name: 'a.txt', size: 3 }] },
    });
    assert.equal((await first.conn.next(isMsg('accept', 'idt-old-0001'))).data.auto, true);
    await win.conn.next((m) => isMsg('offer', 'idt-old-0001')(m) && m.data.auto === true);
  });
});

test('joins that never connect cannot grow the device records without bound', { timeout: 120000 }, async (t) => {
  const host = await startHost();
  t.after(() => host.dispose());
  const win = await hostWindow(t, host);
  const oldestIdle = await mustJoin(host, { id: 'idt-flood-first', caps: ['e2e'] });
  const online = await onlineDevice(t, host, { id: 'idt-flood-online', caps: ['e2e'] });

  let last;
  const flood = MAX_DEVICE_RECORDS + 50;
  for (let i = 0; i < flood; i += 16) {
    const batch = [];
    for (let k = i; k < Math.min(flood, i + 16); k++) batch.push(mustJoin(host, { name: `flood ${k}` }));
    last = (await Promise.all(batch)).at(-1);
  }
  assert.equal((await tryConnect(host, oldestIdle.token)).status, 401, 'the oldest never-connected record went');
  const newest = await tryConnect(host, last.token);
  assert.equal(newest.status, 101, 'the newest record stays');
  await newest.client.close();
  // Connected devices and host windows are never dropped.
  const again = await tryConnect(host, online.token);
  assert.equal(again.status, 101, 'the connected device keeps its token');
  await again.client.close();
  const queue = await api(host.port, '/api/queue', { headers: withToken(win.join.token) });
  assert.notEqual(queue.status, 401, `the host window keeps its token: ${show(queue)}`);
});
