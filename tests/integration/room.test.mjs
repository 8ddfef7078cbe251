// Clip rooms, played against the real program: visitors join by the room's code without
// the PIN, files dropped into the room reach every member as offers from the host, a late
// member in auto mode gets the earlier drops, and ending the room keeps everyone connected.
// Also the attacker's side: guessing room codes is held up like guessing PINs, and only
// the host window may drop files or name who gets them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { api, ownHost, tempDir, removeDir } from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { Device, acceptAndDownload } from './lib/device.mjs';

const PIN = '2468';
const FREE_TRIES = 5;
const CODE = /^[A-HJ-NP-Z2-9]{6}$/;

async function hostWithPin(t, pin = PIN) {
  const dataDir = await tempDir('tavrin-data-');
  t.after(() => removeDir(dataDir));
  await fsp.writeFile(path.join(dataDir, 'tavrin-host.json'), JSON.stringify({ pin }));
  return ownHost(t, { dataDir });
}

// The host window with an open room: {conn, token, hostId, room (the first room info)}.
async function windowWithRoom(t, host, { auto } = {}) {
  const { join, conn } = await openHostWindow(host);
  t.after(() => conn.close());
  await conn.next('config');
  await conn.send({ type: 'room', on: true });
  let room = (await conn.next((m) => m.type === 'room' && m.room)).room;
  if (auto !== undefined) {
    await conn.send({ type: 'room', on: true, auto });
    room = (await conn.next((m) => m.type === 'room' && m.room?.auto === auto)).room;
  }
  return { conn, token: join.token, hostId: join.you.id, room };
}

// The next room info that satisfies `check`.
async function roomInfo(win, check) {
  return (await win.conn.next((m) => m.type === 'room' && check(m.room), 10000)).room;
}

// A visitor that joins with `fields` (room code, PIN) and connects; its hello is taken.
async function visitor(t, host, name, fields) {
  const device = new Device({ name, kind: 'phone', caps: ['e2e'] });
  const reply = await device.join(host, fields);
  device.conn = await device.connect(host);
  t.after(() => device.conn.close());
  await device.conn.next('hello');
  return Object.assign(device, { joinReply: reply });
}

const post = (host, token, apiPath, body) =>
  api(host.port, apiPath, { method: 'POST', headers: { 'X-KX-Token': token }, body });

const isOffer = (from) => (m) => m.type === 'msg' && m.from === from && m.data?.kind === 'offer';
const indexOf = (offer, name) => offer.data.files.findIndex((f) => f.name === name);

async function writeFiles(dir, files) {
  for (const [rel, size] of Object.entries(files)) {
    await fsp.mkdir(path.dirname(path.join(dir, rel)), { recursive: true });
    await fsp.writeFile(path.join(dir, rel), crypto.randomBytes(size));
  }
}

// A folder of source files for the test, removed when it ends.
async function sourceDir(t) {
  const dir = await tempDir('tavrin-room-src-');
  t.after(() => removeDir(dir));
  return dir;
}

