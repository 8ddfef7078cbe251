// The WebAssembly engine and its worker pool in real headless Chromium, on a page served
// from the built dashboard folder: every result must equal WebCrypto's AES-256-GCM.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { chromium } from 'playwright-core';

const dist = process.env.KX_WWW_DIST;
assert.ok(dist, 'KX_WWW_DIST must name the built dashboard folder');

const TYPES = { '.js': 'text/javascript', '.html': 'text/html', '.css': 'text/css', '.json': 'application/json' };
const PAGE =
  '<!doctype html><meta charset="utf-8"><title>engine</title>' +
  '<script src="kxaes-wasm.js"></script><script src="kxwasm.js"></script>';

// Serves the dashboard folder read-only on 127.0.0.1 (a secure context, so WebCrypto is
// there to compare with), plus the bare test page.
function serve(root) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (name === '/engine.html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      return res.end(PAGE);
    }
    const file = path.join(root, path.normalize(name).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let server, context, page, profile;

before(async () => {
  server = await serve(path.resolve(dist));
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/engine.html`);
});

after(async () => {
  if (context) await context.close();
  if (server) await new Promise((resolve) => server.close(resolve));
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

// Page-side helpers, installed once: random bytes, byte comparison and the record format
// through WebCrypto.
async function installHelpers() {
  await page.evaluate(() => {
    const R = 65536;
    self.rand = (n) => {
      const b = new Uint8Array(n);
      for (let i = 0; i < n; i += 65536) crypto.getRandomValues(b.subarray(i, Math.min(n, i + 65536)));
      return b;
    };
    self.same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    self.recordNonce = (fi, idx) => {
      const n = new Uint8Array(12);
      const v = new DataView(n.buffer);
      v.setUint32(0, fi);
      v.setBigUint64(4, BigInt(idx));
      return n;
    };
    self.webSeal = async (key, fi, first, size, plain) => {
      const ck = await crypto.subtle.importKey('raw', key, 'AES-GCM', false, ['encrypt']);
      const aad = new TextEncoder().encode('kx1|' + size);
      const parts = [];
      const count = size === 0 ? 1 : Math.ceil(plain.length / R);
      for (let i = 0; i < count; i++) {
        const alg = {
          name: 'AES-GCM',
          iv: recordNonce(fi, size === 0 ? 0 : first + i),
          additionalData: aad,
          tagLength: 128,
        };
        parts.push(new Uint8Array(await crypto.subtle.encrypt(alg, ck, plain.subarray(i * R, (i + 1) * R))));
      }
      const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
      return out;
    };
  });
}

test('the engine compiles in the page and seals records exactly as WebCrypto does', async () => {
  await installHelpers();
  const result = await page.evaluate(async () => {
    const out = { ok: KXWasm.ok, sizes: {} };
    const engine = new KXWasm.Engine(KXWasm.module);
    const key = rand(32);
    for (const size of [0, 1, 16, 65535, 65536, 65537, 2 * 65536 + 84]) {
      const plain = rand(size);
      const sealed = engine.seal(key, 4, 0, size, plain);
      const want = await webSeal(key, 4, 0, size, plain);
      out.sizes[size] = same(sealed, want) && same(engine.open(key, 4, 0, size, sealed), plain);
    }
    return out;
  });
  assert.equal(result.ok, true);
  for (const [size, good] of Object.entries(result.sizes)) assert.equal(good, true, `size ${size}`);
});

test('raw calls equal WebCrypto AES-GCM and refuse a changed byte', async () => {
  const result = await page.evaluate(async () => {
    const engine = new KXWasm.Engine(KXWasm.module);
    const key = rand(32),
      nonce = rand(12),
      aad = rand(13),
      plain = rand(1000);
    const ck = await crypto.subtle.importKey('raw', key, 'AES-GCM', false, ['encrypt']);
    const want = new Uint8Array(
      await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: aad }, ck, plain),
    );
    const sealed = engine.sealRaw(key, nonce, aad, plain);
    const bad = sealed.slice();
    bad[3] ^= 1;
    let refused = '';
    try {
      engine.openRaw(key, nonce, aad, bad);
    } catch (e) {
      refused = e.message;
    }
    return { equal: same(sealed, want), opened: same(engine.openRaw(key, nonce, aad, sealed), plain), refused };
  });
  assert.deepEqual(result, { equal: true, opened: true, refused: 'decrypt failed (wrong key or tampered data)' });
});

test('a pool of workers seals and opens a large slice exactly as WebCrypto does', async () => {
  const result = await page.evaluate(async () => {
    const pool = new KXWasm.Pool(2, 'kxworker.js');
    try {
      const key = rand(32);
      const size = 3 * 1024 * 1024 + 5 * 65536 + 7;
      const plain = rand(size);
      const first = 2;
      const slice = plain.subarray(first * 65536);
      const sealed = await pool.seal(key, 9, first, size, slice);
      const want = await webSeal(key, 9, first, size, slice);
      const opened = await pool.open(key, 9, first, size, sealed);
      const bad = sealed.slice();
      bad[bad.length - 100] ^= 4;
      const refused = await pool.open(key, 9, first, size, bad).then(
        () => '',
        (e) => e.message,
      );
      // The pool keeps working after a failed job, with another key too.
      const key2 = rand(32);
      const again = await pool.seal(key2, 0, 0, 65537, plain.subarray(0, 65537));
      const want2 = await webSeal(key2, 0, 0, 65537, plain.subarray(0, 65537));
      return {
        sealed: same(sealed, want),
        opened: same(opened, slice),
        refused,
        again: same(again, want2),
        intact: same(slice, plain.subarray(first * 65536)),
      };
    } finally {
      pool.close();
    }
  });
  assert.deepEqual(result, {
    sealed: true,
    opened: true,
    refused: 'decrypt failed (wrong key or tampered data)',
    again: true,
    intact: true,
  });
});

test('a pool reusing its buffers across repeated, concurrent slices never mixes results up', async () => {
  const result = await page.evaluate(async () => {
    const pool = new KXWasm.Pool(2, 'kxworker.js');
    const engine = new KXWasm.Engine(KXWasm.module);
    try {
      const key = rand(32);
      // Two sizes that repeat, so later slices run in buffers earlier ones gave back.
      const sizes = [2 * 1024 * 1024, 1024 * 1024 + 3 * 65536];
      const kept = [];
      let wrong = 0;
      for (let round = 0; round < 3; round++) {
        const jobs = [];
        for (let i = 0; i < 6; i++) {
          const size = sizes[i % 2];
          const plain = rand(size);
          const copy = plain.slice();
          const fi = round * 10 + i;
          jobs.push(
            pool.seal(key, fi, 0, size, plain).then(async (sealed) => {
              if (!same(sealed, engine.seal(key, fi, 0, size, copy))) wrong++;
              if (!same(plain, copy)) wrong++;
              const opened = await pool.open(key, fi, 0, size, sealed);
              if (!same(opened, copy)) wrong++;
              kept.push({ sealed, want: sealed.slice() });
            }),
          );
        }
        await Promise.all(jobs);
      }
      // Results handed out earlier are never overwritten by later jobs.
      const overwritten = kept.filter((k) => !same(k.sealed, k.want)).length;
      return { wrong, overwritten, count: kept.length };
    } finally {
      pool.close();
    }
  });
  assert.deepEqual(result, { wrong: 0, overwritten: 0, count: 18 });
});

test('a pool whose workers cannot start fails its jobs instead of hanging', async () => {
  const message = await page.evaluate(async () => {
    const pool = new KXWasm.Pool(2, 'no-such-worker.js');
    try {
      return await pool.seal(rand(32), 0, 0, 1, rand(1)).then(
        () => 'sealed',
        (e) => e.message,
      );
    } finally {
      pool.close();
    }
  });
  assert.equal(message, 'wasm unavailable in worker');
});
