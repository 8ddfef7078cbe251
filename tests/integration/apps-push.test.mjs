// Pushing this PC's files and texts to another host app, between real hosts on loopback
// (reconnecting off; discovery off): files of every shape arrive byte-exact, the
// receiver's answers (decline, a PIN, a failed decrypt) end the push as they should, an
// offer whose answer is lost or an app too busy to answer is followed up rather than
// failed or declined, a receiver that restarts before its person answers is offered the
// push again, a sender killed or stopped halfway resumes the push after its restart, a
// receiver killed halfway gets, after its restart, only what it does not hold yet, one
// away past every try gets it once it is back, and the window's Cancel stops a push; a
// route that drops away mid-push is left for the app's other address (nftables in the
// test's own network namespace).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { promisify } from 'node:util';
import { needsOwnNetwork } from './lib/netns.mjs';
import { api, ownHost, startHost, tempDir, removeDir, waitFor, sleep } from './lib/host.mjs';
import { confirmationsHeld, loggingProxy } from './lib/http-proxy.mjs';
import { newIdentity, Device } from './lib/device.mjs';
import { openHostWindow } from './lib/ws.mjs';

const QUIET = ['-no-reconnect'];
const MiB = 1 << 20;
const RECORD = 65536;
const ENDED = ['done', 'failed', 'declined', 'pin'];

const info = async (host) => (await api(host.port, '/api/info')).json;

// Host `a`'s window, connected to app B at `address` ("127.0.0.1:<port>") through
// /api/connect, as a person does with a typed address.
async function connectedSender(a, address) {
  const win = await openHostWindow(a);
  const connected = await api(a.port, '/api/connect', {
    method: 'POST',
    headers: { 'X-KX-Token': win.join.token },
    body: { url: address },
  });
  assert.equal(connected.status, 200, connected.text);
  return { a, win, app: connected.json };
}

// The same from a host of the test's own.
async function senderOf(t, address, { args = [] } = {}) {
  return connectedSender(await ownHost(t, { args: [...QUIET, ...args] }), address);
}

// confirmationsHeld, closed when the test ends.
async function confirmationsHeldFor(t, port) {
  const held = await confirmationsHeld(port);
  t.after(() => held.proxy.close());
  return held;
}

const outbox = (sender, paths) =>
  api(sender.a.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': sender.win.join.token },
    body: { to: sender.app.id, paths },
  });

// Sends `paths` to the app and returns the push's final report and every report before it.
async function push(sender, paths, { ms = 120000 } = {}) {
  const sent = await outbox(sender, paths);
  assert.equal(sent.status, 200, sent.text);
  assert.equal(sent.json.app, true);
  const { tid } = sent.json;
  const end = await sender.win.conn.next((m) => m.type === 'push' && m.tid === tid && ENDED.includes(m.state), ms);
  return { tid, end, reports: sender.win.conn.filter((m) => m.type === 'push' && m.tid === tid) };
}

async function writeRandom(file, size) {
  await fs.mkdir(path.dirname(file), { recursive: true });
  const data = crypto.randomBytes(size);
  await fs.writeFile(file, data);
  return data;
}

// Every regular file under `dir` by its path relative to it ("/" separators).
async function filesUnder(dir, base = dir, out = new Map()) {
  for (const entry of await fs.readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) await filesUnder(full, base, out);
    else out.set(path.relative(base, full).split(path.sep).join('/'), await fs.readFile(full));
  }
  return out;
}

function sameFiles(got, want) {
  assert.deepEqual([...got.keys()].sort(), [...want.keys()].sort());
  for (const [rel, data] of want) assert.ok(got.get(rel).equals(data), `${rel} arrived byte-exact`);
}

// The plain range of a PUT of sealed records at ?off=.
function plainRange(entry) {
  const off = Number(new URL(entry.url, 'http://x').searchParams.get('off'));
  const records = Math.ceil(entry.bytes / (RECORD + 16));
  return [off, off + entry.bytes - 16 * records];
}
const puts = (log) => log.filter((e) => e.method === 'PUT');

