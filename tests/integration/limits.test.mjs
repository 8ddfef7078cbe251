// What a client on the network can make the host hold, against the real program over
// loopback: bodies larger than their endpoint takes, bodies that never arrive, more
// connections than the host keeps, a descriptor table that runs out, offers parked for a
// host window that is not there, and ended offers piling up.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { startHost, sharedHostFor, api, RawConnection, waitFor, sleep, sanitizerOf } from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { onlineDevice } from './lib/device.mjs';

const MiB = 1024 * 1024;
const STALL_S = 30; // a body that makes no progress for this long ends its connection

const sharedHost = sharedHostFor();

function procStatus(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) * 1024;
}

// User plus system CPU time of a process, in ms.
function cpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(f[11]) + Number(f[12])) * 1000) / 100;
}

// POST with a body of `size` bytes of JSON (one long string), optionally chunked.
function postLarge(port, path, size, { chunked = false } = {}) {
  const head = '{"id":"large-body","pad":"';
  const body = Buffer.concat([Buffer.from(head), Buffer.alloc(size - head.length - 2, 'x'), Buffer.from('"}')]);
  return new Promise((resolve, reject) => {
    const headers = { 'Content-Type': 'application/json' };
    if (!chunked) headers['Content-Length'] = body.length;
    const req = http.request({ host: '127.0.0.1', port, path, method: 'POST', headers, agent: false });
    req.on('error', reject);
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
    });
    if (chunked) {
      for (let off = 0; off < body.length; off += 256 * 1024) req.write(body.subarray(off, off + 256 * 1024));
      req.end();
    } else {
      req.end(body);
    }
  });
}

// A TCP connection from a chosen loopback address; resolves once connected.
function connectFrom(port, localAddress) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host: '127.0.0.1', port, localAddress });
    s.once('error', reject);
    s.once('connect', () => resolve(s));
  });
}

function readAll(socket, ms) {
  return new Promise((resolve) => {
    const chunks = [];
    const done = () => resolve(Buffer.concat(chunks).toString('utf8'));
    socket.on('data', (c) => chunks.push(c));
    socket.once('close', done);
    setTimeout(done, ms);
  });
}

const offerTo = (to, tid, extra = {}) => ({
  type: 'to',
  to,
  data: { kind: 'offer', tid, files: [{ name: 'a.txt', size: 5 }], mode: 'host', ...extra },
});

// Every message a device sent has been handled once the host answers a later rename.
async function settled(device) {
  const name = `settled-${Math.random().toString(16).slice(2, 8)}`;
  await device.conn.send({ type: 'name', name });
  await device.conn.next((m) => m.type === 'peers' && m.peers.some((p) => p.name === name), 30000);
}

describe('request bodies', () => {
  test('a join body larger than a join needs is refused from its length, before it is read', async () => {
    const host = await sharedHost();
    const conn = await RawConnection.open(host.port);
    try {
      // Only the head is sent: the answer must not wait for the 1 MiB it announces.
      await conn.write(
        `POST /api/join HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${MiB}\r\n\r\n`,
      );
      const res = await conn.readResponse({ timeoutMs: 5000 });
      assert.deepEqual([res.status, res.json], [500, { error: 'server' }]);
      assert.equal(res.headers.connection, 'close');
    } finally {
      conn.destroy();
    }
  });

  test("4 MiB join bodies, whole or chunked, do not raise the host's peak memory", async (t) => {
    const host = await startHost();
    t.after(() => host.dispose());
    const sanitizer = sanitizerOf(host.proc.pid);
    if (sanitizer) {
      t.skip(`the ${sanitizer} sanitizer's allocator keeps freed memory`);
      return;
    }
    const before = procStatus(host.proc.pid, 'VmHWM');
    for (let round = 0; round < 3; round++) {
      const replies = await Promise.all([
        ...Array.from({ length: 6 }, () => postLarge(host.port, '/api/join', 4 * MiB)),
        ...Array.from({ length: 2 }, () => postLarge(host.port, '/api/join', 4 * MiB, { chunked: true })),
      ]);
      for (const r of replies) assert.deepEqual([r.status, JSON.parse(r.text)], [500, { error: 'server' }]);
    }
    const grown = procStatus(host.proc.pid, 'VmHWM') - before;
    assert.ok(grown < 16 * MiB, `peak resident memory grew by ${(grown / MiB).toFixed(1)} MiB`);
    // Ordinary joins still work.
    const ok = await api(host.port, '/api/join', { method: 'POST', body: { id: 'after-large-bodies', name: 'Phone' } });
    assert.equal(ok.status, 200, ok.text);
  });

  test(
    'a body that stops arriving ends its connection; one that keeps moving does not',
    { timeout: 120000 },
    async () => {
      const host = await sharedHost();
      const stalled = async (path) => {
        const conn = await RawConnection.open(host.port);
        await conn.write(
          `POST ${path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"id":"st`,
        );
        return conn;
      };
      const started = Date.now();
      // A join body, and the unread body of a request that gets 401 once it has arrived.
      const conns = [await stalled('/api/join'), await stalled('/api/text')];
      // Meanwhile a join body trickles in, one byte every 3 s, for longer than the limit.
      const slow = await RawConnection.open(host.port);
      const body = '{"id":"slow-but-moving"}';
      await slow.write(
        `POST /api/join HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`,
      );
      const trickle = (async () => {
        for (const ch of body) {
          await slow.write(ch);
          await sleep(Math.ceil(((STALL_S + 6) * 1000) / body.length));
        }
      })();
      const closed = await Promise.all(conns.map((c) => c.waitClosed((STALL_S + 15) * 1000)));
      const took = (Date.now() - started) / 1000;
      assert.deepEqual(closed, [true, true], 'both stalled connections were closed');
      assert.ok(took >= STALL_S - 2, `closed after ${took.toFixed(1)} s, before the limit`);
      await trickle;
      const res = await slow.readResponse({ timeoutMs: 10000 });
      slow.destroy();
      assert.equal(res.status, 200, `the slow body was read whole: ${res.text}`);
    },
  );
});

