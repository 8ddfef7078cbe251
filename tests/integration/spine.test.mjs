// The host spine over loopback: command line, start and stop, settings file, the open
// endpoints, the token gate, the dashboard files and the behaviour of the HTTP front
// under slow, vanishing and concurrent clients.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import {
  startHost,
  sharedHostFor,
  runProgram,
  api,
  RawConnection,
  rawRequest,
  freePort,
  holdPort,
  tempDir,
  removeDir,
  sleep,
  joinHostWindow,
} from './lib/host.mjs';
import { makeWebFixture, WEB_FILES, APP_TAG } from './lib/web-fixture.mjs';

const VERSION = '1.5.2';
const CAPS = ['e2e', 'bundle', 'reconnect', 'route', 'clip', 'room', 'queue'];
const CORS_HEADERS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'X-KX-Token, Content-Type, Range',
  'access-control-allow-methods': 'GET, POST, PUT, HEAD, OPTIONS',
  'access-control-expose-headers': 'Content-Range, Content-Length, Content-Disposition',
};
const BODY_LIMIT = 4 * 1024 * 1024;
const NOT_A_TOKEN = '0123456789abcdef0123456789abcdef';
const TODO_JOIN = 'joining lands with its own issue';
const SETTINGS = 'tavrin-host.json';
const show = (res) => `${res.status} ${JSON.stringify(res.headers)} ${res.text.slice(0, 300)}`;

// Most checks only read from the host, so they share one.
const sharedHost = sharedHostFor();

async function readSettings(dataDir) {
  return JSON.parse(await fsp.readFile(path.join(dataDir, SETTINGS), 'utf8'));
}

function assertCors(res, where) {
  for (const [name, value] of Object.entries(CORS_HEADERS)) {
    assert.equal(res.headers[name], value, `${where}: header ${name} in ${show(res)}`);
  }
}

describe('cross-origin headers', () => {
  test('OPTIONS on any path answers 204 without a body, with or without a token', async () => {
    const { port } = await sharedHost();
    const cases = [
      { path: '/' },
      { path: '/api/info' },
      { path: '/api/join' },
      { path: '/ws' },
      { path: '/no/such/file.txt' },
      { path: '/api/queue', headers: { 'X-KX-Token': NOT_A_TOKEN } },
      { path: `/api/up/abc/0?t=${NOT_A_TOKEN}` },
    ];
    for (const c of cases) {
      const res = await api(port, c.path, { method: 'OPTIONS', headers: c.headers });
      assert.equal(res.status, 204, `OPTIONS ${c.path}: ${show(res)}`);
      assert.equal(res.body.length, 0, `OPTIONS ${c.path} has a body: ${show(res)}`);
      assertCors(res, `OPTIONS ${c.path}`);
    }
  });

  test('every other answer carries the same four headers', async () => {
    const { port } = await sharedHost();
    const cases = [
      { path: '/api/info', status: 200 },
      { path: '/api/ping?n=3', status: 200 },
      { path: '/', status: 200 },
      { path: '/missing-file.txt', status: 404 },
      { path: '/api/queue', status: 401 },
      { path: '/api/anything', method: 'POST', status: 401 },
    ];
    for (const c of cases) {
      const res = await api(port, c.path, { method: c.method });
      assert.equal(res.status, c.status, `${c.path}: ${show(res)}`);
      assertCors(res, c.path);
    }
  });
});

describe('/api/ping', () => {
  test('answers n zero bytes, n clamped and read leniently', async () => {
    const { port } = await sharedHost();
    const cases = [
      { query: '?n=2000000', length: 1048576 },
      { query: '?n=1048576', length: 1048576 },
      { query: '?n=12', length: 12 },
      { query: '?n=%2012%20', length: 12 },
      { query: '?n=12.9', length: 12 },
      { query: '?n=5&n=7', length: 5 },
      { query: '?n=0', length: 0 },
      { query: '?n=-5', length: 0 },
      { query: '?n=abc', length: 0 },
      { query: '?n=', length: 0 },
      { query: '', length: 0 },
    ];
    for (const c of cases) {
      const res = await api(port, `/api/ping${c.query}`);
      const where = `/api/ping${c.query}`;
      assert.equal(res.status, 200, `${where}: ${res.status}`);
      assert.equal(res.headers['content-type'], 'application/octet-stream', where);
      assert.equal(res.headers['cache-control'], 'no-store', where);
      assert.equal(res.headers['content-length'], String(c.length), where);
      assert.equal(res.body.length, c.length, `${where}: body length`);
      assert.ok(
        res.body.every((b) => b === 0),
        `${where}: body is not all zero bytes`,
      );
    }
  });

  test('answers any method', async () => {
    const { port } = await sharedHost();
    const res = await api(port, '/api/ping?n=3', { method: 'POST', body: 'ignored' });
    assert.equal(res.status, 200, show(res));
    assert.equal(res.body.length, 3);
  });
});

