// The host window's bridge (/api/lite/...) and its script, over loopback: who may call it,
// staging dropped files, sending and opening local paths, and the file picker through a
// stand-in "zenity" placed first on PATH.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startHost, api, tempDir, removeDir } from './lib/host.mjs';
import { Device } from './lib/device.mjs';

const show = (res) => `${res.status} ${res.text}`;
const isOffer = (m) => m.type === 'msg' && m.data?.kind === 'offer';

// A bridge call as the host window's page makes it; key null sends no host key.
function lite(host, name, { body = {}, headers = {}, method = 'POST', key = host.hostKey } = {}) {
  const sendHeaders = { ...headers };
  if (key !== null) sendHeaders['X-KX-HostKey'] = key;
  return api(host.port, `/api/lite/${name}`, { method, headers: sendHeaders, body });
}

// The host key with its last character changed.
const otherKey = (key) => key.slice(0, -1) + (key.at(-1) === '0' ? '1' : '0');

// A non-loopback IPv4 address of this machine, or undefined.
function lanAddress() {
  for (const list of Object.values(os.networkInterfaces()))
    for (const a of list ?? []) if (a.family === 'IPv4' && !a.internal) return a.address;
  return undefined;
}

let work;
let native;
let plain;
let pickerOut;
let pickerArgs;

before(async () => {
  work = await tempDir('tavrin-bridge-');
  const bin = path.join(work, 'bin');
  await fsp.mkdir(bin);
  pickerOut = path.join(work, 'picker-out');
  pickerArgs = path.join(work, 'picker-args');
  await fsp.writeFile(pickerOut, '');
  await fsp.writeFile(
    path.join(bin, 'zenity'),
    `#!/bin/sh\nprintf '%s\\n' "$@" > '${pickerArgs}'\ncat '${pickerOut}'\n`,
    { mode: 0o755 },
  );
  native = await startHost({ env: { PATH: `${bin}:${process.env.PATH}`, DISPLAY: ':99' } });
  plain = await startHost({ args: ['-native=false'] });
});

after(async () => {
  await native?.dispose();
  await plain?.dispose();
  if (work) await removeDir(work);
});

// A device joined and connected to the native host, ready to receive offers.
async function receiver(t) {
  const device = new Device({ name: 'Phone', caps: ['e2e', 'bundle'] });
  await device.join(native);
  device.conn = await device.connect(native);
  t.after(() => device.conn.close());
  await device.conn.next('hello');
  return device;
}

describe('access', () => {
  const refusals = [
    ['a GET', () => lite(native, 'open', { method: 'GET', body: undefined })],
    ['a wrong host key', () => lite(native, 'open', { key: otherKey(native.hostKey) })],
    ['the host key in another case', () => lite(native, 'open', { key: native.hostKey.toUpperCase() })],
    ['no host key', () => lite(native, 'open', { key: null })],
    ['-native=false', () => lite(plain, 'open', { key: plain.hostKey })],
  ];
  for (const [what, call] of refusals) {
    test(`${what} is not allowed`, async () => {
      const res = await call();
      assert.equal(res.status, 403, show(res));
      assert.deepEqual(res.json, { error: 'not allowed' });
    });
  }

  test('a call from a LAN address is not allowed', async (t) => {
    const address = lanAddress();
    if (!address) return t.skip('this machine has no LAN address');
    const res = await new Promise((resolve, reject) => {
      import('node:http').then(({ default: http }) => {
        const req = http.request(
          {
            host: address,
            port: native.port,
            path: '/api/lite/open',
            method: 'POST',
            headers: { 'X-KX-HostKey': native.hostKey, 'Content-Type': 'application/json' },
          },
          (r) => {
            let text = '';
            r.setEncoding('utf8')
              .on('data', (s) => {
                text += s;
              })
              .on('end', () => resolve({ status: r.statusCode, text }));
          },
        );
        req.on('error', reject);
        req.end('{}');
      });
    });
    assert.equal(res.status, 403, res.text);
    assert.deepEqual(JSON.parse(res.text), { error: 'not allowed' });
  });

  test('an unknown call is "no such api" and a broken body "bad request"', async () => {
    const unknown = await lite(native, 'nothing');
    assert.equal(unknown.status, 404, show(unknown));
    assert.deepEqual(unknown.json, { error: 'no such api' });
    const broken = await api(native.port, '/api/lite/send', {
      method: 'POST',
      headers: { 'X-KX-HostKey': native.hostKey, 'Content-Type': 'application/json' },
      body: Buffer.from('{nope'),
    });
    assert.equal(broken.status, 400, show(broken));
    assert.deepEqual(broken.json, { error: 'bad request' });
  });
});

