// The Drop Queue for host apps that are away, between real hosts on loopback: a drop for a
// stopped app is on the disk the moment the host window hears it was queued (a kill -9
// right after loses nothing), and once the app is back, at another port, the drop goes out
// by itself and arrives byte-exact. The sender looks for the app and sweeps for it, so
// this file runs in a network of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { needsOwnNetwork } from './lib/netns.mjs';
import { api, sleep, waitFor } from './lib/host.mjs';
import { loggingProxy } from './lib/http-proxy.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { hostsFor, adopt } from './lib/apps.mjs';

const QUIET = ['-no-reconnect'];

async function queueFile(dataDir) {
  return JSON.parse(await fs.readFile(path.join(dataDir, 'tavrin-queue.json'), 'utf8'));
}

test('a drop for a stopped app survives kill -9 and goes out once the app is back on another port', async (t) => {
  if (needsOwnNetwork(t)) return;
  const hosts = await hostsFor(t);
  const dataA = await hosts.folder();
  const dataB = await hosts.folder();
  const dirB = await hosts.folder();
  const src = await hosts.folder();
  const data = crypto.randomBytes(300_000);
  const file = path.join(src, 'report.pdf');
  await fs.writeFile(file, data);

  let a = await hosts.start({ dataDir: dataA, args: [...QUIET, '-watch-ms', '300'] });
  const b = await hosts.start({ dataDir: dataB, dir: dirB, args: [...QUIET, '-accept-all'] });
  let win = await openHostWindow(a);
  const app = await adopt(a, b, win.conn);
  await b.stop();
  await win.conn.next(
    (m) => m.type === 'peers' && (m.apps ?? []).some((x) => x.id === app.id && x.state === 'reconnecting'),
    10000,
  );

  const queued = await api(a.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': win.join.token },
    body: { to: app.id, paths: [file] },
  });
  assert.equal(queued.status, 200, queued.text);
  assert.equal(queued.json.queued, true);
  assert.equal(queued.json.browser, false);
  // Answered only once written: a crash now keeps it.
  await a.stop('SIGKILL');
  const stored = await queueFile(dataA);
  assert.deepEqual(
    stored.items.map((i) => ({ qid: i.qid, to: i.to, state: i.state, total: i.total })),
    [{ qid: queued.json.qid, to: app.id, state: 'waiting', total: data.length }],
  );

  a = await hosts.start({ dataDir: dataA, port: a.port, args: QUIET });
  win = await openHostWindow(a);
  const info = (await api(a.port, '/api/queue', { headers: { 'X-KX-Token': win.join.token } })).json;
  assert.deepEqual(
    info.items.map((i) => [i.qid, i.state]),
    [[queued.json.qid, 'waiting']],
  );
  assert.ok(
    info.offline.some((d) => d.id === app.id && d.isApp && d.queued === 1),
    JSON.stringify(info.offline),
  );

  const back = await hosts.start({ dataDir: dataB, dir: dirB, args: [...QUIET, '-accept-all'] });
  assert.notEqual(back.port, b.port);
  await adopt(a, back, win.conn);
  const done = await win.conn.next((m) => m.type === 'queue-done' && m.qid === queued.json.qid, 60000);
  assert.equal(done.to, app.id);
  assert.equal(done.total, data.length);
  const got = await fs.readFile(path.join(dirB, 'report.pdf'));
  assert.ok(got.equals(data), 'arrived byte-exact');
  // The window hears of it first; the queue file is written in the background just after.
  await waitFor(async () => (await queueFile(dataA)).items[0].state === 'delivered', 10000, {
    what: 'the drop delivered in the queue file',
  });
});

test('a drop whose sender is killed while it goes out arrives once, and no part of it is left', async (t) => {
  if (needsOwnNetwork(t)) return;
  const hosts = await hostsFor(t);
  const dataA = await hosts.folder();
  const dirB = await hosts.folder();
  const src = await hosts.folder();
  const data = crypto.randomBytes(40 << 20);
  const file = path.join(src, 'twice.bin');
  await fs.writeFile(file, data);

  const b = await hosts.start({ dir: dirB, args: [...QUIET, '-accept-all'] });
  // In front of B: a proxy that can stand for B being away, and that holds back B's
  // confirmations of parts until A has been killed.
  let away = false;
  let confirmed = false;
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const proxy = await loggingProxy(b.port, {
    refuse: () => (away ? 503 : undefined),
    beforeAnswer: (entry) => {
      if (entry.method !== 'PUT' || entry.status !== 200) return undefined;
      confirmed = true;
      return held;
    },
  });
  t.after(() => proxy.close());

  const args = [...QUIET, '-watch-ms', '300'];
  let a = await hosts.start({ dataDir: dataA, args });
  let win = await openHostWindow(a);
  const app = await adopt(a, { ...b, port: proxy.port }, win.conn);
  away = true;
  await win.conn.next(
    (m) => m.type === 'peers' && (m.apps ?? []).some((x) => x.id === app.id && x.state !== 'connected'),
    10000,
  );
  const queued = await api(a.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': win.join.token },
    body: { to: app.id, paths: [file] },
  });
  assert.equal(queued.json.queued, true, queued.text);

  // B is back: the drop goes out, and A is killed halfway.
  away = false;
  await waitFor(() => confirmed, 60000, { what: 'a part of the drop confirmed by B' });
  await a.stop('SIGKILL');
  release();
  a = await hosts.start({ dataDir: dataA, port: a.port, args });
  win = await openHostWindow(a);
  await win.conn.next((m) => m.type === 'queue-done' && m.qid === queued.json.qid, 120000);
  // Give a second delivery time to show.
  await sleep(3000);
  assert.deepEqual(await fs.readdir(dirB), ['twice.bin']);
  assert.ok((await fs.readFile(path.join(dirB, 'twice.bin'))).equals(data), 'arrived byte-exact');
});
