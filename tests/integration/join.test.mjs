// Joining and browser connections over loopback: the join rules and reply, the device
// records behind the peer lists, the WebSocket endpoint (hello, settings and kept
// messages for the host window, peer lists on connect and disconnect), and how the host
// ends connections that misbehave (oversized messages, silent clients, slow readers).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, sharedHostFor, api, tempDir, removeDir } from './lib/host.mjs';
import { joinDevice, mustJoin, connect, tryConnect, openHostWindow } from './lib/ws.mjs';
import { Device } from './lib/device.mjs';

const VERSION = '1.5.2';
const HOST_CAPS = ['e2e', 'bundle', 'reconnect', 'route', 'clip', 'room', 'queue'];
const TOKEN = /^[0-9a-f]{32}$/;
const NOT_A_TOKEN = '0123456789abcdef0123456789abcdef';
const MAX_MESSAGE = 4 * 1024 * 1024;

// Most checks add their own devices to one running host and look only at those.
const sharedHost = sharedHostFor();

// A host whose settings file holds a join PIN before it starts.
async function hostWithPin(pin) {
  const dataDir = await tempDir('tavrin-data-');
  await fsp.writeFile(path.join(dataDir, 'tavrin-host.json'), JSON.stringify({ pin }));
  const host = await startHost({ dataDir });
  return {
    ...host,
    dispose: async () => {
      await host.dispose();
      await removeDir(dataDir);
    },
  };
}

async function hostInfo(host) {
  const res = await api(host.port, '/api/info');
  assert.equal(res.status, 200, `/api/info: ${res.status} ${res.text}`);
  return res.json;
}

// Opens a connection that is closed when the test ends.
async function opened(t, host, token, options) {
  const conn = await connect(host, token, options);
  t.after(() => conn.close());
  return conn;
}

const peersMatching = (pred) => (m) => m.type === 'peers' && Array.isArray(m.peers) && pred(m.peers);
const hasId = (id) => peersMatching((peers) => peers.some((p) => p.id === id));
const lacksId = (id) => peersMatching((peers) => !peers.some((p) => p.id === id));
const show = (res) => `${res.status} ${res.text?.slice(0, 300)}`;