describe('/api/info', () => {
  test('reports the host with exactly the documented keys', async () => {
    const host = await sharedHost();
    const res = await api(host.port, '/api/info');
    assert.equal(res.status, 200, show(res));
    assert.equal(res.headers['content-type'], 'application/json', show(res));
    assert.equal(res.headers['cache-control'], 'no-store', show(res));
    const info = res.json;
    assert.deepEqual(
      Object.keys(info).sort(),
      ['addrs', 'app', 'caps', 'e2e', 'id', 'kind', 'lite', 'name', 'pin', 'port', 'pub', 'v'],
      res.text,
    );
    assert.equal(info.app, 'Tavrin');
    assert.equal(info.v, VERSION);
    assert.equal(info.e2e, 1);
    assert.equal(info.lite, true);
    assert.equal(info.pin, false);
    assert.equal(info.kind, 'windows');
    assert.equal(info.port, host.port);
    assert.deepEqual(info.caps, CAPS);
    assert.match(info.id, /^[0-9a-f]{16}$/);
    assert.equal(info.name, os.hostname().slice(0, 40) || 'Tavrin host', 'a fresh host is named after the computer');
    assert.match(info.pub, /^[A-Za-z0-9+/]{87}=$/, 'pub is 88 Base64 characters');
    const point = Buffer.from(info.pub, 'base64');
    assert.equal(point.length, 65, 'pub decodes to an uncompressed P-256 point');
    assert.equal(point[0], 4, 'pub decodes to an uncompressed P-256 point');
    assert.ok(Array.isArray(info.addrs), res.text);
    for (const url of info.addrs) assert.match(url, new RegExp(`^http://\\d+\\.\\d+\\.\\d+\\.\\d+:${host.port}$`));
    assert.ok(!info.addrs.some((u) => u.startsWith('http://127.')), `loopback is not a local address: ${res.text}`);

    const again = await api(host.port, '/api/info', { method: 'POST', body: {} });
    assert.equal(again.status, 200, `any method: ${show(again)}`);
    assert.deepEqual(again.json, info);
  });

  test('a stored PIN shows as "pin": true and its digits never appear', async (t) => {
    const dataDir = await tempDir('tavrin-data-');
    t.after(() => removeDir(dataDir));
    await fsp.writeFile(path.join(dataDir, SETTINGS), JSON.stringify({ pin: '1234' }));
    const host = await startHost({ dataDir, args: ['-name', 'Lab PC', '-kind', 'tv'] });
    t.after(() => host.dispose());

    const res = await api(host.port, '/api/info');
    assert.equal(res.status, 200, show(res));
    assert.equal(res.json.pin, true, res.text);
    assert.equal(res.json.name, 'Lab PC', res.text);
    assert.equal(res.json.kind, 'tv', res.text);
    // The key, the id and the port could hold those digits by chance; nothing else may.
    const { pub, id, port, addrs, ...rest } = res.json;
    assert.ok(!JSON.stringify(rest).includes('1234'), `the PIN leaked: ${res.text}`);
    assert.ok(!res.text.includes('"1234"'), `the PIN leaked: ${res.text}`);
    assert.equal((await readSettings(dataDir)).pin, '1234', 'the PIN stays in the settings');
  });
});