test('files of every shape arrive byte-exact: empty, 20 MiB in three segments, 1,000 small files, a folder', async (t) => {
  if (needsOwnNetwork(t)) return;
  const b = await ownHost(t, { args: [...QUIET, '-accept-all'] });
  const proxy = await loggingProxy(b.port);
  t.after(() => proxy.close());
  const sender = await senderOf(t, `127.0.0.1:${proxy.port}`);
  const src = await tempDir('tavrin-push-src-');
  t.after(() => removeDir(src));
  const want = new Map();

  // One push: an empty file and a 20 MiB file.
  want.set('empty.bin', await writeRandom(path.join(src, 'empty.bin'), 0));
  want.set('big.bin', await writeRandom(path.join(src, 'big.bin'), 20 * MiB));
  const first = await push(sender, [path.join(src, 'empty.bin'), path.join(src, 'big.bin')]);
  assert.equal(first.end.state, 'done', JSON.stringify(first.end));
  assert.equal(first.end.sent, 20 * MiB);
  assert.equal(first.end.total, 20 * MiB);
  assert.equal(first.end.files, 2);
  assert.equal(first.end.toName, sender.app.name);
  assert.equal(first.end.route, 'local');
  const waiting = first.reports.find((m) => m.state === 'waiting');
  assert.deepEqual(
    waiting.meta.map((f) => [f.name, f.size]),
    [
      ['empty.bin', 0],
      ['big.bin', 20 * MiB],
    ],
  );
  assert.deepEqual(waiting.paths, [path.join(src, 'empty.bin'), path.join(src, 'big.bin')]);
  assert.ok(first.reports.some((m) => m.state === 'sending'));
  const bigPuts = puts(proxy.log).filter((e) => e.url.includes(`/${first.tid}/1?`));
  assert.deepEqual(
    bigPuts.map(plainRange).sort((x, y) => x[0] - y[0]),
    [
      [0, 8 * MiB],
      [8 * MiB, 16 * MiB],
      [16 * MiB, 20 * MiB],
    ],
  );
  const emptyPuts = puts(proxy.log).filter((e) => e.url.includes(`/${first.tid}/0?`));
  assert.deepEqual(
    emptyPuts.map((e) => [e.url.split('?')[1], e.bytes]),
    [['off=0', 16]],
    'an empty file is one empty record',
  );

  // Another: 1,000 small files (they go as bundles) and a folder with subfolders.
  for (let i = 0; i < 1000; i++) {
    const rel = `many/f${String(i).padStart(4, '0')}.txt`;
    want.set(rel, await writeRandom(path.join(src, rel), i % 7 === 0 ? 0 : 1 + ((i * 37) % 3000)));
  }
  for (const rel of ['tree/top.txt', 'tree/a/b/deep.bin', 'tree/a/side.dat'])
    want.set(rel, await writeRandom(path.join(src, rel), rel.endsWith('.bin') ? 3 * MiB + 5 : 999));
  const second = await push(sender, [path.join(src, 'many'), path.join(src, 'tree')]);
  assert.equal(second.end.state, 'done', JSON.stringify(second.end));
  assert.equal(second.end.files, 1003, 'every file inside a bundle counts');
  const offered = second.reports.find((m) => m.state === 'waiting').meta;
  assert.ok(
    offered.some((f) => Array.isArray(f.bundle) && f.bundle.length > 1),
    'small files went as bundles',
  );

  sameFiles(await filesUnder(b.dir), want);
});

test('the receiver declines: "declined"', async (t) => {
  if (needsOwnNetwork(t)) return;
  const b = await ownHost(t, { args: QUIET });
  const winB = await openHostWindow(b);
  const sender = await senderOf(t, `127.0.0.1:${b.port}`);
  const src = await tempDir('tavrin-push-src-');
  t.after(() => removeDir(src));
  await writeRandom(path.join(src, 'no.txt'), 10);
  const sent = await outbox(sender, [path.join(src, 'no.txt')]);
  const offer = await winB.conn.next((m) => m.type === 'msg' && m.data?.kind === 'offer');
  assert.equal(offer.from, (await info(sender.a)).id);
  await winB.conn.send({ type: 'to', to: offer.from, data: { kind: 'decline', tid: offer.data.tid } });
  const end = await sender.win.conn.next(
    (m) => m.type === 'push' && m.tid === sent.json.tid && ENDED.includes(m.state),
  );
  assert.equal(end.state, 'declined');
});

