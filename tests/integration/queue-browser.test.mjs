// The Drop Queue for browsers that are away: the host window sends files to a browser that
// has left, the host keeps them as a browser item (never in the queue file) and offers them
// once that browser is back, under its own id or under a new id with the same name, kind
// and address. Also: a decline, a source deleted while waiting, and a damaged queue file.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { api, ownHost, tempDir, removeDir, waitFor } from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { Device, acceptAndDownload } from './lib/device.mjs';

const R = 65536;
const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
const files = tempDir('tavrin-queue-src-');
after(async () => removeDir(await files));

async function makeFile(name, n) {
  const p = path.join(await files, `${crypto.randomUUID()}-${name}`);
  const data = crypto.randomBytes(n);
  await fsp.writeFile(p, data);
  return { path: p, data, name: path.basename(p) };
}

// The host window: its socket and a token for its HTTP calls.
async function hostWindow(t, host) {
  const { join, conn } = await openHostWindow(host);
  t.after(() => conn.close());
  return { win: conn, token: join.token };
}

async function outbox(host, win, to, paths) {
  const res = await api(host.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': win.token },
    body: { to, paths },
  });
  assert.equal(res.status, 200, res.text);
  return res.json;
}

function queueInfo(host, win, body) {
  return api(host.port, '/api/queue', {
    method: body ? 'POST' : 'GET',
    headers: { 'X-KX-Token': win.token },
    body,
  });
}

// A browser that joins, connects and takes its hello.
async function online(t, host, device) {
  await device.join(host);
  device.conn = await device.connect(host);
  t.after(() => device.conn.close());
  await device.conn.next('hello');
  return device;
}

// Joins once and leaves: the host now lists it as a browser that is away.
async function cameAndWent(t, host, win, fields) {
  const device = new Device({ kind: 'browser', caps: ['e2e'], ...fields });
  await online(t, host, device);
  await device.conn.close();
  await waitFor(async () => (await queueInfo(host, win)).json.offline.some((d) => d.id === device.id), 5000, {
    what: 'the device listed as away',
  });
  return device;
}

function nextOffer(device) {
  return device.conn.next((m) => m.type === 'msg' && m.data?.kind === 'offer', 10000);
}

async function queueFileItems(host) {
  const text = await fsp.readFile(path.join(host.dataDir, 'tavrin-queue.json'), 'utf8').catch(() => null);
  return text === null ? [] : JSON.parse(text).items;
}

test('a drop for a browser that left waits in memory and goes out when it is back', async (t) => {
  const host = await ownHost(t);
  const win = await hostWindow(t, host);
  const phone = await cameAndWent(t, host, win, { name: 'Phone' });
  const file = await makeFile('photo.jpg', 3 * R + 100);

  const queued = await outbox(host, win, phone.id, [file.path]);
  assert.deepEqual(
    { queued: queued.queued, browser: queued.browser, files: queued.files, total: queued.total, dup: queued.dup },
    { queued: true, browser: true, files: 1, total: file.data.length, dup: false },
  );
  const told = await win.win.next((m) => m.type === 'queued' && m.qid === queued.qid);
  assert.equal(told.toName, 'Phone');
  const info = (await queueInfo(host, win)).json;
  assert.equal(info.items.length, 1);
  assert.equal(info.items[0].state, 'waiting');
  assert.ok(
    info.offline.some((d) => d.id === phone.id && d.browser && d.queued === 1),
    JSON.stringify(info.offline),
  );
  assert.deepEqual(await queueFileItems(host), [], 'browser items are never written');

  // The same drop again is the same item.
  assert.equal((await outbox(host, win, phone.id, [file.path])).dup, true);

  await online(t, host, phone);
  const offer = await nextOffer(phone);
  assert.equal(offer.from, phone.hostId);
  assert.equal(offer.data.files[0].size, file.data.length);
  assert.equal(sha(await acceptAndDownload(host, phone, offer)), sha(file.data));
  const done = await win.win.next((m) => m.type === 'queue-done' && m.qid === queued.qid, 10000);
  assert.equal(done.tid, offer.data.tid);
  assert.equal(done.total, file.data.length);
  const after = (await queueInfo(host, win)).json;
  assert.equal(after.items[0].state, 'delivered');
});

test('a browser back under a new id with the same name, kind and address takes its drops', async (t) => {
  const host = await ownHost(t);
  const win = await hostWindow(t, host);
  const old = await cameAndWent(t, host, win, { name: 'Tablet', kind: 'tablet' });
  const other = await cameAndWent(t, host, win, { name: 'Other', kind: 'tablet' });
  const file = await makeFile('notes.txt', 5000);
  const queued = await outbox(host, win, old.id, [file.path]);
  const forOther = await outbox(host, win, other.id, [file.path]);

  const again = await online(t, host, new Device({ name: 'Tablet', kind: 'tablet', caps: ['e2e'] }));
  assert.notEqual(again.id, old.id);
  const offer = await nextOffer(again);
  assert.equal(sha(await acceptAndDownload(host, again, offer)), sha(file.data));
  const done = await win.win.next((m) => m.type === 'queue-done' && m.qid === queued.qid, 10000);
  assert.equal(done.to, again.id);
  const info = (await queueInfo(host, win)).json;
  assert.ok(!info.offline.some((d) => d.id === old.id), 'the old id is forgotten');
  const stays = info.items.find((i) => i.qid === forOther.qid);
  assert.equal(stays.state, 'waiting', 'a device with another name keeps its own drop');
});