describe('staging dropped files', () => {
  const cases = [
    ['a + b  c.txt', 'a + b  c.txt'],
    ['..\\..\\evil\\name.txt', 'name.txt'],
    ['../../up.txt', 'up.txt'],
    ['..', 'file'],
    ['', 'file'],
  ];
  for (const [name, expected] of cases) {
    test(`"${name}" is staged as "${expected}" inside its own staging folder`, async () => {
      const data = Buffer.from(`payload of ${name}`);
      const res = await lite(native, 'stage', {
        headers: { 'X-KX-Name': encodeURIComponent(name), 'Content-Type': 'application/octet-stream' },
        body: data,
      });
      assert.equal(res.status, 200, show(res));
      assert.equal(res.json.ok, true);
      const staged = res.json.path;
      assert.equal(path.basename(staged), expected);
      const folder = path.dirname(staged);
      assert.match(path.basename(folder), /^[0-9a-f]{8}$/);
      assert.equal(path.dirname(folder), path.join(await fsp.realpath(native.dataDir), 'staging'));
      assert.deepEqual(await fsp.readFile(staged), data);
    });
  }

  test('an undecodable name counts as empty', async () => {
    const res = await lite(native, 'stage', { headers: { 'X-KX-Name': '%zz' }, body: Buffer.from('x') });
    assert.equal(res.status, 200, show(res));
    assert.equal(path.basename(res.json.path), 'file');
  });
});

describe('sending and opening local paths', () => {
  test('send offers only the paths that exist', async (t) => {
    const device = await receiver(t);
    const there = path.join(work, 'there.txt');
    await fsp.writeFile(there, 'hello from this PC');
    const res = await lite(native, 'send', { body: { to: device.id, paths: [path.join(work, 'missing.txt'), there] } });
    assert.equal(res.status, 200, show(res));
    assert.deepEqual(res.json, { ok: true, sent: 1 });
    const offer = await device.conn.next(isOffer);
    assert.deepEqual(
      offer.data.files.map((f) => f.name),
      ['there.txt'],
    );
  });

  test('send to several devices says how many got the files and why the others did not', async (t) => {
    const first = await receiver(t);
    const second = await receiver(t);
    const file = path.join(work, 'for several.txt');
    await fsp.writeFile(file, 'to everyone');
    const cases = [
      { to: `${first.id},${second.id}`, want: { ok: true, sent: 2 }, got: [first, second] },
      {
        to: `${first.id},nobody-here`,
        want: { ok: true, sent: 1, error: '1 device(s) failed: device offline' },
        got: [first],
      },
      { to: 'nobody-here,nobody-else', want: { ok: false, error: 'device offline' }, got: [] },
      { to: ',', want: { ok: false, error: 'nothing sent' }, got: [] },
    ];
    for (const c of cases) {
      const res = await lite(native, 'send', { body: { to: c.to, paths: [file] } });
      assert.equal(res.status, 200, `${c.to}: ${show(res)}`);
      assert.deepEqual(res.json, c.want, c.to);
      for (const device of c.got) {
        const offer = await device.conn.next(isOffer);
        assert.deepEqual(
          offer.data.files.map((f) => f.name),
          ['for several.txt'],
          c.to,
        );
      }
    }
  });

  test('open of a vanished path says so', async () => {
    const res = await lite(native, 'open', { body: { path: path.join(work, 'gone', 'away.txt') } });
    assert.equal(res.status, 200, show(res));
    assert.deepEqual(res.json, { ok: false, error: 'That file is no longer there' });
  });
});

describe('the file picker', () => {
  test("picked files are offered and the picker gets the mode's title", async (t) => {
    const device = await receiver(t);
    const picked = path.join(work, 'picked photo.jpg');
    await fsp.writeFile(picked, 'jpeg bytes');
    await fsp.writeFile(pickerOut, `${picked}\n`);
    const res = await lite(native, 'pick', { body: { to: device.id, mode: 'media' } });
    assert.equal(res.status, 200, show(res));
    assert.deepEqual(res.json, { ok: true, sent: 1 });
    const offer = await device.conn.next(isOffer);
    assert.deepEqual(
      offer.data.files.map((f) => f.name),
      ['picked photo.jpg'],
    );
    const args = (await fsp.readFile(pickerArgs, 'utf8')).split('\n');
    assert.ok(args.includes('--title=Choose photos and videos to send'), args.join(' | '));
  });

  test('a cancelled picker gives {"ok": false}', async () => {
    await fsp.writeFile(pickerOut, '');
    const res = await lite(native, 'pick', { body: { to: 'nobody', mode: 'files' } });
    assert.equal(res.status, 200, show(res));
    assert.deepEqual(res.json, { ok: false });
  });
});

describe('lite.js', () => {
  test('is the bridge script with the native bridge on', async () => {
    const res = await api(native.port, '/lite.js');
    assert.equal(res.status, 200, show(res));
    for (const member of ['kxNative', 'pathFor', 'sendPaths', 'sendPending', 'openFolder', 'openPath', 'X-KX-HostKey'])
      assert.ok(res.text.includes(member), member);
  });

  test('is not there with -native=false', async () => {
    const res = await api(plain.port, '/lite.js');
    assert.equal(res.status, 404, show(res));
  });
});