test('a receiver that restarts while its person decides is offered the push again, and it arrives once', async (t) => {
  if (needsOwnNetwork(t)) return;
  const dataB = await tempDir('tavrin-data-');
  const dirB = await tempDir('tavrin-save-');
  t.after(() => Promise.all([removeDir(dataB), removeDir(dirB)]));
  let b = await startHost({ args: QUIET, dataDir: dataB, dir: dirB });
  t.after(() => b.dispose());
  const port = b.port;
  const sender = await senderOf(t, `127.0.0.1:${port}`);
  const src = await tempDir('tavrin-push-src-');
  t.after(() => removeDir(src));
  const data = await writeRandom(path.join(src, 'patient.bin'), 300000);
  const isOffer = (m) => m.type === 'msg' && m.data?.kind === 'offer';

  let winB = await openHostWindow(b);
  const sent = await outbox(sender, [path.join(src, 'patient.bin')]);
  const { tid } = sent.json;
  assert.equal((await winB.conn.next(isOffer)).data.tid, tid);
  await sender.win.conn.next((m) => m.type === 'push' && m.tid === tid && m.state === 'waiting');

  // Down for longer than a few polls, then back without the unanswered offer.
  await b.stop('SIGKILL');
  await sleep(2000);
  b = await startHost({ args: QUIET, dataDir: dataB, dir: dirB, port });
  winB = await openHostWindow(b);
  const again = await winB.conn.next(isOffer, 20000);
  assert.equal(again.data.tid, tid, 'offered again under the same transfer id');
  await winB.conn.send({ type: 'to', to: again.from, data: { kind: 'accept', tid } });

  const end = await sender.win.conn.next((m) => m.type === 'push' && m.tid === tid && ENDED.includes(m.state), 60000);
  assert.equal(end.state, 'done', JSON.stringify(end));
  sameFiles(await filesUnder(dirB), new Map([['patient.bin', data]]));
});

test('an offer whose answer is cut off goes on: the receiver has it, and it is not offered twice', async (t) => {
  if (needsOwnNetwork(t)) return;
  const b = await ownHost(t, { args: [...QUIET, '-accept-all'] });
  let cuts = 0;
  const proxy = await loggingProxy(b.port, {
    cut: (entry) => entry.method === 'POST' && entry.url === '/api/offer' && cuts++ === 0,
  });
  t.after(() => proxy.close());
  const sender = await senderOf(t, `127.0.0.1:${proxy.port}`);
  const src = await tempDir('tavrin-push-src-');
  t.after(() => removeDir(src));
  const data = await writeRandom(path.join(src, 'unheard.bin'), 200000);

  const { end } = await push(sender, [path.join(src, 'unheard.bin')]);
  assert.equal(end.state, 'done', JSON.stringify(end));
  assert.equal(cuts, 1, 'the answer to the offer was cut off');
  assert.equal(proxy.log.filter((e) => e.method === 'POST' && e.url === '/api/offer').length, 1);
  sameFiles(await filesUnder(b.dir), new Map([['unheard.bin', data]]));
});

test('an app too busy to answer a few polls (503, 429), or refusing fresh tokens for a while (401), has declined nothing', async (t) => {
  if (needsOwnNetwork(t)) return;
  const b = await ownHost(t, { args: [...QUIET, '-accept-all'] });
  // The 401s outlast the sender's rejoins of one request.
  const busy = [503, 429, 401, 401, 401, 401, 401, 503];
  const proxy = await loggingProxy(b.port, {
    refuse: (entry) => (entry.method === 'GET' && entry.url.startsWith('/api/offer/') ? busy.shift() : undefined),
  });
  t.after(() => proxy.close());
  const sender = await senderOf(t, `127.0.0.1:${proxy.port}`);
  const src = await tempDir('tavrin-push-src-');
  t.after(() => removeDir(src));
  const data = await writeRandom(path.join(src, 'busy.bin'), 100000);

  const { end } = await push(sender, [path.join(src, 'busy.bin')]);
  assert.equal(end.state, 'done', JSON.stringify(end));
  assert.equal(busy.length, 0, 'every busy answer was given');
  sameFiles(await filesUnder(b.dir), new Map([['busy.bin', data]]));
});

