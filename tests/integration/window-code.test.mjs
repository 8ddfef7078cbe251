// The host's own window opens on a one-time code, not on the host key: a browser's command
// line is readable by every user of the PC, and the key makes anyone a host window. The
// code is exchanged once, from this machine, within a minute; a second start of the
// program gets its code from the running host with the key of the instance file. Also the
// host-window endpoints that use this PC's files answer only on this machine.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import os from 'node:os';
import { startHost, sharedHostFor, api, sleep, waitFor } from './lib/host.mjs';
import { joinDevice, openHostWindow } from './lib/ws.mjs';

const CODE = /^[0-9a-f]{32}$/;
const CODE_LIFE_MS = 60000;
const show = (res) => `${res.status} ${res.text?.slice(0, 300)}`;

const sharedHost = sharedHostFor();

// A non-loopback IPv4 address of this machine, or undefined.
function lanAddress() {
  for (const list of Object.values(os.networkInterfaces()))
    for (const a of list ?? []) if (a.family === 'IPv4' && !a.internal) return a.address;
  return undefined;
}

// A POST to the host reached at `address`, a LAN address: the request then comes from it.
const postAt = (address, port, path, { headers = {}, body = {} } = {}) =>
  api(port, path, { method: 'POST', headers, body, address });

const askCode = (host, key = host.hostKey, method = 'POST') =>
  api(host.port, '/api/window-code', { method, headers: key === null ? {} : { 'X-KX-HostKey': key } });

async function mintCode(host) {
  const res = await askCode(host);
  assert.equal(res.status, 200, show(res));
  assert.match(res.json.code, CODE);
  return res.json.code;
}

describe('the window code', { concurrency: true }, () => {
  test('the window opens on a code that works once, and the host key never shows', async (t) => {
    const host = await startHost({ noUi: false });
    t.after(() => host.dispose());
    // The instance file that marks the host ready is written before the window opens.
    const windowLine = /Open the host window at http:\/\/127\.0\.0\.1:(\d+)\/\?code=([0-9a-f]+)\n/;
    const m = await waitFor(() => windowLine.exec(host.stdout()), 15000, { what: 'the window address' }).catch(
      () => null,
    );
    assert.ok(m, `the window address is printed:\n${host.stdout()}`);
    assert.equal(Number(m[1]), host.port);
    assert.ok(!host.stdout().includes(host.hostKey), `the host key is not printed:\n${host.stdout()}`);

    const info = (await api(host.port, '/api/info')).json;
    const win = await joinDevice(host, { id: null, name: 'Window', code: m[2] });
    assert.equal(win.status, 200, show(win));
    assert.equal(win.body.isHost, true);
    assert.deepEqual(win.body.you, { id: info.id });
    assert.equal(win.body.hostKey, host.hostKey, 'the window keeps the key for its bridge and later joins');

    for (const [what, code] of [
      ['a second use', m[2]],
      ['a made-up code', '0'.repeat(32)],
      ['an empty code', ''],
      ['the code of another start', 'f'.repeat(32)],
    ]) {
      const res = await joinDevice(host, { name: 'Window', code });
      if (code === '') {
        assert.equal(res.status, 200, `${what} is an ordinary join: ${show(res)}`);
        assert.ok(!res.body.isHost && !res.body.hostKey, `${what}: ${show(res)}`);
      } else {
        assert.equal(res.status, 403, `${what}: ${show(res)}`);
        assert.deepEqual(res.body, { error: 'code' }, what);
      }
    }
  });

  test('a code opens nothing once its minute is over', { timeout: CODE_LIFE_MS + 30000 }, async () => {
    const host = await sharedHost();
    const code = await mintCode(host);
    await sleep(CODE_LIFE_MS + 1000);
    const res = await joinDevice(host, { code });
    assert.equal(res.status, 403, show(res));
    assert.deepEqual(res.body, { error: 'code' });
  });

  test('only the host key from this machine gets a code', async (t) => {
    const host = await sharedHost();
    const otherKey = host.hostKey.slice(0, -1) + (host.hostKey.endsWith('0') ? '1' : '0');
    for (const [what, res] of [
      ['no key', await askCode(host, null)],
      ['a wrong key', await askCode(host, otherKey)],
      ['the key in upper case', await askCode(host, host.hostKey.toUpperCase())],
      ['a GET', await askCode(host, host.hostKey, 'GET')],
    ]) {
      assert.equal(res.status, 403, `${what}: ${show(res)}`);
      assert.deepEqual(res.json, { error: 'not allowed' }, what);
    }
    const code = await mintCode(host);
    const lan = lanAddress();
    if (!lan) return t.skip('this machine has no LAN address');
    const fromLan = await postAt(lan, host.port, '/api/window-code', { headers: { 'X-KX-HostKey': host.hostKey } });
    assert.equal(fromLan.status, 403, `a code for a LAN address: ${show(fromLan)}`);
    const redeemFromLan = await postAt(lan, host.port, '/api/join', { body: { code } });
    assert.equal(redeemFromLan.status, 403, `a code from a LAN address: ${show(redeemFromLan)}`);
    // Refused from the LAN, the code is still good on this machine.
    const here = await joinDevice(host, { code });
    assert.equal(here.status, 200, show(here));
    assert.equal(here.body.isHost, true);
  });
});

test("a host window uses this PC's files (the outbox) only from this machine", async (t) => {
  const host = await sharedHost();
  const lan = lanAddress();
  if (!lan) return t.skip('this machine has no LAN address');
  const { join, conn } = await openHostWindow(host);
  t.after(() => conn.close());
  const res = await postAt(lan, host.port, '/api/outbox', {
    headers: { 'X-KX-Token': join.token },
    body: { to: 'anyone', paths: ['/etc/hostname'] },
  });
  assert.equal(res.status, 403, show(res));
  assert.deepEqual(res.json, {});
});
