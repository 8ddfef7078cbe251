// Guessing the join PIN, played against the real program: after a few wrong PINs an
// address must wait (429 with "Retry-After"), even with the right PIN, while a right PIN
// from another address is never held up and a right PIN clears the address's count.
// 127.0.0.x are all this machine, so the test speaks from two of them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, api, tempDir, removeDir } from './lib/host.mjs';

const PIN = '2468';
const FREE_TRIES = 5;
const FIRST_WAIT_S = 30;

// POST /api/join from the given local address; {status, retryAfter (header), json, text}.
async function joinFrom(host, localAddress, body) {
  const res = await api(host.port, '/api/join', { method: 'POST', body, localAddress });
  return { ...res, retryAfter: res.headers['retry-after'] };
}

async function hostWithPin(t) {
  const dataDir = await tempDir('tavrin-data-');
  t.after(() => removeDir(dataDir));
  await fsp.writeFile(path.join(dataDir, 'tavrin-host.json'), JSON.stringify({ pin: PIN }));
  const host = await startHost({ dataDir });
  t.after(() => host.dispose());
  return host;
}

const show = (res) => `${res.status} ${res.retryAfter ?? ''} ${res.text}`;

test('wrong PINs from one address bring a wait; another address and a right PIN are not held up', async (t) => {
  const host = await hostWithPin(t);
  const guesser = '127.0.0.1';
  const neighbour = '127.0.0.2';
  const guess = (pin) => joinFrom(host, guesser, { id: 'pg-guesser', pin });

  // Free tries, then a right PIN clears the count: the next free tries are free again.
  for (const pin of ['0000', '0001', '0002', '0003']) assert.equal((await guess(pin)).status, 403);
  assert.equal((await guess(PIN)).status, 200, 'the right PIN joins and clears the count');
  for (const pin of ['0004', '0005', '0006', '0007']) {
    const res = await guess(pin);
    assert.equal(res.status, 403, `after a right PIN, "${pin}" is a free try again: ${show(res)}`);
    assert.deepEqual(res.json, { error: 'pin' });
  }
  // Sending no PIN at all is not a guess.
  for (let i = 0; i < FREE_TRIES; i++) assert.equal((await guess('')).status, 403);

  // The fifth wrong PIN in a row starts the wait.
  const fifth = await guess('0008');
  assert.equal(fifth.status, 429, show(fifth));
  assert.equal(fifth.json?.error, 'pin', show(fifth));
  assert.equal(Number(fifth.retryAfter), FIRST_WAIT_S, show(fifth));
  // While it waits, not even the right PIN is checked.
  const waiting = await guess(PIN);
  assert.equal(waiting.status, 429, show(waiting));
  assert.ok(Number(waiting.retryAfter) > 0 && Number(waiting.retryAfter) <= FIRST_WAIT_S, show(waiting));

  // Another address keeps its own count and joins with the right PIN.
  const other = await joinFrom(host, neighbour, { id: 'pg-neighbour', pin: PIN });
  assert.equal(other.status, 200, show(other));
  const otherWrong = await joinFrom(host, neighbour, { id: 'pg-neighbour', pin: '1111' });
  assert.equal(otherWrong.status, 403, show(otherWrong));
  // The host window does not need the PIN and is never held up.
  const win = await joinFrom(host, guesser, { hostKey: host.hostKey });
  assert.equal(win.status, 200, show(win));
});