test('a receiver that declines leaves the item declined, with its name', async (t) => {
  const host = await ownHost(t);
  const win = await hostWindow(t, host);
  const phone = await cameAndWent(t, host, win, { name: 'Phone' });
  const file = await makeFile('a.bin', 1000);
  const queued = await outbox(host, win, phone.id, [file.path]);
  await online(t, host, phone);
  const offer = await nextOffer(phone);
  await phone.conn.send({ type: 'to', to: phone.hostId, data: { kind: 'decline', tid: offer.data.tid } });
  const view = await win.win.next(
    (m) => m.type === 'queue' && m.items.some((i) => i.qid === queued.qid && i.state === 'declined'),
    10000,
  );
  assert.equal(view.items.find((i) => i.qid === queued.qid).err, 'declined by Phone');
});

test('a source deleted while the drop waits fails it for good, without an offer', async (t) => {
  const host = await ownHost(t);
  const win = await hostWindow(t, host);
  const phone = await cameAndWent(t, host, win, { name: 'Phone' });
  const file = await makeFile('gone.txt', 10);
  const queued = await outbox(host, win, phone.id, [file.path]);
  await fsp.rm(file.path);
  await online(t, host, phone);
  const view = await win.win.next(
    (m) => m.type === 'queue' && m.items.some((i) => i.qid === queued.qid && i.state === 'failed'),
    10000,
  );
  assert.equal(view.items.find((i) => i.qid === queued.qid).err, `${file.name} is no longer there`);
  assert.deepEqual(
    phone.conn.filter((m) => m.type === 'msg' && m.data?.kind === 'offer'),
    [],
  );
});

test('a damaged queue file is set aside and the host starts with an empty queue', async (t) => {
  const dataDir = await tempDir('tavrin-queue-bad-');
  t.after(() => removeDir(dataDir));
  await fsp.writeFile(path.join(dataDir, 'tavrin-queue.json'), '{"v":1,"items":[{"qid": tru');
  const host = await ownHost(t, { dataDir });
  const win = await hostWindow(t, host);
  const info = (await queueInfo(host, win)).json;
  assert.deepEqual(info.items, []);
  const names = await fsp.readdir(dataDir);
  const aside = names.find((n) => /^tavrin-queue\.json\.bad-\d+$/.test(n));
  assert.ok(aside, names.join(' '));
  assert.equal(await fsp.readFile(path.join(dataDir, aside), 'utf8'), '{"v":1,"items":[{"qid": tru');
  const logged = new RegExp(`queue file unreadable, kept as ${aside.replace(/\./g, '\\.')}`);
  await waitFor(() => logged.test(host.stderr()), 5000, { what: 'the log line of the set-aside file' });
});

test('the host window cancels, forgets and sets the waiting time', async (t) => {
  const host = await ownHost(t);
  const win = await hostWindow(t, host);
  const away = await cameAndWent(t, host, win, { name: 'Away' });
  const here = await online(t, host, new Device({ name: 'Here', caps: ['e2e'] }));
  const one = await makeFile('one.txt', 10);
  const two = await makeFile('two.txt', 20);
  const first = await outbox(host, win, away.id, [one.path]);
  const second = await outbox(host, win, away.id, [two.path]);

  let info = (await queueInfo(host, win, { op: 'ttl', days: '2' })).json;
  assert.equal(info.ttlDays, 2);
  assert.equal(info.items[0].exp - info.items[0].added, 2 * 86400000);
  info = (await queueInfo(host, win, { op: 'ttl', days: null })).json;
  assert.equal(info.ttlDays, 7);

  info = (await queueInfo(host, win, { op: 'cancel', qid: first.qid })).json;
  assert.deepEqual(
    info.items.map((i) => i.qid),
    [second.qid],
  );

  // A connected device, this host and an empty id are never forgotten.
  for (const id of [here.id, here.hostId, '']) {
    info = (await queueInfo(host, win, { op: 'forget', id })).json;
    assert.equal(info.items.length, 1, `forget ${JSON.stringify(id)}`);
  }
  info = (await queueInfo(host, win, { op: 'forget', id: away.id })).json;
  assert.deepEqual(info.items, []);
  assert.ok(!info.offline.some((d) => d.id === away.id));
  assert.equal((await queueInfo(host, win, { op: 'nonsense' })).status, 200);
});
