// Other host apps on loopback, between real hosts on their own ports and settings folders
// (discovery and reconnecting off, so nothing is swept): an app that joins is adopted at
// its own address and remembered across a restart; a joiner whose own address answers
// with another id, late or never is left a plain device after a bounded wait; and the host
// window connects to an app by its typed address ("/api/connect"), refused to anyone else,
// for an address where nothing answers, and for the host itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import net from 'node:net';
import { needsOwnNetwork } from './lib/netns.mjs';
import path from 'node:path';
import { api, ownHost, startHost, tempDir, removeDir, waitFor } from './lib/host.mjs';
import { serveFixed } from './lib/fake-peer.mjs';
import { openHostWindow, mustJoin } from './lib/ws.mjs';

const QUIET = ['-no-reconnect'];

// An adopted app is watched, and a watched app that stops answering is looked for on this
// PC's networks: these hosts may only run where the test's network is loopback alone
// (needsOwnNetwork).
const info = async (host) => (await api(host.port, '/api/info')).json;

// What a host app sends when it joins another host (its id and key, "app" 1, its port).
const joinAsApp = (host, self, extra = {}) =>
  api(host.port, '/api/join', {
    method: 'POST',
    body: { id: self.id, name: self.name, kind: self.kind, pub: self.pub, app: 1, port: self.port, ...extra },
  });

const appIn = (message, id) => (message.apps ?? []).find((a) => a.id === id);

async function knownOf(host) {
  const text = await fs.readFile(path.join(host.dataDir, 'tavrin-host.json'), 'utf8');
  return JSON.parse(text).known ?? {};
}

test('an app that joins is adopted at its own address and stays remembered across a restart', async (t) => {
  if (needsOwnNetwork(t)) return;
  const dataA = await tempDir('tavrin-data-');
  t.after(() => removeDir(dataA));
  let hostA = await startHost({ args: QUIET, dataDir: dataA });
  t.after(() => hostA.dispose());
  const hostB = await ownHost(t, { args: QUIET });
  const b = await info(hostB);

  const { conn } = await openHostWindow(hostA);
  const joined = await joinAsApp(hostA, b);
  assert.equal(joined.status, 200, joined.text);
  const seen = await conn.next((m) => m.type === 'peers' && appIn(m, b.id));
  const app = appIn(seen, b.id);
  assert.equal(app.url, `http://127.0.0.1:${hostB.port}`);
  assert.equal(app.state, 'connected');
  assert.equal(app.route, 'local');
  assert.equal(app.via, '');
  assert.equal(app.pub, b.pub);
  // The line is written before the peers go out, but the log pipe may be read after the socket.
  const remembered = new RegExp(`app joined us, now remembered: ${b.name} http://127.0.0.1:${hostB.port}`);
  await waitFor(() => remembered.test(hostA.stderr()), 5000, { what: 'the log line of the adoption' });

  const known = await waitFor(async () => (await knownOf(hostA))[b.id], 5000, { what: 'the remembered record' });
  assert.equal(known.url, `http://127.0.0.1:${hostB.port}`);
  assert.deepEqual(known.urls[0], known.url);
  assert.ok(known.urls.length <= 6);
  assert.equal(known.port, hostB.port);
  assert.equal(known.pub, b.pub);
  assert.ok(Array.isArray(known.caps) && known.caps.includes('e2e'));

  await hostA.dispose();
  hostA = await startHost({ args: QUIET, dataDir: dataA });
  assert.equal((await knownOf(hostA))[b.id]?.url, known.url, 'the record outlives the process');
});

test('a remembered app keeps its key: a join under its id with another key is not adopted', async (t) => {
  if (needsOwnNetwork(t)) return;
  const hostA = await ownHost(t, { args: QUIET });
  const hostB = await ownHost(t, { args: QUIET });
  const hostC = await ownHost(t, { args: QUIET });
  const b = await info(hostB);
  const { conn } = await openHostWindow(hostA);
  assert.equal((await joinAsApp(hostA, b)).status, 200);
  await conn.next((m) => m.type === 'peers' && appIn(m, b.id));
  // C claims B's id with its own key: the join itself is refused (the id is bound), and
  // C's own address answers with C's id, so nothing of B changes.
  const c = await info(hostC);
  const claim = await joinAsApp(hostA, { ...c, id: b.id });
  assert.equal(claim.status, 409, claim.text);
  const known = await waitFor(async () => (await knownOf(hostA))[b.id], 5000);
  assert.equal(known.pub, b.pub);
});

// A stand-in for a joiner's own address that holds connections open and never answers.
function silentServer() {
  const sockets = new Set();
  const server = net.createServer((s) => {
    sockets.add(s);
    s.on('error', () => {});
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        close: () => {
          for (const s of sockets) s.destroy();
          return new Promise((done) => server.close(() => done()));
        },
      }),
    ),
  );
}