test('visitors join by code without the PIN; drops reach every member; ending the room keeps them connected', async (t) => {
  const host = await hostWithPin(t);
  const win = await windowWithRoom(t, host);
  const code = win.room.code;
  assert.match(code, CODE);
  assert.ok(win.room.url.endsWith(`/?room=${code}`), win.room.url);
  assert.equal(win.room.auto, false);

  // Typed in lower case with a dash between the halves, or into the PIN field.
  const typed = `${code.slice(0, 3)}-${code.slice(3)}`.toLowerCase();
  const a = await visitor(t, host, 'Ann', { room: typed });
  const b = await visitor(t, host, 'Ben', { pin: code });
  for (const v of [a, b]) assert.equal(v.joinReply.room, code, `${v.name} joined through the room`);
  const both = await roomInfo(win, (r) => r.members.length === 2);
  assert.deepEqual(both.members.map((m) => m.name).sort(), ['Ann', 'Ben']);
  const peers = await a.conn.next((m) => m.type === 'peers' && m.peers.filter((p) => p.room).length === 2);
  assert.ok(!peers.peers.find((p) => p.isHost).room, 'the host itself is no member');

  // Two folders with 7 files in all.
  const src = await sourceDir(t);
  await writeFiles(src, { 'one/a.txt': 10, 'one/b.txt': 20, 'one/deep/c.txt': 30 });
  await writeFiles(src, { 'two/d.txt': 1, 'two/e.txt': 2, 'two/f.txt': 3, 'two/g.txt': 70000 });
  const dropped = await post(host, win.token, '/api/room/drop', {
    paths: [path.join(src, 'one'), path.join(src, 'two')],
  });
  assert.equal(dropped.status, 200, dropped.text);
  assert.equal(dropped.json.members, 2);
  for (const v of [a, b]) {
    const offer = await v.conn.next(isOffer(win.hostId));
    assert.equal(offer.data.tid, dropped.json.tids[v.id], `${v.name}'s offer is the one the drop reports`);
    assert.equal(offer.data.files.length, 7);
  }
  const info = await roomInfo(
    win,
    (r) => r.drops[0]?.id === dropped.json.drop && Object.keys(r.drops[0].tids).length === 2,
  );
  assert.deepEqual(
    { name: info.drops[0].name, files: info.drops[0].files, size: info.drops[0].size },
    { name: '7 files', files: 7, size: 70066 },
  );

  // The offer is real: a member downloads and opens a file of it.
  const offer = a.conn.filter(isOffer(win.hostId))[0];
  const got = await acceptAndDownload(host, a, offer, indexOf(offer, 'g.txt'));
  assert.ok(got.equals(await fsp.readFile(path.join(src, 'two/g.txt'))), 'the member opens the dropped file');

  // A visitor can neither drop files nor end the room.
  const byVisitor = await post(host, a.token, '/api/room/drop', { paths: [src] });
  assert.deepEqual([byVisitor.status, byVisitor.json], [403, {}]);
  await a.conn.send({ type: 'room', on: false });

  // A member who joins later (manual mode) gets nothing until the host window asks.
  const c = await visitor(t, host, 'Cid', { room: code });
  await roomInfo(win, (r) => r.members.length === 3);
  await win.conn.send({ type: 'room-send', drop: dropped.json.drop });
  const late = await c.conn.next(isOffer(win.hostId));
  await roomInfo(win, (r) => r.drops[0]?.tids[c.id] === late.data.tid);
  assert.equal(c.conn.filter(isOffer(win.hostId)).length, 1, 'one offer for the latecomer');
  for (const v of [a, b]) assert.equal(v.conn.filter(isOffer(win.hostId)).length, 1, `${v.name} is not offered twice`);

  // The host window's send to "room" drops as well.
  const oneFile = path.join(src, 'two/d.txt');
  const viaOutbox = await post(host, win.token, '/api/outbox', { to: 'room', paths: [oneFile] });
  assert.equal(viaOutbox.status, 200, viaOutbox.text);
  assert.equal(viaOutbox.json.members, 3);
  for (const v of [a, b, c])
    assert.deepEqual(
      (await v.conn.next(isOffer(win.hostId))).data.files.map((f) => f.name),
      ['d.txt'],
    );
  assert.equal((await roomInfo(win, (r) => r.drops.length === 2)).drops[0].name, 'd.txt');

  // Ending: the members stay connected and lose their room mark; the old code no longer
  // admits without the PIN; dropping finds no room.
  await win.conn.send({ type: 'room', on: false });
  await win.conn.next((m) => m.type === 'room' && m.room === null);
  const unmarked = await a.conn.next((m) => m.type === 'peers' && m.peers.every((p) => !p.room));
  for (const v of [a, b, c]) {
    assert.ok(
      unmarked.peers.some((p) => p.id === v.id),
      `${v.name} is still in the device list`,
    );
    assert.ok(v.conn.isOpen, `${v.name} is still connected`);
  }
  const stale = await api(host.port, '/api/join', { method: 'POST', body: { id: 'room-late', room: code } });
  assert.deepEqual([stale.status, stale.json], [403, { error: 'pin' }]);
  for (const apiPath of ['/api/outbox', '/api/room/drop']) {
    const none = await post(host, win.token, apiPath, { to: 'room', paths: [oneFile] });
    assert.deepEqual([none.status, none.json], [400, { error: 'no room' }], apiPath);
  }

  // Room members are not remembered for the Drop Queue once they leave.
  win.conn.skipAll();
  await a.conn.close();
  await win.conn.next((m) => m.type === 'peers' && !m.peers.some((p) => p.id === a.id));
  const queue = await api(host.port, '/api/queue', { headers: { 'X-KX-Token': win.token } });
  assert.ok(!queue.json.offline.some((d) => d.id === a.id), JSON.stringify(queue.json.offline));

  // A new room has a new code.
  win.conn.skipAll();
  await win.conn.send({ type: 'room', on: true });
  assert.notEqual((await roomInfo(win, (r) => r !== null)).code, code);
});

