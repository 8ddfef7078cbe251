// Discovery between two real hosts, each in a network namespace of its own joined by a
// veth pair (made here, removed at the end): they find each other by broadcast, an "ask"
// is answered to its sender alone, a host that stops is dropped 12-15 s after its last
// datagram, and a discovery port that cannot be shared is reported in the log.
// Nothing here runs outside the namespaces this test makes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { linkedNamespaces, NamespacesUnavailable, hostIn, agentIn } from './lib/netns.mjs';
import { WAIT_SCALE } from './lib/util.mjs';

const DISCO = 53531;
let net = null;
let skipReason = '';
const cleanups = [];

before(async () => {
  try {
    net = await linkedNamespaces('kxd');
  } catch (err) {
    if (!(err instanceof NamespacesUnavailable)) throw err;
    skipReason = err.message;
  }
});

after(async () => {
  for (const clean of cleanups.reverse()) await clean().catch(() => {});
  await net?.remove();
});

const appsNow = (agent) =>
  agent
    .events()
    .filter((e) => e.apps)
    .at(-1)?.apps ?? [];

test('two hosts find each other, answer asks to the sender, and drop a host that stopped', async (t) => {
  if (!net) return t.skip(skipReason);
  const hostA = await hostIn(net.a.ns, { disco: DISCO });
  cleanups.push(hostA.dispose);
  const windowA = agentIn(net.a.ns, ['window', String(hostA.port), hostA.hostKey]);
  cleanups.push(windowA.stop);
  const idA = (await windowA.next((e) => e.hostId)).hostId;
  await windowA.next((e) => e.apps);
  const startedB = Date.now();
  const hostB = await hostIn(net.b.ns, { disco: DISCO });
  cleanups.push(hostB.dispose);
  const windowB = agentIn(net.b.ns, ['window', String(hostB.port), hostB.hostKey]);
  cleanups.push(windowB.stop);
  const idB = (await windowB.next((e) => e.hostId)).hostId;

  // B's first datagram asks, so A answers at once: both know each other within seconds.
  const seenByA = await windowA.next((e) => e.apps?.some((a) => a.id === idB));
  await windowB.next((e) => e.apps?.some((a) => a.id === idA));
  const b = seenByA.apps.find((a) => a.id === idB);
  assert.ok(seenByA.t - startedB < 6000 * WAIT_SCALE, `found ${seenByA.t - startedB} ms after B was started`);
  assert.equal(b.url, `http://${net.b.address}:${hostB.port}`);
  assert.equal(b.route, 'lan');
  assert.equal(b.state, 'connected');
  assert.equal(b.isApp, true);
  assert.equal(b.kind, 'windows');
  assert.ok(b.caps.includes('route') && b.pub.length > 40, JSON.stringify(b));
  assert.ok(!seenByA.apps.some((a) => a.id === idA), 'a host never lists itself');

  // Three asks from A's address: three answers to that address alone. The agent's
  // unicast socket hears only datagrams sent to A's address, its broadcast socket only
  // broadcasts, where B's regular announcements (one per 3 s) are all that may appear.
  const asker = agentIn(net.a.ns, ['udp', String(DISCO), `${net.a.address},${net.a.bcast}`, net.b.address, '3']);
  cleanups.push(asker.stop);
  const ready = await asker.next((e) => e.ready);
  const asked = await asker.next((e) => e.asked);
  await new Promise((resolve) => setTimeout(resolve, 500));
  const fromB = asker.events().filter((e) => e.id === idB && e.t >= ready.t && e.t <= asked.t + 500);
  const answers = fromB.filter((e) => e.on === net.a.address);
  assert.equal(answers.length, 3, JSON.stringify(asker.events()));
  assert.ok(answers.every((e) => e.ask === false && e.from === net.b.address));
  assert.ok(fromB.filter((e) => e.on === net.a.bcast).length <= 1, JSON.stringify(fromB));
  await asker.stop();

  // Datagrams that are not for discovery, damaged, too big, carrying B's own id or an
  // absurd port: B lists nothing new and logs nothing.
  const good = { kx: 1, v: '1.5.2', id: 'junk-app-000001', name: 'Junk', kind: 'android', port: 53530 };
  const junk = [
    'hello',
    '',
    JSON.stringify({ ...good, kx: 2 }),
    JSON.stringify({ ...good, kx: undefined }),
    JSON.stringify({ ...good, id: idB }),
    JSON.stringify({ ...good, name: 'x'.repeat(20000) }),
    JSON.stringify(good).slice(0, 40),
    ...[0, 65536, -5, 80.5, 'web', true].map((port) => JSON.stringify({ ...good, port })),
    JSON.stringify({ ...good, id: 'has space' }),
  ];
  const listsBefore = windowB.events().length;
  const logBefore = hostB.stdout();
  const sender = agentIn(net.a.ns, [
    'send',
    String(DISCO),
    net.b.address,
    Buffer.from(JSON.stringify(junk)).toString('base64'),
  ]);
  cleanups.push(sender.stop);
  await sender.next((e) => e.sent);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const newLists = windowB.events().slice(listsBefore);
  assert.ok(
    newLists.every((e) => !e.apps?.some((a) => a.id === good.id || a.id === idB || a.id === 'has space')),
    JSON.stringify(newLists),
  );
  assert.equal(hostB.stdout(), logBefore);

  // A stops: B drops it between 12 and 15 s after the last datagram B received from it.
  const heardByB = agentIn(net.b.ns, ['udp', String(DISCO), net.b.bcast]);
  cleanups.push(heardByB.stop);
  await heardByB.next((e) => e.id === idA, 5000);
  await hostA.stop();
  const stoppedAt = Date.now();
  const dropped = await windowB.next((e) => e.t > stoppedAt && !e.apps?.some((a) => a.id === idA), 20000);
  const lastHeard = heardByB
    .events()
    .filter((e) => e.id === idA)
    .at(-1).t;
  const silence = dropped.t - lastHeard;
  // The upper bound allows for the device list's way to the window on a busy machine.
  assert.ok(silence >= 12000 && silence <= 15000 + 500 * WAIT_SCALE, `dropped ${silence} ms after A's last datagram`);
  assert.ok(appsNow(windowB).every((a) => a.id !== idA));
});

test('a discovery port held without sharing: "discovery error" in the log, the host serves on', async (t) => {
  if (!net) return t.skip(skipReason);
  // The agent's sockets are shareable; a plain socket is not: hold the port with one.
  const holder = agentIn(net.a.ns, ['hold', String(DISCO + 1)]);
  cleanups.push(holder.stop);
  await holder.next((e) => e.ready);
  const host = await hostIn(net.a.ns, { port: 53533, disco: DISCO + 1 });
  cleanups.push(host.dispose);
  const window = agentIn(net.a.ns, ['window', String(host.port), host.hostKey]);
  cleanups.push(window.stop);
  await window.next((e) => e.hostId);
  assert.match(host.stdout(), /discovery error bind 53532: /);
});