describe('the token gate', () => {
  test('protected paths without a valid token answer 401 {"error":"token"}', async () => {
    const { port } = await sharedHost();
    const cases = [
      { method: 'GET', path: '/api/join' },
      { method: 'POST', path: '/api/no-such-thing', body: { a: 1 } },
      { method: 'GET', path: '/api/queue' },
      { method: 'PUT', path: '/api/up/abc/0', body: Buffer.alloc(1000) },
      { method: 'GET', path: '/api/offer/abc', headers: { 'X-KX-Token': NOT_A_TOKEN } },
      { method: 'GET', path: `/api/offer/abc?t=${NOT_A_TOKEN}` },
      { method: 'POST', path: '/api/text', headers: { 'X-KX-Token': '' }, body: {} },
    ];
    for (const c of cases) {
      const res = await api(port, c.path, c);
      assert.equal(res.status, 401, `${c.method} ${c.path}: ${show(res)}`);
      assert.deepEqual(res.json, { error: 'token' }, `${c.method} ${c.path}: ${show(res)}`);
      assert.equal(res.headers['content-type'], 'application/json', `${c.method} ${c.path}`);
    }
  });

  for (const framing of ['Content-Length', 'chunked']) {
    test(
      `a refused request with a ${framing} body is answered after the body and keeps the connection`,
      { timeout: 60000 },
      async () => {
        const { port } = await sharedHost();
        const body = Buffer.alloc(3 * 1024 * 1024, 'k'); // as large as an upload chunk can be
        const half = body.length / 2;
        const frame =
          framing === 'chunked'
            ? (part) => Buffer.concat([Buffer.from(`${part.length.toString(16)}\r\n`), part, Buffer.from('\r\n')])
            : (part) => part;
        const conn = await RawConnection.open(port);
        try {
          await conn.write(
            `POST /api/no-such-thing HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
              'Content-Type: application/octet-stream\r\n' +
              (framing === 'chunked' ? 'Transfer-Encoding: chunked' : `Content-Length: ${body.length}`) +
              '\r\n\r\n',
          );
          await conn.write(frame(body.subarray(0, half)));
          await sleep(300);
          assert.equal(
            conn.received,
            0,
            `answered before the body was complete: ${conn.pending.toString('latin1').slice(0, 200)}`,
          );
          await conn.write(frame(body.subarray(half)));
          if (framing === 'chunked') await conn.write('0\r\n\r\n');
          const refused = await conn.readResponse();
          assert.equal(refused.status, 401, refused.text);
          assert.deepEqual(refused.json, { error: 'token' });

          await conn.write('GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
          const info = await conn.readResponse();
          assert.equal(info.status, 200, `second request on the same connection: ${info.text}`);
          assert.equal(info.json?.app, 'Tavrin', info.text);
        } finally {
          conn.destroy();
        }
      },
    );
  }

  test('the "X-KX-Token" header wins over the "t" query', async (t) => {
    const host = await sharedHost();
    const token = await joinHostWindow(host);
    if (token === null) {
      t.todo(TODO_JOIN);
      return;
    }
    const unknownApi = '/api/nothing-here';
    const cases = [
      { name: 'valid query alone', query: token, header: undefined, admitted: true },
      { name: 'valid header alone', query: undefined, header: token, admitted: true },
      { name: 'empty header, valid query', query: token, header: '', admitted: true },
      { name: 'valid header, wrong query', query: NOT_A_TOKEN, header: token, admitted: true },
      { name: 'wrong header, valid query', query: token, header: NOT_A_TOKEN, admitted: false },
    ];
    for (const c of cases) {
      const p = c.query === undefined ? unknownApi : `${unknownApi}?t=${c.query}`;
      const headers = c.header === undefined ? {} : { 'X-KX-Token': c.header };
      const res = await api(host.port, p, { headers });
      if (c.admitted) {
        assert.equal(res.status, 404, `${c.name}: ${show(res)}`);
        assert.deepEqual(res.json, { error: 'no such api' }, c.name);
      } else {
        assert.equal(res.status, 401, `${c.name}: ${show(res)}`);
        assert.deepEqual(res.json, { error: 'token' }, c.name);
      }
    }
  });

  const padded = (size) => `{"pad":"${'x'.repeat(size - 10)}"}`;
  const unreadable = [
    { name: 'one byte over 4 MiB', body: padded(BODY_LIMIT + 1) },
    { name: 'not JSON', body: 'hello' },
    { name: 'a JSON array', body: '[1,2]' },
  ];
  const isMissingApi = (res) => res.status === 404 && res.json?.error === 'no such api';

  test('the join endpoint answers an unreadable body with 500 {"error":"server"}', { timeout: 60000 }, async (t) => {
    const { port } = await sharedHost();
    const probe = await api(port, '/api/join', { method: 'POST', body: 'hello' });
    if (isMissingApi(probe)) {
      t.todo(TODO_JOIN);
      return;
    }
    for (const c of unreadable) {
      const res = await api(port, '/api/join', {
        method: 'POST',
        body: c.body,
        headers: { 'Content-Type': 'application/json' },
      });
      assert.equal(res.status, 500, `${c.name}: ${show(res)}`);
      assert.deepEqual(res.json, { error: 'server' }, `${c.name}: ${show(res)}`);
    }
  });

  test('JSON bodies are read up to exactly 4 MiB and must be one object', { timeout: 60000 }, async (t) => {
    const host = await sharedHost();
    const token = await joinHostWindow(host);
    if (token === null) {
      t.todo(TODO_JOIN);
      return;
    }
    const headers = { 'X-KX-Token': token, 'Content-Type': 'application/json' };
    const probe = await api(host.port, '/api/text', { method: 'POST', headers, body: '{}' });
    if (isMissingApi(probe)) {
      t.todo('texts to the host land with their own issue');
      return;
    }
    // A readable body without "enc" reaches the handler, which refuses the plain text.
    const unsealed = { status: 400, json: { error: 'text must be end-to-end encrypted' } };
    const failed = { status: 500, json: { error: 'server' } };
    const cases = [
      { name: 'empty body', body: '', expect: unsealed },
      { name: 'exactly 4 MiB', body: padded(BODY_LIMIT), expect: unsealed },
      ...unreadable.map((c) => ({ ...c, expect: failed })),
    ];
    for (const c of cases) {
      const res = await api(host.port, '/api/text', { method: 'POST', headers, body: c.body });
      assert.equal(res.status, c.expect.status, `${c.name}: ${show(res)}`);
      assert.deepEqual(res.json, c.expect.json, `${c.name}: ${show(res)}`);
    }
  });
});

describe('dashboard files', () => {
  test('the built-in dashboard: index.html with the bridge script before app.js, style.css', async () => {
    const { port } = await sharedHost();
    const root = await api(port, '/');
    const index = await api(port, '/index.html');
    for (const res of [root, index]) {
      assert.equal(res.status, 200, show(res));
      assert.equal(res.headers['content-type'], 'text/html; charset=utf-8', show(res));
      assert.equal(res.headers['cache-control'], 'no-cache', show(res));
      assert.equal(res.headers['content-length'], String(res.body.length));
    }
    assert.equal(root.text, index.text, '"/" is index.html');
    assert.match(root.text, /<script[^>]*src="lite\.js"[^>]*><\/script>\n<script[^>]*src="app\.js"/, root.text);

    const css = await api(port, '/style.css');
    assert.equal(css.status, 200, show(css));
    assert.equal(css.headers['content-type'], 'text/css; charset=utf-8');
    assert.equal(css.headers['cache-control'], 'no-cache');
  });

  test('HEAD "/" answers the headers of index.html and no body bytes', async () => {
    const { port } = await sharedHost();
    const get = await api(port, '/');
    const conn = await RawConnection.open(port);
    try {
      await conn.write('HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
      const head = await conn.readResponse({ method: 'HEAD' });
      assert.equal(head.status, 200);
      assert.equal(head.headers['content-type'], 'text/html; charset=utf-8');
      assert.equal(head.headers['content-length'], String(get.body.length));
      await conn.waitClosed(2000);
      assert.equal(conn.pending.length, 0, `bytes after the headers: ${conn.pending.toString('latin1').slice(0, 200)}`);
    } finally {
      conn.destroy();
    }
  });

  describe('from a -web folder', () => {
    let fixture;
    let nativeHost;
    let plainHost;
    before(async () => {
      fixture = await makeWebFixture();
      nativeHost = await startHost({ args: ['-web', fixture.web] });
      plainHost = await startHost({ args: ['-web', fixture.web, '-native=false'] });
    });
    after(async () => {
      await nativeHost?.dispose();
      await plainHost?.dispose();
      if (fixture) await removeDir(fixture.root);
    });

    const file = (name) => Buffer.from(WEB_FILES[name], 'latin1');

    test('paths are cleaned and stay inside the folder', async () => {
      const cases = [
        { path: '/style.css', file: 'style.css' },
        { path: '/../style.css', file: 'style.css' },
        { path: '/a/../style.css', file: 'style.css' },
        { path: '//style.css', file: 'style.css' },
        { path: '/./style.css', file: 'style.css' },
        { path: '/style.css?v=3', file: 'style.css' },
        { path: '/sub/deep.txt', file: 'sub/deep.txt' },
        { path: '/sub/../sub/./deep.txt', file: 'sub/deep.txt' },
        { path: '/../secret.txt', missing: true },
        { path: '/sub/../../secret.txt', missing: true },
        { path: '/%2e%2e/secret.txt', missing: true },
        { path: '/missing.js', missing: true },
        { path: '/sub', missing: true },
      ];
      for (const c of cases) {
        const res = await api(plainHost.port, c.path);
        if (c.missing) {
          assert.equal(res.status, 404, `${c.path}: ${show(res)}`);
          assert.equal(res.text.replace(/\n$/, ''), 'not found', `${c.path}: ${show(res)}`);
        } else {
          assert.equal(res.status, 200, `${c.path}: ${show(res)}`);
          assert.deepEqual(res.body, file(c.file), `${c.path} served other bytes: ${res.text}`);
          assert.equal(res.headers['cache-control'], 'no-cache', c.path);
        }
      }
    });

    test('the content type follows the extension', async () => {
      const cases = [
        ['index.html', 'text/html; charset=utf-8'],
        ['app.js', 'text/javascript; charset=utf-8'],
        ['style.css', 'text/css; charset=utf-8'],
        ['icon.svg', 'image/svg+xml'],
        ['icon.png', 'image/png'],
        ['data.json', 'application/json'],
        ['favicon.ico', 'image/x-icon'],
        ['app.webmanifest', 'application/manifest+json'],
        ['engine.wasm', 'application/wasm'],
        ['blob.zzqx', 'application/octet-stream'],
      ];
      for (const [name, type] of cases) {
        const res = await api(plainHost.port, `/${name}`);
        assert.equal(res.status, 200, `${name}: ${show(res)}`);
        assert.equal(res.headers['content-type'], type, name);
        assert.deepEqual(res.body, file(name), `${name} served other bytes`);
      }
    });

    test('with the native bridge on, lite.js is loaded right before the first app.js tag', async () => {
      const original = WEB_FILES['index.html'];
      const res = await api(nativeHost.port, '/');
      assert.equal(res.status, 200, show(res));
      const at = original.indexOf(APP_TAG);
      const before = original.slice(0, at);
      const rest = original.slice(at);
      assert.ok(res.text.startsWith(before) && res.text.endsWith(rest), `page changed elsewhere:\n${res.text}`);
      const inserted = res.text.slice(before.length, res.text.length - rest.length);
      assert.match(inserted, /^<script[^>]*src="lite\.js"[^>]*><\/script>\n$/, `inserted: ${JSON.stringify(inserted)}`);
      assert.equal(res.headers['content-length'], String(res.body.length));
    });

    test('with the native bridge on, "/lite.js" is the built-in bridge script', async () => {
      const lite = await api(nativeHost.port, '/lite.js');
      assert.equal(lite.status, 200, show(lite));
      assert.equal(lite.headers['content-type'], 'text/javascript; charset=utf-8');
      assert.notEqual(lite.text, WEB_FILES['lite.js'], 'the built-in bridge script is served, not the folder copy');
    });

    test("with -native=false the page and lite.js are the folder's own", async () => {
      const page = await api(plainHost.port, '/');
      assert.equal(page.text, WEB_FILES['index.html']);
      const lite = await api(plainHost.port, '/lite.js');
      assert.equal(lite.text, WEB_FILES['lite.js']);
    });
  });
});

describe('settings file', () => {
  const listing = async (dir) => (await fsp.readdir(dir)).sort();
  // "tavrin-queue.json" is the Drop Queue's own file, also written at stop.
  const allowed = new Set([SETTINGS, 'tavrin-queue.json']);

  test('a fresh host creates its folders and a complete settings file, mode 0600', async (t) => {
    const base = await tempDir('tavrin-fresh-');
    t.after(() => removeDir(base));
    const dataDir = path.join(base, 'settings', 'nested');
    const dir = path.join(base, 'save', 'nested');
    const host = await startHost({ dataDir, dir });
    t.after(() => host.dispose());

    await fsp.access(dir).catch(() => assert.fail('the save folder was not created'));
    const stored = await readSettings(dataDir);
    const mode = (await fsp.stat(path.join(dataDir, SETTINGS))).mode & 0o777;
    assert.equal(mode.toString(8), '600', 'settings file mode');
    assert.match(stored.id, /^[0-9a-f]{16}$/, JSON.stringify(stored));
    assert.equal(typeof stored.priv, 'string');
    assert.ok(stored.priv.length > 0, 'the private key is stored');
    assert.deepEqual(stored.trusted, []);
    assert.deepEqual(stored.clipShare, []);
    assert.deepEqual(stored.clips, []);
    assert.deepEqual(stored.offers, {});
    assert.deepEqual(stored.known, {});
    assert.ok(!('saveDir' in stored), `an empty saveDir is left out: ${JSON.stringify(stored)}`);
    const info = (await api(host.port, '/api/info')).json;
    assert.equal(info.id, stored.id, '/api/info reports the stored id');

    const running = await listing(dataDir);
    assert.ok(running.includes(SETTINGS), `while running: ${running}`);
    assert.ok(
      running.every((n) => allowed.has(n)),
      `unexpected files while running: ${running}`,
    );
    assert.equal(await host.stop(), 0);
    const stopped = await listing(dataDir);
    assert.ok(stopped.includes(SETTINGS) && stopped.every((n) => allowed.has(n)), `after stop: ${stopped}`);

    // A second start keeps the identity.
    const again = await startHost({ dataDir, dir });
    t.after(() => again.dispose());
    const info2 = (await api(again.port, '/api/info')).json;
    assert.equal(info2.id, info.id, 'same id after a restart');
    assert.equal(info2.pub, info.pub, 'same public key after a restart');
  });

  test('damaged or partial settings keep what decoded and are written back whole', async (t) => {
    const cases = [
      {
        name: 'truncated file',
        content: '{"id":"abcdef0123456789","name":"Desk","trusted":null,"pin":',
        expect: { id: 'abcdef0123456789', name: 'Desk', pin: false },
      },
      {
        name: '"trusted": null',
        content: '{"id":"0123456789abcdef","name":"Shelf","pin":"4321","trusted":null,"clipAuto":true}',
        expect: { id: '0123456789abcdef', name: 'Shelf', pin: true, storedPin: '4321', clipAuto: true },
      },
      {
        name: 'a trusted list',
        content: '{"id":"00112233aabbccdd","name":"Den","trusted":["dev-a","dev-b"]}',
        expect: { id: '00112233aabbccdd', name: 'Den', pin: false, trusted: ['dev-a', 'dev-b'] },
      },
      {
        name: 'name option over the stored name',
        content: '{"id":"1111222233334444","name":"Desk"}',
        args: ['-name', 'Attic'],
        expect: { id: '1111222233334444', name: 'Attic', pin: false },
      },
      { name: 'not JSON', content: 'garbage', expect: { pin: false } },
      { name: 'empty file', content: '', expect: { pin: false } },
    ];
    for (const c of cases) {
      const dataDir = await tempDir('tavrin-data-');
      t.after(() => removeDir(dataDir));
      await fsp.writeFile(path.join(dataDir, SETTINGS), c.content);
      const host = await startHost({ dataDir, args: c.args });
      t.after(() => host.dispose());
      const info = (await api(host.port, '/api/info')).json;
      const raw = await fsp.readFile(path.join(dataDir, SETTINGS), 'utf8');
      let stored;
      assert.doesNotThrow(() => {
        stored = JSON.parse(raw);
      }, `${c.name}: written back as JSON: ${raw}`);
      const where = `${c.name}: ${raw}`;
      if (c.expect.id) assert.equal(stored.id, c.expect.id, where);
      else assert.match(stored.id, /^[0-9a-f]{16}$/, where);
      assert.equal(info.id, stored.id, where);
      if (c.expect.name) {
        assert.equal(stored.name, c.expect.name, where);
        assert.equal(info.name, c.expect.name, where);
      }
      assert.equal(info.pin, c.expect.pin, where);
      if (c.expect.storedPin) assert.equal(stored.pin, c.expect.storedPin, where);
      if (c.expect.clipAuto) assert.equal(stored.clipAuto, true, where);
      assert.deepEqual(stored.trusted, c.expect.trusted ?? [], where);
      assert.deepEqual(stored.clipShare, [], where);
      assert.deepEqual(stored.clips, [], where);
      const mode = (await fsp.stat(path.join(dataDir, SETTINGS))).mode & 0o777;
      assert.equal(mode.toString(8), '600', `${where}: mode of the rewritten file`);
      assert.equal(await host.stop(), 0, where);
    }
  });
});

describe('output and command line', () => {
  test('-no-ui prints the "HOSTURL " line and the start line on stdout, in local time', async (t) => {
    // A fixed offset of UTC+5:30 tells local time from UTC.
    const host = await startHost({ env: { TZ: 'XST-5:30' }, args: ['-hostkey', 'fixedkey0123'] });
    t.after(() => host.dispose());
    const out = host.stdout();
    assert.match(out, new RegExp(`^HOSTURL http://127\\.0\\.0\\.1:${host.port}/\\?hostKey=fixedkey0123$`, 'm'), out);
    const start = new RegExp(
      `^(\\d{4})/(\\d{2})/(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) Tavrin Lite ${VERSION.replaceAll('.', '\\.')} host on \\[(.*)\\] port ${host.port}$`,
      'm',
    ).exec(out);
    assert.ok(start, `no start line in:\n${out}`);
    const info = (await api(host.port, '/api/info')).json;
    assert.equal(start[7], info.addrs.join(' '), 'the start line lists the local URLs, best first');
    const [y, mo, d, h, mi, s] = start.slice(1, 7).map(Number);
    const printed = Date.UTC(y, mo - 1, d, h, mi, s) - 5.5 * 3600 * 1000;
    assert.ok(Math.abs(printed - Date.now()) < 120000, `the time ${start[0].slice(0, 19)} is not the local time`);

    const fresh = await startHost();
    t.after(() => fresh.dispose());
    assert.match(fresh.hostKey, /^[0-9a-f]{32}$/, 'a host key is 32 hexadecimal characters');
  });

  test('-version prints the version and touches nothing', async (t) => {
    const base = await tempDir('tavrin-version-');
    t.after(() => removeDir(base));
    const dataDir = path.join(base, 'never');
    const run = await runProgram(['-version', '-data', dataDir, '-no-ui']);
    assert.equal(run.code, 0, run.stderr);
    assert.equal(run.stdout, `Tavrin Lite ${VERSION}\n`);
    await assert.rejects(fsp.access(dataDir), 'the settings folder must not be created');
  });

  test('usage: -h exits 0, a bad option or value exits 2, both print the usage', async () => {
    const cases = [
      { args: ['-h'], code: 0 },
      { args: ['-no-such-option'], code: 2, mention: 'no-such-option' },
      { args: ['-port', 'eighty'], code: 2, mention: 'eighty' },
      { args: ['-no-ui=maybe'], code: 2, mention: 'maybe' },
    ];
    for (const c of cases) {
      const run = await runProgram(c.args);
      const output = run.stdout + run.stderr;
      assert.equal(run.code, c.code, `${c.args.join(' ')}:\n${output}`);
      for (const help of [
        'TCP port (default: first free of 53530-53539)',
        'do not open the window (server only)',
        '-web',
      ]) {
        assert.ok(output.includes(help), `${c.args.join(' ')}: usage lacks ${JSON.stringify(help)}:\n${output}`);
      }
      if (c.mention)
        assert.ok(output.includes(c.mention), `${c.args.join(' ')}: the error does not name the culprit:\n${output}`);
    }
  });

  test('a host that cannot start says so and exits 1', async (t) => {
    const base = await tempDir('tavrin-fail-');
    t.after(() => removeDir(base));
    const blocker = path.join(base, 'a-file');
    await fsp.writeFile(blocker, 'not a folder');
    const busy = await holdPort(await freePort());
    t.after(() => busy.release());
    const cases = [
      { name: 'port busy', port: busy.port, dir: path.join(base, 'save') },
      { name: 'save folder impossible', port: await freePort(), dir: path.join(blocker, 'save') },
    ];
    for (const c of cases) {
      const run = await runProgram([
        '-no-ui',
        '-no-discovery',
        '-data',
        path.join(base, 'data'),
        '-dir',
        c.dir,
        '-port',
        String(c.port),
      ]);
      const output = run.stdout + run.stderr;
      assert.equal(run.code, 1, `${c.name}:\n${output}`);
      assert.ok(output.includes('Tavrin Lite could not start: '), `${c.name}:\n${output}`);
      assert.ok(!output.includes('HOSTURL'), `${c.name}:\n${output}`);
    }
  });
});

describe('the HTTP front under awkward clients', () => {
  test(
    'a header that never ends is dropped after the header time limit while others are served',
    { timeout: 60000 },
    async () => {
      const { port } = await sharedHost();
      const slow = await RawConnection.open(port);
      try {
        await slow.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n');
        for (let i = 0; i < 5; i++) {
          const res = await api(port, '/api/info');
          assert.equal(res.status, 200, `served while a header is pending: ${show(res)}`);
          await sleep(1000);
        }
        assert.equal(slow.closed, false, 'an unfinished header is given time before it is dropped');
        assert.ok(await slow.waitClosed(40000), 'the connection with an unfinished header is still open after 45 s');
      } finally {
        slow.destroy();
      }
    },
  );

  test('clients that vanish mid-request leave the host serving', { timeout: 30000 }, async () => {
    const { port } = await sharedHost();
    const cases = [
      `POST /api/no-such-thing HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n${'a'.repeat(300000)}`,
      `POST /api/join HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n{"id":"vanish`,
      `PUT /api/up/abc/0 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n${'b'.repeat(50)}`,
      'GET /api/info HTTP/1.1\r\nHost: x\r\nX-Half',
    ];
    for (const request of cases) {
      const conn = await RawConnection.open(port);
      await conn.write(request);
      await sleep(100);
      conn.destroy();
    }
    const res = await api(port, '/api/info');
    assert.equal(res.status, 200, show(res));
  });

  test('50 concurrent requests all succeed', { timeout: 60000 }, async () => {
    const { port } = await sharedHost();
    const index = await api(port, '/');
    const kinds = [
      { path: '/api/info', check: (r) => r.json?.app === 'Tavrin' },
      { path: '/api/ping?n=200000', check: (r) => r.body.length === 200000 },
      { path: '/', check: (r) => r.text === index.text },
      { path: '/style.css', check: (r) => r.headers['content-type'] === 'text/css; charset=utf-8' },
      { path: '/api/queue', status: 401, check: (r) => r.json?.error === 'token' },
    ];
    const requests = Array.from({ length: 50 }, (_, i) => kinds[i % kinds.length]);
    const results = await Promise.all(requests.map((k) => api(port, k.path)));
    results.forEach((res, i) => {
      const k = requests[i];
      assert.equal(res.status, k.status ?? 200, `request ${i} ${k.path}: ${show(res)}`);
      assert.ok(k.check(res), `request ${i} ${k.path}: ${show(res)}`);
    });
  });

  test('raw request lines reach the router unchanged', async () => {
    // The client library might tidy the path; here the bytes are exactly these.
    const { port } = await sharedHost();
    const res = await rawRequest(port, 'GET /../style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    assert.equal(res.status, 200, res.text);
    assert.equal(res.headers['content-type'], 'text/css; charset=utf-8');
  });
});

describe('stopping', () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`${signal} stops the host with exit code 0 and the settings saved`, { timeout: 30000 }, async (t) => {
      const host = await startHost();
      t.after(() => host.dispose());
      assert.equal((await api(host.port, '/api/info')).status, 200);
      const code = await host.stop(signal);
      assert.equal(code, 0, `exit ${JSON.stringify(host.exitStatus())}\n${host.stdout()}\n${host.stderr()}`);
      const stored = await readSettings(host.dataDir);
      assert.match(stored.id, /^[0-9a-f]{16}$/);
      await assert.rejects(api(host.port, '/api/info', { timeoutMs: 2000 }), 'nothing listens after the stop');
    });
  }
});
