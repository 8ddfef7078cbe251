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
import { api, startHost, tempDir, removeDir } from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';

const QUIET = ['-no-reconnect'];

// Hosts with folders that survive their restarts; every one is stopped at the end.
async function hostsFor(t) {
  const started = [];
  const dirs = [];
  t.after(async () => {
    for (const h of started.reverse()) await h.dispose().catch(() => {});
    for (const d of dirs) await removeDir(d);
  });
  return {
    folder: async () => {
      const d = await tempDir('tavrin-queue-');
      dirs.push(d);
      return d;
    },
    start: async (options) => {
      const h = await startHost(options);
      started.push(h);
      return h;
    },
  };
}

// B joins A as an app (as B does when it starts and finds A) and A adopts it.
async function adopt(hostA, hostB, conn) {
  const b = (await api(hostB.port, '/api/info')).json;
  const join = await api(hostA.port, '/api/join', {
    method: 'POST',
    body: { id: b.id, name: b.name, kind: b.kind, pub: b.pub, app: 1, port: hostB.port },
  });
  assert.equal(join.status, 200, join.text);
  await conn.next((m) => m.type === 'peers' && (m.apps ?? []).some((a) => a.id === b.id && a.state === 'connected'));
  return b;
}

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
  assert.equal((await queueFile(dataA)).items[0].state, 'delivered');
});