test('a joiner whose own address answers with another id, late or never stays a plain device', async (t) => {
  if (needsOwnNetwork(t)) return;
  const hostA = await ownHost(t, { args: QUIET });
  const hostB = await ownHost(t, { args: QUIET });
  const b = await info(hostB);
  const { conn } = await openHostWindow(hostA);
  const cases = [
    { name: 'Other Id', peer: await serveFixed({ ...b, id: 'someone-else-000' }) },
    { name: 'Too Late', peer: await serveFixed(b, { delayMs: 3000 }) },
    { name: 'Never', peer: await silentServer() },
  ];
  for (const [i, c] of cases.entries()) {
    t.after(() => c.peer.close());
    const self = { ...b, id: `fake-app-${i}-0000000`, name: c.name, port: c.peer.port };
    const started = Date.now();
    const joined = await joinAsApp(hostA, self);
    assert.equal(joined.status, 200, `${c.name}: the join itself is answered at once`);
    assert.ok(Date.now() - started < 2000, `${c.name}: the join does not wait for the adoption`);
    await waitFor(
      () => hostA.stderr().includes(`an app joined but its own address did not answer: ${c.name} 127.0.0.1`),
      5000,
      { what: `the adoption of ${c.name} given up` },
    );
    // The adoption's one probe has a 900 ms deadline.
    assert.ok(Date.now() - started < 4000, `${c.name}: given up within the probe's deadline`);
  }
  const lists = conn.filter((m) => m.type === 'peers');
  for (let i = 0; i < cases.length; i++)
    assert.ok(!lists.some((m) => appIn(m, `fake-app-${i}-0000000`)), `fake app ${i} never listed as an app`);
  assert.ok(!lists.some((m) => appIn(m, 'someone-else-000')), 'the id that answered is not taken either');
  assert.deepEqual(await knownOf(hostA), {});
});

test('/api/connect: the host window connects to an app by its typed address', async (t) => {
  if (needsOwnNetwork(t)) return;
  const hostA = await ownHost(t, { args: QUIET });
  const hostB = await ownHost(t, { args: QUIET });
  const b = await info(hostB);
  const { join, conn } = await openHostWindow(hostA);
  const connect = (body, token = join.token, extra = {}) =>
    api(hostA.port, '/api/connect', { method: 'POST', headers: { 'X-KX-Token': token }, body, ...extra });

  const res = await connect({ url: `127.0.0.1:${hostB.port}?pin=1234`, pin: '' });
  assert.equal(res.status, 200, res.text);
  assert.deepEqual(res.json, { ok: true, id: b.id, name: b.name, kind: b.kind, v: '1.5', needPin: false });
  const listed = appIn(await conn.next((m) => m.type === 'peers' && appIn(m, b.id)), b.id);
  assert.equal(listed.state, 'connected');
  assert.equal(listed.url, `http://127.0.0.1:${hostB.port}`);
  const known = await waitFor(async () => (await knownOf(hostA))[b.id]?.pin, 5000, {
    what: 'the PIN that came with the address remembered',
  });
  assert.equal(known, '1234');

  // A device that is not the host window, and bad addresses.
  const phone = await mustJoin(hostA, { id: 'phone-0000000001', name: 'Phone' });
  const refused = await connect({ url: `127.0.0.1:${hostB.port}` }, phone.token);
  assert.equal(refused.status, 403);
  assert.equal(refused.json?.error, 'host only');
  for (const url of ['8.8.8.8:53530', 'user@127.0.0.1:1', '127.0.0.1:0', '127.0.0.1:65536', '127.0.0.01:5'])
    assert.deepEqual([url, (await connect({ url })).json], [url, { error: 'not a Tavrin address' }]);

  const nobody = await serveFixed({ error: 'no such api' }, { status: 404 });
  t.after(() => nobody.close());
  const started = Date.now();
  const none = await connect({ url: `127.0.0.1:${nobody.port}` });
  assert.equal(none.status, 502);
  assert.equal(none.json?.error, `No Tavrin answered at 127.0.0.1:${nobody.port}`);
  const silent = await silentServer();
  t.after(() => silent.close());
  const late = await connect({ url: `127.0.0.1:${silent.port}` });
  assert.equal(late.status, 502);
  assert.ok(Date.now() - started < 6000, 'an address that never answers is given up after 2.5 s');

  const self = await connect({ url: `127.0.0.1:${hostA.port}` });
  assert.equal(self.status, 409);
  assert.equal(self.json?.error, 'self');
});

test('/api/connect answers only over loopback', async (t) => {
  if (needsOwnNetwork(t)) return;
  // The private address that the test's own network puts on its loopback interface.
  const lan = '10.213.0.1';
  const hostA = await ownHost(t, { args: QUIET });
  const { join } = await openHostWindow(hostA);
  const res = await api(hostA.port, '/api/connect', {
    method: 'POST',
    address: lan,
    headers: { 'X-KX-Token': join.token },
    body: { url: '127.0.0.1:1' },
  }).catch((err) => ({ err }));
  if (res.err) return t.skip(`${lan} is not an address of this test's network: ${res.err.message}`);
  assert.equal(res.status, 403);
  assert.equal(res.json?.error, 'host only');
});
