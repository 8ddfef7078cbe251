// Watching remembered apps between real hosts on loopback, in a network of the test's own
// (ctest starts this file in one; elsewhere it is skipped, since sweeps probe every
// address of this PC's networks): a restart brings a remembered app back as
// "reconnecting" until it answers again; an app that stops is "reconnecting" at the next
// watch tick and "offline" after seven failed sweeps; an app that moved to another
// loopback address is found by a sweep; an offline app is found again when it returns.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { needsOwnNetwork } from './lib/netns.mjs';
import { waitFor } from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { hostsFor, adopt } from './lib/apps.mjs';

const WATCH_MS = 300;
const WATCHING = ['-watch-ms', String(WATCH_MS), '-sweep-loopback'];

const appIn = (message, id) => (message.apps ?? []).find((a) => a.id === id);
const stateOf = (id, state) => (m) => m.type === 'peers' && appIn(m, id)?.state === state;

test('a restart brings a remembered app back as reconnecting, then connected', async (t) => {
  if (needsOwnNetwork(t)) return;
  const hosts = await hostsFor(t);
  const dataA = await hosts.folder();
  const dataB = await hosts.folder();
  const hostA = await hosts.start({ dataDir: dataA, args: WATCHING });
  let hostB = await hosts.start({ dataDir: dataB, args: ['-no-reconnect'] });
  const b = await adopt(hostA, hostB, (await openHostWindow(hostA)).conn);
  await hostA.stop();
  await hostB.stop();

  const again = await hosts.start({ dataDir: dataA, port: hostA.port, args: WATCHING });
  const { conn } = await openHostWindow(again);
  const back = appIn(await conn.next(stateOf(b.id, 'reconnecting')), b.id);
  assert.equal(back.url, `http://127.0.0.1:${hostB.port}`);
  hostB = await hosts.start({ dataDir: dataB, port: hostB.port, args: ['-no-reconnect'] });
  const found = appIn(await conn.next(stateOf(b.id, 'connected'), 10000), b.id);
  // B listens on every address: a sweep that was under way when it came back may reach it
  // at another loopback address before the remembered one is tried again.
  assert.match(found.url, new RegExp(`^http://127\\.0\\.0\\.\\d+:${hostB.port}$`));
});

test('an app that stops goes reconnecting, then offline after seven sweeps, and is found again', async (t) => {
  if (needsOwnNetwork(t)) return;
  const hosts = await hostsFor(t);
  const dataB = await hosts.folder();
  const hostA = await hosts.start({ args: WATCHING });
  const hostB = await hosts.start({ dataDir: dataB, args: ['-no-reconnect'] });
  const { conn } = await openHostWindow(hostA);
  const b = await adopt(hostA, hostB, conn);

  // Moved: B comes back at another loopback address on its port, and a sweep finds it.
  const lost = Date.now();
  await hostB.stop();
  await conn.next(stateOf(b.id, 'reconnecting'), 3000);
  const reconnectingMs = Date.now() - lost;
  const moved = await hosts.start({ dataDir: dataB, port: hostB.port, args: ['-no-reconnect', '-bind', '127.0.0.2'] });
  const returned = Date.now();
  const atNewAddress = (m) => stateOf(b.id, 'connected')(m) && appIn(m, b.id).url.startsWith('http://127.0.0.2:');
  const there = appIn(await conn.next(atNewAddress, 10000), b.id);
  const sweepFoundMs = Date.now() - returned;
  assert.equal(there.url, `http://127.0.0.2:${moved.port}`);

  // Gone for good: offline after more than six failed sweeps, and out of the list.
  const arrivals = [];
  conn.ws.on('message', (data) => arrivals.push({ at: Date.now(), m: JSON.parse(data.toString('utf8')) }));
  const gone = Date.now();
  await moved.stop();
  const arrived = (test) => arrivals.find((a) => test(a.m));
  const dropped = (m) => m.type === 'peers' && !appIn(m, b.id);
  const reconnectingAt = (await waitFor(() => arrived(stateOf(b.id, 'reconnecting')), 3000)).at;
  const { at: offlineAt, m: last } = await waitFor(() => arrived(dropped), 20000, { what: 'the app offline' });
  const offlineMs = offlineAt - gone;
  // The first sweep starts at the tick that finds the app gone; six more need six ticks.
  assert.ok(
    offlineAt - reconnectingAt >= 5 * WATCH_MS,
    `offline only after seven sweeps, one per watch tick (${offlineAt - reconnectingAt} ms)`,
  );
  assert.deepEqual(last.apps, [], 'an offline app is not listed');

  // An offline app is no longer swept; it comes back when it joins again, on another port.
  const returning = await hosts.start({ dataDir: dataB, args: ['-no-reconnect'] });
  assert.notEqual(returning.port, hostB.port);
  const joinedAt = Date.now();
  await adopt(hostA, returning, conn);
  const foundAgainMs = Date.now() - joinedAt;
  const listed = appIn(conn.filter((m) => m.type === 'peers' && appIn(m, b.id)).at(-1), b.id);
  assert.equal(listed.url, `http://127.0.0.1:${returning.port}`);
  t.diagnostic(
    `watch every ${WATCH_MS} ms on loopback: reconnecting after ${reconnectingMs} ms, ` +
      `a moved app found ${sweepFoundMs} ms after it returned, offline after ${offlineMs} ms, ` +
      `found again ${foundAgainMs} ms after it joined`,
  );
});