describe('join', () => {
  test('without a PIN anyone joins and gets a token, its id and the host', async () => {
    const host = await sharedHost();
    const info = await hostInfo(host);
    const first = await joinDevice(host, { id: 'join-reply-01', name: 'Phone', kind: 'phone' });
    assert.equal(first.status, 200, show(first));
    const body = first.body;
    assert.match(body.token, TOKEN);
    assert.deepEqual(body.you, { id: 'join-reply-01' });
    assert.deepEqual(body.host, { id: info.id, name: info.name, kind: info.kind, pub: info.pub });
    assert.ok(!body.isHost, `an ordinary browser is no host window: ${JSON.stringify(body)}`);
    assert.equal(body.e2e, 1);
    assert.equal(body.net, 'local', 'a join from 127.0.0.1 is classified as this device');
    assert.deepEqual(body.caps, HOST_CAPS);
    assert.ok(!('room' in body), 'no "room" without a clip room');

    const again = await joinDevice(host, { id: 'join-reply-01' });
    assert.equal(again.status, 200, show(again));
    assert.notEqual(again.body.token, body.token, 'every join gets its own token');
  });

  test('an empty body joins with a fresh id', async () => {
    const host = await sharedHost();
    const a = await mustJoin(host, {});
    const b = await mustJoin(host, { id: '' });
    assert.match(a.you.id, /^[0-9a-f]{16}$/);
    assert.match(b.you.id, /^[0-9a-f]{16}$/);
    assert.notEqual(a.you.id, b.you.id);
  });

  test("ids are cut to 64 UTF-16 units; the host's own id is refused", async () => {
    const host = await sharedHost();
    const info = await hostInfo(host);
    const cases = [
      { id: 'x'.repeat(70), want: 'x'.repeat(64) },
      { id: '😀'.repeat(40), want: '😀'.repeat(32) },
      { id: 'a' + '😀'.repeat(40), want: 'a' + '😀'.repeat(31) + '\uFFFD' },
    ];
    for (const c of cases) {
      const res = await joinDevice(host, { id: c.id });
      assert.equal(res.status, 200, `${c.id}: ${show(res)}`);
      assert.equal(res.body.you.id, c.want, `id ${JSON.stringify(c.id)}`);
    }
    for (const body of [{ id: info.id }, { id: info.id, hostKey: NOT_A_TOKEN }, { id: info.id, name: 'Fake PC' }]) {
      const res = await joinDevice(host, body);
      assert.equal(res.status, 400, `${JSON.stringify(body)}: ${show(res)}`);
      assert.deepEqual(res.body, { error: 'id' });
    }
  });

  test("the host key from 127.0.0.1 makes a host window with the host's id; a wrong key does not", async () => {
    const host = await sharedHost();
    const info = await hostInfo(host);
    const win = await joinDevice(host, { id: 'some-browser-id', hostKey: host.hostKey });
    assert.equal(win.status, 200, show(win));
    assert.equal(win.body.isHost, true);
    assert.deepEqual(win.body.you, { id: info.id });
    assert.match(win.body.token, TOKEN);

    const cases = [
      { name: 'wrong key', hostKey: NOT_A_TOKEN },
      { name: 'key with a trailing space', hostKey: `${host.hostKey} ` },
      { name: 'key in upper case', hostKey: host.hostKey.toUpperCase() },
    ];
    for (const c of cases) {
      const res = await joinDevice(host, { id: `not-window-${c.name.length}`, hostKey: c.hostKey });
      assert.equal(res.status, 200, `${c.name}: ${show(res)}`);
      assert.ok(!res.body.isHost, `${c.name}: ${JSON.stringify(res.body)}`);
      assert.equal(res.body.you.id, `not-window-${c.name.length}`, c.name);
    }
    // The same key from a LAN address must give an ordinary browser; the tests have only
    // loopback, so that case is left to a test on a real network.
  });

  test('with a PIN set only the exact PIN (or the host key) joins', async (t) => {
    const host = await hostWithPin('1234');
    t.after(() => host.dispose());
    const refused = [
      { name: 'no pin' },
      { name: 'wrong pin', pin: '0000' },
      { name: 'right pin and a trailing space', pin: '1234 ' },
      { name: 'right pin and a leading space', pin: ' 1234' },
      { name: 'empty pin', pin: '' },
      { name: 'pin as a list', pin: ['1234'] },
    ];
    for (const c of refused) {
      const res = await joinDevice(host, { id: 'pin-try', pin: c.pin });
      assert.equal(res.status, 403, `${c.name}: ${show(res)}`);
      assert.deepEqual(res.body, { error: 'pin' }, c.name);
    }
    const admitted = [
      { name: 'right pin', pin: '1234' },
      { name: 'right pin as a number (string coercion)', pin: 1234 },
      { name: 'host key without pin', hostKey: host.hostKey },
    ];
    for (const c of admitted) {
      const res = await joinDevice(host, { id: 'pin-try', pin: c.pin, hostKey: c.hostKey });
      assert.equal(res.status, 200, `${c.name}: ${show(res)}`);
      assert.match(res.body.token, TOKEN, c.name);
    }
  });
});