test('a PIN asked for by the receiver: "pin", then the typed PIN through /api/push-pin', async (t) => {
  if (needsOwnNetwork(t)) return;
  const b = await ownHost(t, { args: [...QUIET, '-accept-all'] });
  const winB = await openHostWindow(b);
  await winB.conn.send({ type: 'config', pin: '2468' });
  await winB.conn.next((m) => m.type === 'config' && m.pin === '2468');
  const sender = await senderOf(t, `127.0.0.1:${b.port}`);
  const src = await tempDir('tavrin-push-src-');
  t.after(() => removeDir(src));
  const data = await writeRandom(path.join(src, 'locked.bin'), 100000);

  const first = await push(sender, [path.join(src, 'locked.bin')]);
  assert.equal(first.end.state, 'pin');
  assert.equal(first.end.error, 'PIN needed');
  const pinFor = (body, token = sender.win.join.token) =>
    api(sender.a.port, '/api/push-pin', { method: 'POST', headers: { 'X-KX-Token': token }, body });

  // Only the host window may, and only for a transfer and an app the host knows.
  const phone = new Device({ id: 'push-pin-phone-01' });
  await phone.join(sender.a);
  const refused = await pinFor({ to: sender.app.id, tid: first.tid, pin: '2468' }, phone.token);
  assert.deepEqual([refused.status, refused.json], [403, {}]);
  for (const body of [
    { to: sender.app.id, tid: 'no-such-transfer', pin: '2468' },
    { to: 'no-such-app', tid: first.tid, pin: '2468' },
  ])
    assert.deepEqual([(await pinFor(body)).status, (await pinFor(body)).json], [404, {}]);

  const given = await pinFor({ to: sender.app.id, tid: first.tid, pin: '2468' });
  assert.deepEqual([given.status, given.json], [200, { ok: true }]);
  const end = await sender.win.conn.next(
    (m) => m.type === 'push' && m.tid === first.tid && ['done', 'failed'].includes(m.state),
    60000,
  );
  assert.equal(end.state, 'done', JSON.stringify(end));
  assert.ok((await fs.readFile(path.join(b.dir, 'locked.bin'))).equals(data));
});