describe('connections', () => {
  test(
    'one address gets at most 1024 connections; the next is told 503 and others still get in',
    { timeout: 120000 },
    async (t) => {
      const host = await startHost();
      t.after(() => host.dispose());
      const held = [];
      t.after(() => {
        for (const s of held) s.destroy();
      });
      for (let i = 0; i < 1024; i++) held.push(await connectFrom(host.port, '127.0.0.3'));
      const extra = await connectFrom(host.port, '127.0.0.3');
      const answer = await readAll(extra, 5000);
      extra.destroy();
      assert.match(answer, /^HTTP\/1\.1 503 /, answer);
      assert.ok(answer.endsWith('{"error":"busy"}'), answer);

      const other = await connectFrom(host.port, '127.0.0.4');
      other.write('GET /api/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
      const info = await readAll(other, 5000);
      other.destroy();
      assert.match(info, /^HTTP\/1\.1 200 /, info.slice(0, 200));

      // A place given back is taken again.
      held.pop().destroy();
      await waitFor(
        async () => {
          const again = await connectFrom(host.port, '127.0.0.3');
          again.write('GET /api/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
          const text = await readAll(again, 2000);
          again.destroy();
          return text.startsWith('HTTP/1.1 200 ');
        },
        10000,
        { what: 'a new connection from the address after one closed' },
      );
    },
  );

  test(
    'running out of descriptors does not make the host spin, and it serves again after',
    { timeout: 60000 },
    async (t) => {
      const host = await startHost();
      t.after(() => host.dispose());
      const pid = host.proc.pid;
      // A sanitizer's run-time checks open descriptors of their own (a pipe to test whether
      // memory is readable, for one), so they fail and report where the program does not.
      const sanitizer = sanitizerOf(pid);
      if (sanitizer) {
        t.skip(`the ${sanitizer} sanitizer needs descriptors of its own`);
        return;
      }
      const limit = (soft) => {
        const r = spawnSync('prlimit', [`--pid=${pid}`, `--nofile=${soft}:`]);
        assert.equal(r.status, 0, r.stderr.toString());
      };
      const original = /^Max open files\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/limits`, 'utf8'))[1];
      const open = fs.readdirSync(`/proc/${pid}/fd`).length;
      limit(open + 2);
      const held = [];
      t.after(() => {
        for (const s of held) s.destroy();
      });
      try {
        for (let i = 0; i < 20; i++) held.push(await connectFrom(host.port, '127.0.0.5'));
        await sleep(300);
        const before = cpuMs(pid);
        await sleep(3000);
        const used = cpuMs(pid) - before;
        assert.ok(used < 200, `the host used ${used} ms of CPU in 3 s while accepts failed`);
      } finally {
        for (const s of held) s.destroy();
        limit(original);
      }
      await waitFor(async () => (await api(host.port, '/api/info', { timeoutMs: 2000 })).status === 200, 10000, {
        what: '/api/info after the descriptors came back',
      });
    },
  );
});

describe('offers kept for the host window', () => {
  test(
    "only the offer's own fields are kept, at most 200, the oldest dropped and logged",
    { timeout: 60000 },
    async (t) => {
      const host = await startHost();
      t.after(() => host.dispose());
      const phone = await onlineDevice(t, host, { id: 'parked-phone', name: 'Phone' });
      const padding = 'p'.repeat(1000);
      for (let i = 0; i < 205; i++) {
        await phone.conn.send(offerTo(phone.hostId, `parked-${i}`, { padding, auto: true, rtc: false, e2e: 1 }));
      }
      await settled(phone);

      const win = await openHostWindow(host);
      t.after(() => win.conn.close());
      const offers = [];
      for (let i = 0; i < 200; i++)
        offers.push(await win.conn.next((m) => m.type === 'msg' && m.data?.kind === 'offer'));
      assert.deepEqual(
        offers.map((m) => m.data.tid),
        Array.from({ length: 200 }, (_, i) => `parked-${i + 5}`),
      );
      for (const m of offers) {
        assert.deepEqual(m.data, {
          kind: 'offer',
          tid: m.data.tid,
          to: phone.hostId,
          files: [{ name: 'a.txt', size: 5, rel: 'a.txt' }],
          mode: 'host',
          rtc: false,
          e2e: 1,
        });
        assert.deepEqual([m.from, m.fromName, m.fromKind], ['parked-phone', 'Phone', 'browser']);
      }
      await sleep(200);
      assert.equal(
        win.conn.filter((m) => m.type === 'msg' && m.data?.kind === 'offer').length,
        200,
        'nothing more arrives',
      );
      await waitFor(
        () =>
          [0, 1, 2, 3, 4].every((i) =>
            host.stdout().includes(`offer for the host window dropped, too many waiting: parked-${i}\n`),
          ),
        5000,
        { what: 'a log line for each dropped offer' },
      );
    },
  );

  test("four 4 MiB offers with padding leave the host's memory where it was", { timeout: 60000 }, async (t) => {
    const host = await startHost();
    t.after(() => host.dispose());
    const sanitizer = sanitizerOf(host.proc.pid);
    if (sanitizer) {
      t.skip(`the ${sanitizer} sanitizer's allocator keeps freed memory`);
      return;
    }
    const phone = await onlineDevice(t, host, { id: 'padded-phone', name: 'Phone' });
    await settled(phone);
    const before = procStatus(host.proc.pid, 'VmRSS');
    for (let i = 0; i < 4; i++) {
      const message = JSON.stringify(offerTo(phone.hostId, `padded-${i}`, { padding: 'x'.repeat(4 * MiB - 1024) }));
      await phone.conn.send(message);
    }
    await settled(phone);
    const grown = procStatus(host.proc.pid, 'VmRSS') - before;
    assert.ok(grown < 16 * MiB, `resident memory grew by ${(grown / MiB).toFixed(1)} MiB`);
  });
});

describe('ended offers', () => {
  test('the host remembers the newest 256 ended offers and forgets older ones', { timeout: 120000 }, async (t) => {
    const host = await startHost();
    t.after(() => host.dispose());
    const a = await onlineDevice(t, host, { id: 'ended-a', name: 'A' });
    const b = await onlineDevice(t, host, { id: 'ended-b', name: 'B' });
    for (let i = 0; i < 300; i++) {
      await a.conn.send({
        type: 'to',
        to: b.id,
        data: { kind: 'offer', tid: `ended-${i}`, files: [{ name: 'x', size: 1 }], mode: 'p2p' },
      });
      await a.conn.send({ type: 'to', to: b.id, data: { kind: 'cancel', tid: `ended-${i}` } });
    }
    await a.conn.send({
      type: 'to',
      to: b.id,
      data: { kind: 'offer', tid: 'ended-last', files: [{ name: 'x', size: 1 }], mode: 'p2p' },
    });
    await settled(a);
    const state = async (tid) => {
      const res = await api(host.port, `/api/offer/${tid}`, { headers: { 'X-KX-Token': a.token } });
      return `${res.status} ${res.json?.state}`;
    };
    for (const i of [0, 20, 43]) assert.equal(await state(`ended-${i}`), '404 unknown', `ended-${i}`);
    for (const i of [44, 150, 299]) assert.equal(await state(`ended-${i}`), '200 cancelled', `ended-${i}`);
    assert.equal(await state('ended-last'), '200 pending');
  });
});