describe('device records as the peer list shows them', () => {
  test('public key, capabilities, name, kind and version follow the join rules', async (t) => {
    const host = await sharedHost();
    const good = new Device().kx.myPub();
    const caps20 = [
      'e2e',
      null,
      'c'.repeat(25),
      'exactly-twenty-chars',
      5,
      true,
      '😀'.repeat(12),
      'x'.repeat(19) + '😀',
      'i8',
      'i9',
      'i10',
      'i11',
      'i12',
      'i13',
      'i14',
      'i15',
      'i16',
      'i17',
      'i18',
      'i19',
    ];
    const cases = [
      {
        name: 'valid key and version',
        body: { pub: good, caps: ['e2e'], v: '2.0.1' },
        want: { pub: good, caps: ['e2e'], v: '2.0' },
      },
      { name: 'key one character short', body: { pub: good.slice(1) }, want: { pub: '', caps: [], v: '1.0' } },
      {
        name: 'key with a foreign character',
        body: { pub: `-${good.slice(1)}` },
        want: { pub: '', caps: [], v: '1.0' },
      },
      {
        name: 'key with "=" inside',
        body: { pub: `${good.slice(0, 10)}=${good.slice(11)}`, caps: [] },
        want: { pub: '', caps: [], v: '1.0' },
      },
      { name: 'key and empty caps', body: { pub: good, caps: [] }, want: { pub: good, caps: [], v: '1.1' } },
      {
        name: 'twenty caps',
        body: { caps: caps20 },
        want: {
          pub: '',
          caps: [
            'e2e',
            'undefined',
            'c'.repeat(20),
            'exactly-twenty-chars',
            '5',
            'true',
            '😀'.repeat(10),
            'x'.repeat(19) + '\uFFFD',
            'i8',
            'i9',
            'i10',
            'i11',
            'i12',
            'i13',
            'i14',
            'i15',
          ],
          v: '1.2',
        },
      },
      { name: 'version with text after it', body: { v: '10.20beta', caps: ['x'] }, want: { v: '10.20' } },
      { name: 'version that is not one', body: { v: 'abc', caps: ['x'] }, want: { v: '1.2' } },
      { name: 'version without a minor part', body: { v: '7', pub: good, caps: [] }, want: { v: '1.1' } },
      {
        name: 'long name and kind',
        body: { name: 'n'.repeat(50), kind: 'k'.repeat(25) },
        want: { name: 'n'.repeat(40), kind: 'k'.repeat(20) },
      },
      {
        name: 'name cut inside an emoji',
        body: { name: 'a' + '😀'.repeat(25) },
        want: { name: 'a' + '😀'.repeat(19) + '\uFFFD' },
      },
      { name: 'empty name and kind', body: { name: '', kind: '' }, want: { name: 'Device', kind: 'browser' } },
      { name: 'no name or kind', body: {}, want: { name: 'Device', kind: 'browser' } },
    ];
    const observer = await mustJoin(host, { id: 'rec-observer', caps: [] });
    const watch = await opened(t, host, observer.token);
    for (const [i, c] of cases.entries()) {
      const id = `rec-case-${i}`;
      const joined = await joinDevice(host, { ...c.body, id });
      assert.equal(joined.status, 200, `${c.name}: ${show(joined)}`);
      await opened(t, host, joined.body.token);
      const peers = await watch.next(hasId(id));
      const entry = peers.peers.find((p) => p.id === id);
      for (const [key, value] of Object.entries(c.want)) {
        assert.deepEqual(entry[key], value, `${c.name}: "${key}" of ${JSON.stringify(entry)}`);
      }
      assert.equal(entry.online, true, c.name);
      assert.equal(entry.net, 'local', c.name);
    }
  });

  test('joining twice gives two tokens; the first is dropped only while it has no connection', async (t) => {
    const host = await sharedHost();
    // Never connected: the second join removes the first record.
    const idle1 = await mustJoin(host, { id: 'twice-idle' });
    const idle2 = await mustJoin(host, { id: 'twice-idle' });
    assert.notEqual(idle1.token, idle2.token);
    const gone = await tryConnect(host, idle1.token);
    assert.equal(gone.status, 401, 'the unconnected first record is gone');
    const kept = await tryConnect(host, idle2.token);
    assert.equal(kept.status, 101, 'the second token is valid');
    await kept.client.close();

    // Connected: the first record survives the second join.
    const live1 = await mustJoin(host, { id: 'twice-live' });
    const conn1 = await opened(t, host, live1.token);
    await conn1.next('hello');
    const live2 = await mustJoin(host, { id: 'twice-live' });
    const again = await tryConnect(host, live1.token);
    assert.equal(again.status, 101, 'the connected first record keeps its token');
    await again.client.next('hello');
    await again.client.close();

    // Once its connections are closed, a later join drops it (and the never-used second).
    const observer = await mustJoin(host, { id: 'twice-observer' });
    const watch = await opened(t, host, observer.token);
    await conn1.close();
    await watch.next(lacksId('twice-live'), 10000);
    await mustJoin(host, { id: 'twice-live' });
    assert.equal((await tryConnect(host, live1.token)).status, 401, 'first record dropped after disconnect');
    assert.equal((await tryConnect(host, live2.token)).status, 401, 'unconnected second record dropped');
  });
});