// A stand-in app that takes the offer at once and answers every PUT as undecryptable.
async function undecryptableApp() {
  const self = newIdentity();
  const id = 'fake-receiver-0001';
  const calls = [];
  const server = http.createServer((req, res) => {
    calls.push(`${req.method} ${req.url.split('?')[0]}`);
    const reply = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    req.resume();
    req.on('end', () => {
      if (req.url === '/api/info')
        return reply(200, {
          id,
          name: 'Fake',
          kind: 'android',
          port: server.address().port,
          v: '1.5',
          pub: self.myPub(),
          caps: ['e2e', 'bundle'],
          addrs: [],
        });
      if (req.url === '/api/join') return reply(200, { token: 'fake-token', host: { pub: self.myPub() } });
      if (req.url === '/api/offer') return reply(200, { ok: true, state: 'pending' });
      if (req.url.startsWith('/api/offer/')) return reply(200, { state: 'accepted' });
      if (req.method === 'GET' && req.url.startsWith('/api/up/')) return reply(200, { ranges: [], done: false });
      if (req.method === 'PUT') return reply(400, { error: 'decrypt' });
      reply(404, { error: 'no such api' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, calls, close: () => new Promise((done) => server.close(done)) };
}

test('a receiver that cannot decrypt ends the push at once, without a retry', async (t) => {
  if (needsOwnNetwork(t)) return;
  const fake = await undecryptableApp();
  t.after(() => fake.close());
  const sender = await senderOf(t, `127.0.0.1:${fake.port}`);
  const src = await tempDir('tavrin-push-src-');
  t.after(() => removeDir(src));
  await writeRandom(path.join(src, 'one.bin'), 1000);
  const { end } = await push(sender, [path.join(src, 'one.bin')]);
  assert.equal(end.state, 'failed');
  assert.equal(end.error, 'the receiver could not decrypt the data');
  assert.equal(end.sent, 0);
  assert.equal(fake.calls.filter((c) => c.startsWith('PUT')).length, 1, fake.calls.join('\n'));
});

test('a text to an app arrives sealed: "text-sent"', async (t) => {
  if (needsOwnNetwork(t)) return;
  const b = await ownHost(t, { args: QUIET });
  const winB = await openHostWindow(b);
  const sender = await senderOf(t, `127.0.0.1:${b.port}`);
  const aInfo = await info(sender.a);
  await sender.win.conn.send({ type: 'to', to: sender.app.id, data: { kind: 'text', text: 'héllo from A' } });
  const sentNote = await sender.win.conn.next((m) => m.type === 'push' && m.state === 'text-sent');
  assert.deepEqual(sentNote, { type: 'push', state: 'text-sent', to: sender.app.id });
  const got = await winB.conn.next((m) => m.type === 'msg' && m.data?.kind === 'text');
  assert.equal(got.from, aInfo.id);
  assert.equal(got.data.text, 'héllo from A');
  assert.equal(got.data.e2e, true);
});

// A push of one new file of `size` bytes to a receiver that accepts everything, whose
// folders outlive its restarts, behind a proxy that holds back its confirmations: resolves
// once the receiver has confirmed a part (the sender has not heard it yet). kill() kills
// the receiver and lets the held answers go; restart() starts it again on its port.
async function pushToRestartingReceiver(t, name, size) {
  const dataB = await tempDir('tavrin-data-');
  const dirB = await tempDir('tavrin-save-');
  t.after(() => Promise.all([removeDir(dataB), removeDir(dirB)]));
  const argsB = [...QUIET, '-accept-all'];
  let b = await startHost({ args: argsB, dataDir: dataB, dir: dirB });
  t.after(() => b?.dispose());
  const port = b.port;
  const { proxy, confirmed, release } = await confirmationsHeldFor(t, port);
  const sender = await senderOf(t, `127.0.0.1:${proxy.port}`);
  const src = await tempDir('tavrin-push-src-');
  t.after(() => removeDir(src));
  const data = await writeRandom(path.join(src, name), size);
  const sent = await outbox(sender, [path.join(src, name)]);
  assert.equal(sent.status, 200, sent.text);
  await waitFor(confirmed, 60000, { what: 'a segment confirmed by the receiver' });
  return {
    sender,
    tid: sent.json.tid,
    data,
    dataB,
    dirB,
    proxy,
    kill: async () => {
      await b.stop('SIGKILL');
      b = null;
      release();
    },
    restart: async () => {
      b = await startHost({ args: argsB, dataDir: dataB, dir: dirB, port });
    },
  };
}

test('a receiver killed halfway and restarted gets only what it does not hold', async (t) => {
  if (needsOwnNetwork(t)) return;
  // The receiver's confirmations are held back until it has stored what it holds and is
  // killed.
  const { sender, tid, data, dataB, dirB, proxy, kill, restart } = await pushToRestartingReceiver(
    t,
    'resumed.bin',
    96 * MiB + 12345,
  );
  await waitFor(
    async () =>
      JSON.parse(await fs.readFile(path.join(dataB, 'tavrin-host.json'), 'utf8')).offers?.[tid]?.recv?.['0']?.ranges
        ?.length > 0,
    // The receiver first syncs what it wrote (slow on a busy disk), then saves.
    30000,
    { what: "received ranges in the receiver's settings file" },
  );
  const killedSeq = Math.max(...proxy.log.map((e) => Math.max(e.arrived, e.answered)));
  await kill();
  await restart();
  const end = await sender.win.conn.next((m) => m.type === 'push' && m.tid === tid && ENDED.includes(m.state), 120000);
  assert.equal(end.state, 'done', JSON.stringify(end));
  assert.ok((await fs.readFile(path.join(dirB, 'resumed.bin'))).equals(data), 'arrived byte-exact');

  // Every status answer of the restarted receiver names what it holds; no PUT that came
  // after such an answer may carry any of it again.
  const restarted = proxy.log.filter((e) => e.arrived > killedSeq);
  const heldAnswers = restarted.filter(
    (e) => e.method === 'GET' && e.url === `/api/up/${tid}/0` && e.status === 200 && Array.isArray(e.json?.ranges),
  );
  assert.ok(heldAnswers.length > 0, 'the sender asked the restarted receiver what it holds');
  assert.ok(
    heldAnswers[0].json.ranges.some(([s, f]) => f > s),
    `the restarted receiver held something: ${JSON.stringify(heldAnswers[0].json)}`,
  );
  for (const p of puts(restarted)) {
    const [lo, hi] = plainRange(p);
    for (const a of heldAnswers.filter((x) => x.answered < p.arrived))
      for (const [s, f] of a.json.ranges)
        assert.ok(hi <= s || lo >= f, `[${lo}, ${hi}) sent again after the receiver said it held [${s}, ${f})`);
  }
});

test('a receiver that lost an accepted push with its settings is offered it again: the file arrives once', async (t) => {
  if (needsOwnNetwork(t)) return;
  const { sender, tid, data, dataB, dirB, kill, restart } = await pushToRestartingReceiver(
    t,
    'taken-again.bin',
    40 * MiB + 5,
  );
  await kill();
  // Its settings lose the offer (as with a receiver that told "accepted" before storing it).
  const settingsB = path.join(dataB, 'tavrin-host.json');
  const settings = JSON.parse(await fs.readFile(settingsB, 'utf8'));
  delete settings.offers?.[tid];
  await fs.writeFile(settingsB, JSON.stringify(settings));
  await restart();

  const end = await sender.win.conn.next((m) => m.type === 'push' && m.tid === tid && ENDED.includes(m.state), 120000);
  assert.equal(end.state, 'done', JSON.stringify(end));
  // The part file of the forgotten offer is named by nothing the receiver knows any more.
  const saved = await filesUnder(dirB);
  for (const name of saved.keys()) if (name.endsWith('.kxpart')) saved.delete(name);
  sameFiles(saved, new Map([['taken-again.bin', data]]));
});

// Killed, or stopped as at a shutdown of the PC: either way the push goes on at the next start.
for (const [how, signal] of [
  ['killed', 'SIGKILL'],
  ['stopped', 'SIGTERM'],
]) {
  test(`a sender ${how} halfway resumes its push after its restart: the file arrives once, no part is left`, async (t) => {
    if (needsOwnNetwork(t)) return;
    const b = await ownHost(t, { args: [...QUIET, '-accept-all'] });
    // The receiver's confirmations are held back until the sender is gone.
    const { proxy, confirmed, release } = await confirmationsHeldFor(t, b.port);

    // The sender reconnects to the apps it knows when it starts, and watches them closely.
    const dataA = await tempDir('tavrin-data-');
    t.after(() => removeDir(dataA));
    const argsA = ['-watch-ms', '300'];
    let a = await startHost({ args: argsA, dataDir: dataA });
    t.after(() => a.dispose());
    const sender = await connectedSender(a, `127.0.0.1:${proxy.port}`);

    const src = await tempDir('tavrin-push-src-');
    t.after(() => removeDir(src));
    const data = await writeRandom(path.join(src, 'resumed-by-sender.bin'), 40 * MiB + 7);
    const sent = await outbox(sender, [path.join(src, 'resumed-by-sender.bin')]);
    assert.equal(sent.status, 200, sent.text);
    const { tid } = sent.json;
    const storedPushes = async () =>
      JSON.parse(await fs.readFile(path.join(dataA, 'tavrin-host.json'), 'utf8')).pushes ?? {};
    await waitFor(async () => tid in (await storedPushes()), 10000, { what: 'the push stored while it runs' });
    await waitFor(confirmed, 60000, { what: 'a segment confirmed by the receiver' });

    await a.stop(signal);
    release();
    a = await startHost({ args: argsA, dataDir: dataA, port: a.port });
    const winAgain = await openHostWindow(a);
    const end = await winAgain.conn.next((m) => m.type === 'push' && m.tid === tid && ENDED.includes(m.state), 120000);
    assert.equal(end.state, 'done', JSON.stringify(end));

    // One copy, byte-exact, and nothing else in the save folder (no part file, no "(1)").
    sameFiles(await filesUnder(b.dir), new Map([['resumed-by-sender.bin', data]]));
    await waitFor(async () => !(tid in (await storedPushes())), 10000, { what: 'the ended push forgotten' });
  });
}

// pushToRestartingReceiver, with the receiver then killed and left down: resolves once the
// push is "away".
async function receiverGoneMidPush(t, name, size) {
  const push = await pushToRestartingReceiver(t, name, size);
  const { sender, tid } = push;
  await push.kill();
  // Every try of the upload fails (about 20 s) before the push is called away.
  const away = await sender.win.conn.next(
    (m) => m.type === 'push' && m.tid === tid && (m.state === 'away' || ENDED.includes(m.state)),
    90000,
  );
  assert.equal(away.state, 'away', JSON.stringify(away));
  const stored = async () =>
    JSON.parse(await fs.readFile(path.join(sender.a.dataDir, 'tavrin-host.json'), 'utf8')).pushes ?? {};
  return { ...push, stored };
}

test('a receiver away past every try: the push waits "away", and goes on once it is back; windows opened meanwhile see it', async (t) => {
  if (needsOwnNetwork(t)) return;
  const { sender, tid, data, dirB, restart, stored } = await receiverGoneMidPush(t, 'patient-sender.bin', 40 * MiB + 3);
  assert.ok(tid in (await stored()), 'an away push stays stored');

  // A window opened now is shown the push, with its files.
  const second = await openHostWindow(sender.a);
  const shown = await second.conn.next((m) => m.type === 'push' && m.tid === tid);
  assert.equal(shown.state, 'away');
  assert.deepEqual(
    shown.meta.map((f) => [f.name, f.size]),
    [['patient-sender.bin', data.length]],
  );

  // No window is open while the push goes on and ends.
  await sender.win.conn.close();
  await second.conn.close();
  await restart();
  await waitFor(async () => !(tid in (await stored())), 120000, { what: 'the push ended and forgotten' });
  sameFiles(await filesUnder(dirB), new Map([['patient-sender.bin', data]]));

  // The next window hears how it ended.
  const later = await openHostWindow(sender.a);
  const end = await later.conn.next((m) => m.type === 'push' && m.tid === tid);
  assert.equal(end.state, 'done', JSON.stringify(end));
  assert.equal(end.meta?.[0]?.name, 'patient-sender.bin');
});

test('a sender restarted while its receiver is away shows the push waiting at once, and it arrives once the receiver is back', async (t) => {
  if (needsOwnNetwork(t)) return;
  const { sender, tid, data, dirB, restart, stored } = await receiverGoneMidPush(t, 'waits-for-both.bin', 24 * MiB + 9);
  const { a } = sender;
  await a.stop('SIGKILL');
  // This start reconnects to the apps it knows, and watches them closely.
  const again = await startHost({ args: ['-watch-ms', '300'], dataDir: a.dataDir, port: a.port });
  t.after(() => again.dispose());

  // The receiver is still down: the new start cannot take the push up, yet its window shows it.
  const win = await openHostWindow(again);
  const shown = await win.conn.next((m) => m.type === 'push' && m.tid === tid, 10000);
  assert.equal(shown.state, 'away', JSON.stringify(shown));
  assert.deepEqual(
    shown.meta.map((f) => [f.name, f.size]),
    [['waits-for-both.bin', data.length]],
  );

  await restart();
  const end = await win.conn.next((m) => m.type === 'push' && m.tid === tid && ENDED.includes(m.state), 120000);
  assert.equal(end.state, 'done', JSON.stringify(end));
  sameFiles(await filesUnder(dirB), new Map([['waits-for-both.bin', data]]));
  await waitFor(async () => !(tid in (await stored())), 10000, { what: 'the ended push forgotten' });
});

test("the window's Cancel on a push stops it, whether it runs or waits for its receiver", async (t) => {
  if (needsOwnNetwork(t)) return;
  const { sender, tid, dirB, restart, stored } = await receiverGoneMidPush(t, 'unwanted.bin', 24 * MiB);
  await sender.win.conn.send({ type: 'to', to: sender.app.id, data: { kind: 'cancel', tid } });
  const end = await sender.win.conn.next((m) => m.type === 'push' && m.tid === tid && ENDED.includes(m.state));
  assert.deepEqual([end.state, end.error], ['failed', 'cancelled']);
  await waitFor(async () => !(tid in (await stored())), 5000, { what: 'the cancelled push forgotten' });

  // Back again, the receiver hears nothing more of it: past the pause and the resume
  // loop's period, no new report and no finished file.
  await restart();
  await sleep(8000);
  assert.equal(sender.win.conn.filter((m) => m.type === 'push' && m.tid === tid && m.state === 'waiting').length, 1);
  assert.ok(!(await filesUnder(dirB)).has('unwanted.bin'));

  // A running push: it stops at its next step.
  const src = await tempDir('tavrin-push-src-');
  t.after(() => removeDir(src));
  await writeRandom(path.join(src, 'stopped.bin'), 64 * MiB);
  const sent = await outbox(sender, [path.join(src, 'stopped.bin')]);
  const running = sent.json.tid;
  await sender.win.conn.next((m) => m.type === 'push' && m.tid === running && m.state === 'sending', 30000);
  await sender.win.conn.send({ type: 'to', to: sender.app.id, data: { kind: 'cancel', tid: running } });
  const stopped = await sender.win.conn.next(
    (m) => m.type === 'push' && m.tid === running && ENDED.includes(m.state),
    30000,
  );
  assert.deepEqual([stopped.state, stopped.error], ['failed', 'cancelled']);
  await waitFor(async () => !(running in (await stored())), 5000, { what: 'the cancelled push forgotten' });
});

const run = promisify(execFile);

// A rule of this network namespace that resets every TCP packet to `address`:`port`, as a
// route that drops away does; removed by the returned function.
async function blockRoute(address, port) {
  const table = `kxpush${process.pid}`;
  await run('nft', ['add', 'table', 'inet', table]);
  await run('nft', ['add', 'chain', 'inet', table, 'in', '{ type filter hook input priority 0 ; }']);
  await run('nft', [
    'add',
    'rule',
    'inet',
    table,
    'in',
    'ip',
    'daddr',
    address,
    'tcp',
    'dport',
    String(port),
    'reject',
    'with',
    'tcp',
    'reset',
  ]);
  return () => run('nft', ['delete', 'table', 'inet', table]).catch(() => {});
}

test('a route that stops answering mid-push: the push moves to the other and completes', async (t) => {
  if (needsOwnNetwork(t)) return;
  if (!(await run('nft', ['--version']).catch(() => null)))
    return t.skip('nft is not installed (scripts/setup installs nftables)');
  const b = await ownHost(t, { args: [...QUIET, '-accept-all', '-bind', '0.0.0.0'] });
  // The app is known at two addresses of this machine, both seen answering.
  const sender = await senderOf(t, `127.0.0.2:${b.port}`);
  const again = await api(sender.a.port, '/api/connect', {
    method: 'POST',
    headers: { 'X-KX-Token': sender.win.join.token },
    body: { url: `127.0.0.3:${b.port}` },
  });
  assert.equal(again.status, 200, again.text);
  const src = await tempDir('tavrin-push-src-');
  t.after(() => removeDir(src));
  const size = 1536 * MiB;
  await fs.writeFile(path.join(src, 'long.bin'), '');
  await fs.truncate(path.join(src, 'long.bin'), size);

  const sent = await outbox(sender, [path.join(src, 'long.bin')]);
  const { tid } = sent.json;
  await sender.win.conn.next((m) => m.type === 'push' && m.tid === tid && m.state === 'sending' && m.sent > 0, 60000);
  // The route in use is the one the measuring before the push chose.
  const esc = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const logOf = async () => sender.a.stdout();
  const measured = new RegExp(`route ${esc(sender.app.name)} \\S+ http://([\\d.]+):${b.port}`);
  const inUse = measured.exec(await waitFor(async () => measured.test(await logOf()) && logOf(), 10000))[1];
  const unblock = await blockRoute(inUse, b.port);
  t.after(unblock);

  const end = await sender.win.conn.next((m) => m.type === 'push' && m.tid === tid && ENDED.includes(m.state), 180000);
  assert.equal(end.state, 'done', JSON.stringify(end));
  const switched = sender.win.conn.filter((m) => m.type === 'push' && m.tid === tid && m.routeSwitch === true);
  assert.ok(switched.length > 0, 'the host window heard of the switch');
  assert.equal(typeof switched[0].sent, 'number');
  assert.equal(typeof switched[0].ms, 'number');
  const moved = new RegExp(`route switch ${esc(sender.app.name)} \\S+ http://([\\d.]+):${b.port}`).exec(await logOf());
  assert.ok(moved, 'the switch is in the log');
  assert.notEqual(moved[1], inUse);
  assert.equal((await fs.stat(path.join(b.dir, 'long.bin'))).size, size);
});