test('guessing room codes is held up like guessing PINs, with or without a PIN', async (t) => {
  for (const pin of [PIN, '']) {
    await t.test(pin ? 'host with a PIN' : 'host without a PIN', async (t) => {
      const host = await hostWithPin(t, pin);
      const win = await windowWithRoom(t, host);
      const code = win.room.code;
      const wrong = (i) => (code[0] === 'A' ? 'B' : 'A') + code.slice(1, 5) + String(i + 2);
      const guess = (body) =>
        api(host.port, '/api/join', {
          method: 'POST',
          body: { id: 'room-guesser', ...body },
          localAddress: '127.0.0.3',
        });

      // Wrong codes, in either field: refused with a PIN set, admitted as an ordinary device
      // without one, and never in the room.
      for (let i = 0; i < FREE_TRIES - 1; i++) {
        const res = await guess(i % 2 ? { pin: wrong(i) } : { room: wrong(i) });
        if (pin) assert.deepEqual([res.status, res.json], [403, { error: 'pin' }], res.text);
        else assert.ok(res.status === 200 && res.json.room === undefined, res.text);
      }
      const blocked = await guess({ room: wrong(FREE_TRIES) });
      assert.equal(blocked.status, 429, blocked.text);
      assert.ok(Number(blocked.headers['retry-after']) > 0, JSON.stringify(blocked.headers));
      // While the address waits, not even the right code is checked.
      const right = await guess({ room: code });
      assert.equal(right.status, 429, right.text);
      // Another address joins with it at once.
      const other = await api(host.port, '/api/join', {
        method: 'POST',
        body: { id: 'room-neighbour', room: code },
        localAddress: '127.0.0.4',
      });
      assert.deepEqual([other.status, other.json.room], [200, code], other.text);
    });
  }
});

test('auto mode offers a late member every earlier drop, oldest first; only members are sent to; 20 drops kept', async (t) => {
  const host = await hostWithPin(t, '');
  const win = await windowWithRoom(t, host, { auto: true });
  const src = await sourceDir(t);
  const names = ['first.txt', 'second.txt', 'third.txt'];
  await writeFiles(src, Object.fromEntries(names.map((n, i) => [n, 100 + i])));
  const drops = [];
  for (const n of names) {
    const res = await post(host, win.token, '/api/room/drop', { paths: [path.join(src, n)] });
    assert.deepEqual([res.status, res.json.members, res.json.tids], [200, 0, {}], res.text);
    drops.push(res.json.drop);
  }

  const late = await visitor(t, host, 'Late', { room: win.room.code });
  const offered = [];
  for (let i = 0; i < names.length; i++) offered.push((await late.conn.next(isOffer(win.hostId), 10000)).data.files[0]);
  assert.deepEqual(
    offered.map((f) => f.name),
    names,
  );
  const seen = await roomInfo(win, (r) => r.drops.every((d) => d.tids[late.id]));
  assert.deepEqual(
    seen.drops.map((d) => d.id),
    [...drops].reverse(),
    'newest first',
  );

  // "room-send" naming a device that is not a member offers it nothing; a member named in
  // the same list is offered.
  const outsider = new Device({ name: 'Outsider', caps: ['e2e'] });
  await outsider.join(host);
  outsider.conn = await outsider.connect(host);
  t.after(() => outsider.conn.close());
  await win.conn.send({ type: 'room-send', drop: drops[0], to: [outsider.id, late.id] });
  const again = await late.conn.next(isOffer(win.hostId));
  assert.equal(again.data.files[0].name, 'first.txt');
  const resent = await roomInfo(win, (r) => r.drops.at(-1).tids[late.id] === again.data.tid);
  assert.ok(!(outsider.id in resent.drops.at(-1).tids) && !(outsider.id in resent.drops.at(-1).err));
  assert.equal(outsider.conn.filter(isOffer(win.hostId)).length, 0);

  // Past 20 drops the oldest go; the host window lists the newest first.
  const more = [];
  for (let i = 0; i < 18; i++) {
    const res = await post(host, win.token, '/api/room/drop', { paths: [path.join(src, names[i % 3])], to: [] });
    assert.deepEqual([res.status, res.json.members], [200, 0], res.text);
    more.push(res.json.drop);
  }
  const full = await roomInfo(win, (r) => r.drops[0].id === more.at(-1));
  assert.equal(full.drops.length, 20);
  assert.deepEqual(
    full.drops.map((d) => d.id),
    [...more.reverse(), drops[2], drops[1]],
    'the oldest drop is pushed out',
  );
});