describe('the WebSocket endpoint', () => {
  test('a missing or unknown token gets 401 with no body', async () => {
    const host = await sharedHost();
    for (const token of [NOT_A_TOKEN, '', 'x'.repeat(200)]) {
      const res = await tryConnect(host, token);
      assert.equal(res.status, 401, `token ${JSON.stringify(token)}`);
      assert.equal(res.body, '', `token ${JSON.stringify(token)}: no body`);
    }
  });

  test('hello is the first message, for a browser and for a host window', async (t) => {
    const host = await sharedHost();
    const info = await hostInfo(host);
    const hostPart = { id: info.id, name: info.name, kind: info.kind, pub: info.pub };

    const phone = await mustJoin(host, { id: 'hello-phone', name: 'Hello Phone' });
    const conn = await opened(t, host, phone.token);
    await conn.next('hello');
    assert.deepEqual(conn.all()[0], {
      type: 'hello',
      you: { id: 'hello-phone', name: 'Hello Phone' },
      host: hostPart,
      isHost: false,
    });

    const { conn: win } = await openHostWindow(host, { name: 'Window' });
    t.after(() => win.close());
    await win.next('hello');
    assert.deepEqual(win.all()[0], {
      type: 'hello',
      you: { id: info.id, name: 'Window' },
      host: hostPart,
      isHost: true,
    });
  });

  test('a host window gets the settings with the PIN, then the messages kept for it, oldest first', async (t) => {
    const host = await hostWithPin('4321');
    t.after(() => host.dispose());
    const info = await hostInfo(host);
    const sender = new Device({ id: 'kept-sender', name: 'Sender' });
    await sender.join(host, { pin: '4321' });
    const conn = await opened(t, host, sender.token);
    await conn.next('hello');
    const tids = ['kept-0001', 'kept-0002', 'kept-0003'];
    for (const tid of tids) {
      await conn.send({
        type: 'to',
        to: info.id,
        data: { kind: 'offer', tid, files: [{ name: `${tid}.txt`, size: 3 }] },
      });
    }
    // Messages on one connection are handled in order: once the rename is seen, the offers
    // before it have been kept.
    await conn.send({ type: 'name', name: 'Sender renamed' });
    await conn.next(peersMatching((peers) => peers.some((p) => p.name === 'Sender renamed')));

    const { conn: win } = await openHostWindow(host);
    t.after(() => win.close());
    await win.next(peersMatching(() => true));
    const got = win.all();
    assert.equal(got[0].type, 'hello');
    assert.equal(got[1].type, 'config', `second message: ${JSON.stringify(got[1])}`);
    assert.equal(got[1].pin, '4321');
    assert.equal(got[1].hostId, info.id);
    assert.equal(got[1].pub, info.pub);
    assert.equal(got[1].v, VERSION);
    assert.equal(got[1].lite, true);
    assert.deepEqual(got[1].trusted, []);
    assert.equal(got[1].port, host.port);
    const kept = got.slice(2, 2 + tids.length);
    assert.deepEqual(
      kept.map((m) => [m.type, m.from, m.data?.kind, m.data?.tid]),
      tids.map((tid) => ['msg', 'kept-sender', 'offer', tid]),
      'kept offers follow the settings, oldest first',
    );
    assert.equal(got[2 + tids.length].type, 'peers', 'the peer list comes after the kept messages');

    // They were handed out once: the next host window does not get them again.
    const { conn: win2 } = await openHostWindow(host);
    t.after(() => win2.close());
    await win2.next('peers');
    assert.equal(win2.filter((m) => m.type === 'msg').length, 0, JSON.stringify(win2.all().map((m) => m.type)));
  });

  test('peer lists follow connects and disconnects, one entry per id, the host first', async (t) => {
    const host = await startHost();
    t.after(() => host.dispose());
    const info = await hostInfo(host);
    const a = await mustJoin(host, { id: 'peers-a', name: 'A' });
    const connA = await opened(t, host, a.token);
    const { conn: win } = await openHostWindow(host);
    t.after(() => win.close());

    const first = await connA.next(hasId('peers-a'));
    assert.deepEqual(first.peers[0], {
      id: info.id,
      name: info.name,
      kind: info.kind,
      isHost: true,
      online: true,
      pub: info.pub,
      v: VERSION,
      caps: HOST_CAPS,
    });
    assert.deepEqual(first.apps, []);
    assert.ok(!('trusted' in first) && !('offline' in first), `browsers get no trust list: ${JSON.stringify(first)}`);

    // Two records of one id, both connected (the first connects before the second join,
    // which would otherwise remove it). Which record's values the entry shows depends on
    // the order the host meets them in, so only "one of the two" is checked.
    const b1 = await mustJoin(host, { id: 'peers-b', name: 'B one' });
    const connB1 = await opened(t, host, b1.token);
    const one = await connA.next(hasId('peers-b'));
    const b2 = await mustJoin(host, { id: 'peers-b', name: 'B two' });
    await opened(t, host, b2.token);
    const both = await connA.next(hasId('peers-b'));
    for (const list of [one, both]) {
      assert.equal(list.peers.filter((p) => p.id === 'peers-b').length, 1, 'one entry per id');
      assert.equal(list.peers.filter((p) => p.id === info.id).length, 1, 'host windows add no entry');
      assert.equal(list.peers[0].id, info.id, 'the host comes first');
    }
    assert.equal(one.peers.find((p) => p.id === 'peers-b').name, 'B one');
    assert.ok(['B one', 'B two'].includes(both.peers.find((p) => p.id === 'peers-b').name));

    const forWindow = await win.next(hasId('peers-b'));
    assert.deepEqual(forWindow.trusted, []);
    assert.ok(Array.isArray(forWindow.offline), `host windows get "offline": ${JSON.stringify(forWindow)}`);
    assert.ok(Array.isArray(forWindow.apps));

    // B stays listed while one of its records is still connected.
    connA.skipAll();
    await connB1.close();
    const oneLeft = await connA.next(peersMatching(() => true));
    assert.ok(
      oneLeft.peers.some((p) => p.id === 'peers-b'),
      JSON.stringify(oneLeft.peers.map((p) => p.id)),
    );
  });

  test('a disconnect sends new peer lists without the device', async (t) => {
    const host = await sharedHost();
    const a = await mustJoin(host, { id: 'leave-a' });
    const b = await mustJoin(host, { id: 'leave-b' });
    const connA = await opened(t, host, a.token);
    const connB = await connect(host, b.token);
    await connA.next(hasId('leave-b'));
    await connB.close();
    await connA.next(lacksId('leave-b'));
  });

  test("a message over 4 MiB ends that connection; the device's other connection stays", async (t) => {
    const host = await sharedHost();
    const joined = await mustJoin(host, { id: 'big-sender' });
    const big = await opened(t, host, joined.token);
    const other = await opened(t, host, joined.token);
    await big.next('hello');
    await other.next('hello');
    const message = JSON.stringify({ type: 'name', name: 'x'.repeat(5_000_000) });
    assert.ok(message.length > MAX_MESSAGE);
    await big.send(message).catch(() => {}); // the host may cut the socket before it is all sent
    assert.ok(await big.closedWithin(15000), 'the connection that sent 5 MB is closed');

    await other.send({ type: 'name', name: 'still here' });
    await other.next(peersMatching((peers) => peers.some((p) => p.id === 'big-sender' && p.name === 'still here')));
    assert.ok(other.isOpen);
  });

  test('messages that are not JSON objects are ignored and the connection stays', async (t) => {
    const host = await sharedHost();
    const joined = await mustJoin(host, { id: 'junk-sender' });
    const conn = await opened(t, host, joined.token);
    await conn.next('hello');
    for (const junk of ['not json', '{"type":', '[1,2]', '"text"', '42', 'null', 'true', '', Buffer.from([0xff, 0])]) {
      await conn.send(junk);
    }
    await conn.send({ type: 'name', name: 'after junk' });
    await conn.next(peersMatching((peers) => peers.some((p) => p.id === 'junk-sender' && p.name === 'after junk')));
    assert.ok(conn.isOpen);
  });

  test(
    'a client that never answers pings is dropped within 30 s and leaves the peer lists',
    { timeout: 90000 },
    async (t) => {
      const host = await sharedHost();
      const watcher = await mustJoin(host, { id: 'ping-watcher' });
      const silent = await mustJoin(host, { id: 'ping-silent' });
      const watch = await opened(t, host, watcher.token);
      const mute = await opened(t, host, silent.token, { autoPong: false });
      await watch.next(hasId('ping-silent'));
      assert.ok(await mute.closedWithin(40000), 'the silent client is still connected after 40 s');
      await watch.next(lacksId('ping-silent'));
      assert.ok(watch.isOpen, 'a client that answers pings stays connected');
    },
  );

  test('a reader that stops reading loses that connection only', { timeout: 180000 }, async (t) => {
    const host = await sharedHost();
    const target = await mustJoin(host, { id: 'slow-target' });
    const source = await mustJoin(host, { id: 'slow-source' });
    const slow = await opened(t, host, target.token);
    const fast = await opened(t, host, target.token);
    const src = await opened(t, host, source.token);
    for (const c of [slow, fast, src]) await c.next('hello');
    slow.pause();

    // Enough messages to fill every socket buffer between the host and the paused reader
    // and then its queue of 1024 messages, with room to spare.
    const size = 8192;
    const count = Math.ceil((await socketBufferMax()) / size) + 1024 + 512;
    const pad = 'p'.repeat(size);
    const isSignal = (seq) => (m) => m.type === 'msg' && m.data?.kind === 'signal' && m.data.seq === seq;
    // In rounds that the reading connection takes in before the next: the host reads
    // faster than it writes, so an unpaced sender would overflow the reader's queue too.
    const round = 200;
    for (let start = 0; start < count; start += round) {
      const end = Math.min(count, start + round);
      for (let seq = start; seq < end; seq++) {
        await src.send({ type: 'to', to: 'slow-target', data: { kind: 'signal', seq, pad } });
      }
      await fast.next(isSignal(end - 1), 30000);
    }

    slow.resume();
    assert.ok(await slow.closedWithin(30000), 'the paused connection is closed');
    const reached = slow.filter((m) => m.type === 'msg').length;
    assert.ok(reached < count, `the paused connection got ${reached} of ${count} messages`);

    assert.ok(fast.isOpen, 'the other connection of the same device stays');
    assert.equal(fast.filter((m) => m.type === 'msg').length, count, 'the reading connection got every message');
    await src.send({ type: 'to', to: 'slow-target', data: { kind: 'signal', seq: count } });
    await fast.next(isSignal(count));
  });
});

// The most the kernel may buffer between the host and a reader that stopped: the
// reader's receive buffer plus the host's send buffer, in bytes.
async function socketBufferMax() {
  const maxOf = async (file, fallback) => {
    try {
      const fields = (await fsp.readFile(file, 'utf8')).trim().split(/\s+/).map(Number);
      return fields.at(-1) || fallback;
    } catch {
      return fallback;
    }
  };
  const rmem = await maxOf('/proc/sys/net/ipv4/tcp_rmem', 6 * 1024 * 1024);
  const wmem = await maxOf('/proc/sys/net/ipv4/tcp_wmem', 4 * 1024 * 1024);
  return rmem + wmem;
}
