// The dashboard's crypto and bundle modules in headless Chromium, on each AES-GCM engine:
// WebCrypto (the default on 127.0.0.1), the WebAssembly engine (wasmcrypto=1, with a worker
// pool) and the script library (jscrypto=1). Each engine must reproduce the shared
// conformance vectors, and what one engine seals the others must open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { serveDir, openBrowser, wwwDist } from './lib/harness.mjs';

const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const V = JSON.parse(readFileSync(path.join(root, 'tests/fixtures/e2e-vectors.json'), 'utf8'));

// The page loads the modules in the dashboard's order. Before them, Worker is wrapped so the
// test can see that large slices really went through the worker pool.
const PAGE = `<!doctype html><meta charset="utf-8"><title>crypto test</title><link rel="icon" href="data:,">
<script>
window.__workerJobs = { sent: 0, answered: 0 };
if (typeof Worker === 'function') {
  const Base = Worker;
  window.Worker = class extends Base {
    constructor(url, opts) {
      super(url, opts);
      this.addEventListener('message', (e) => { if (e.data && e.data.buf) window.__workerJobs.answered++; });
    }
    postMessage(msg, transfer) {
      if (msg && msg.op) window.__workerJobs.sent++;
      return super.postMessage(msg, transfer);
    }
  };
}
</script>
<script src="noble.js"></script>
<script src="kxaes-wasm.js"></script>
<script src="kxwasm.js"></script>
<script src="kxcrypto.js"></script>
<script src="kxbundle.js"></script>`;

const ENGINES = [
  { mode: 'webcrypto', query: '' },
  { mode: 'wasm', query: '?wasmcrypto=1&workers=3' },
  { mode: 'js', query: '?jscrypto=1' },
];
const CROSS_SIZE = 2 * 1024 * 1024 + 100; // above 1 MiB: the WebAssembly engine spreads it over workers

let server;
let browser;
const pages = {};

before(async () => {
  server = await serveDir(wwwDist(), { '/crypto-test.html': PAGE });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(query) {
  const page = await browser.newPage();
  await page.goto(`${server.url}/crypto-test.html${query}`);
  return page;
}

// Runs inside the page: everything the fixture asks of KXCrypto and KXBundle, returned as
// plain values for the test to compare.
async function runFixture(V) {
  const K = window.KXCrypto;
  const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  const unhex = (h) => new Uint8Array((h.match(/../g) || []).map((x) => parseInt(x, 16)));
  const cat = (list) => {
    const out = new Uint8Array(list.reduce((t, p) => t + p.length, 0));
    let at = 0;
    for (const p of list) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  };
  const plainOf = (size) => Uint8Array.from({ length: size }, (_, i) => (i * 7 + 3) & 255);
  const failure = async (p) => {
    try {
      await p;
      return 'no error';
    } catch (e) {
      return e.message;
    }
  };
  const out = { records: [], badRecords: [], texts: [], badTexts: [], sas: [], bundles: [], unpack: [] };

  for (const r of V.records) {
    const key = await K.rawKey(unhex(r.keyHex));
    const plain = plainOf(r.size);
    const records = await K.sealSlice(key, r.fi, new Blob([plain]), 0, r.size, r.size);
    const sealed = cat(records);
    const opened = [];
    const d = new K.Decoder(key, r.fi, r.size, 0, (offset, bytes) => {
      opened.push(bytes);
    });
    for (let at = 0; at < sealed.length; at += 1000) d.push(sealed.subarray(at, at + 1000));
    await d.push(new Uint8Array(0));
    out.records.push({
      len: sealed.length,
      sha: hex(KXNoble.sha256(sealed)),
      first: r.firstRecordHex ? hex(records[0]) : undefined,
      roundTrip: d.done && hex(cat(opened)) === hex(plain),
    });
  }
  for (const bad of V.badRecords) {
    out.badRecords.push(
      await failure(K.openRecord(await K.rawKey(unhex(bad.keyHex)), bad.fi, bad.idx, unhex(bad.sealedHex), bad.size)),
    );
  }
  for (const t of V.texts) out.texts.push(await K.openText(await K.rawKey(unhex(t.keyHex)), t));
  for (const t of V.badTexts) out.badTexts.push(await failure(K.openText(await K.rawKey(unhex(t.keyHex)), t)));
  const fresh = await K.sealText(await K.rawKey(unhex(V.texts[0].keyHex)), 'Grüße 🌍');
  out.freshText = await K.openText(await K.rawKey(unhex(V.texts[0].keyHex)), fresh);
  for (const s of V.sas) out.sas.push([K.sas(s.a, s.b), K.sas(s.b, s.a)]);

  for (const b of V.bundles) {
    const lay = KXBundle.layout(b.entries);
    out.bundles.push({ headersHex: lay.items.map((it) => hex(it.h)), endHex: hex(lay.end), total: lay.total });
  }
  const items = [
    { rel: 'a.txt', size: 5, file: new Blob(['hello']) },
    { rel: 'empty', size: 0, file: new Blob([]) },
    { rel: 'tab\t"é', size: 3, file: new Blob(['xyz']) },
  ];
  const entries = items.map(({ rel, size }) => ({ rel, size }));
  const blob = KXBundle.blobOf(items);
  const parts = await KXBundle.unpackBlob(blob, entries);
  out.unpack.push(...(await Promise.all(parts.map(async (p) => [p.rel, await p.blob.text()]))));
  const bytes = new Uint8Array(await blob.arrayBuffer());
  bytes[bytes.length - 1] ^= 1;
  out.unpackError = await failure(KXBundle.unpackBlob(new Blob([bytes]), entries));
  return out;
}

for (const engine of ENGINES) {
  test(`conformance vectors on the ${engine.mode} engine`, async () => {
    const page = await openPage(engine.query);
    const state = await page.evaluate(() => ({
      mode: window.KXCrypto ? window.KXCrypto.mode : 'no KXCrypto',
      ok: window.KXCrypto ? window.KXCrypto.ok : false,
      wasm: !!(window.KXWasm && window.KXWasm.ok),
    }));
    assert.equal(state.mode, engine.mode, `engine in use (WebAssembly engine compiled: ${state.wasm})`);
    assert.equal(state.ok, true);

    const got = await page.evaluate(runFixture, V);
    V.records.forEach((r, i) => {
      const what = `${engine.mode}: fi ${r.fi} size ${r.size}`;
      assert.equal(got.records[i].len, r.sealedLen, what);
      assert.equal(got.records[i].sha, r.sealedSha256, what);
      assert.equal(got.records[i].first, r.firstRecordHex, what);
      assert.equal(got.records[i].roundTrip, true, what);
    });
    V.badRecords.forEach((b, i) =>
      assert.equal(got.badRecords[i], 'decrypt failed (wrong key or tampered data)', b.why),
    );
    assert.deepEqual(
      got.texts,
      V.texts.map((t) => t.text),
    );
    V.badTexts.forEach((b, i) =>
      b.error ? assert.equal(got.badTexts[i], b.error, b.why) : assert.notEqual(got.badTexts[i], 'no error', b.why),
    );
    assert.equal(got.freshText, 'Grüße 🌍');
    V.sas.forEach((s, i) =>
      assert.deepEqual(got.sas[i], [
        { code: s.code, emoji: s.emoji },
        { code: s.code, emoji: s.emoji },
      ]),
    );
    V.bundles.forEach((b, i) =>
      assert.deepEqual(got.bundles[i], { headersHex: b.headersHex, endHex: b.endHex, total: b.total }),
    );
    assert.deepEqual(got.unpack, [
      ['a.txt', 'hello'],
      ['empty', ''],
      ['tab\t"é', 'xyz'],
    ]);
    assert.equal(got.unpackError, 'bundle end mismatch');
    pages[engine.mode] = page;
  });
}

test('what one engine seals, every engine opens, byte for byte the same', async () => {
  for (const e of ENGINES) assert.ok(pages[e.mode], `the ${e.mode} page passed its own test`);
  const seal = (page) =>
    page.evaluate(async (size) => {
      const key = await KXCrypto.rawKey(new Uint8Array(32).fill(7));
      const plain = Uint8Array.from({ length: size }, (_, i) => (i * 13 + 1) & 255);
      const records = await KXCrypto.sealSlice(key, 4, new Blob([plain]), 0, size, size);
      const sealed = new Uint8Array(await new Blob(records).arrayBuffer());
      const text = await KXCrypto.sealText(key, 'über alles 🌍');
      return { sealed: KXCrypto.b64(sealed), text, workers: KXCrypto.workers(), jobs: window.__workerJobs };
    }, CROSS_SIZE);
  const open = (page, sealed) =>
    page.evaluate(
      async ({ size, sealed }) => {
        const key = await KXCrypto.rawKey(new Uint8Array(32).fill(7));
        let ok = true;
        let next = 0;
        const d = new KXCrypto.Decoder(key, 4, size, 0, (offset, plain) => {
          for (let i = 0; i < plain.length; i++) if (plain[i] !== (((offset + i) * 13 + 1) & 255)) ok = false;
          if (offset !== next) ok = false;
          next = offset + plain.length;
        });
        const bytes = KXCrypto.unb64(sealed.sealed);
        for (let at = 0; at < bytes.length; at += 300000) d.push(bytes.subarray(at, at + 300000));
        await d.chain;
        return { ok: ok && d.done && next === size, text: await KXCrypto.openText(key, sealed.text) };
      },
      { size: CROSS_SIZE, sealed },
    );

  const sealedBy = {};
  for (const e of ENGINES) sealedBy[e.mode] = await seal(pages[e.mode]);
  assert.equal(sealedBy.wasm.workers, 3, 'the WebAssembly page runs a pool of three workers');
  assert.ok(
    sealedBy.wasm.jobs.answered >= 2,
    `the large slice went through the workers (${JSON.stringify(sealedBy.wasm.jobs)})`,
  );
  assert.equal(sealedBy.js.sealed, sealedBy.webcrypto.sealed, 'script and WebCrypto give the same bytes');
  assert.equal(sealedBy.wasm.sealed, sealedBy.webcrypto.sealed, 'WebAssembly and WebCrypto give the same bytes');
  for (const from of ENGINES) {
    for (const to of ENGINES) {
      const got = await open(pages[to.mode], sealedBy[from.mode]);
      assert.deepEqual(got, { ok: true, text: 'über alles 🌍' }, `${from.mode} -> ${to.mode}`);
    }
  }
});

test('the identity lives in local storage and survives a reload', async () => {
  const page = await openPage('');
  const first = await page.evaluate(() => ({ pub: KXCrypto.myPub(), priv: localStorage.getItem('kx-e2e-priv') }));
  assert.match(first.priv, /^[0-9a-f]{64}$/);
  await page.reload();
  assert.equal(await page.evaluate(() => KXCrypto.myPub()), first.pub);

  // A stored key of the fixture gives its public key and its derived keys.
  await page.evaluate((priv) => localStorage.setItem('kx-e2e-priv', priv), V.identities[0].priv);
  await page.reload();
  const keys = V.keys.filter((k) => k.a === 0);
  const got = await page.evaluate(
    async (keys) => {
      const out = [];
      for (const k of keys) {
        const file = /^kx1\.1 file (\S+) (\S+)>(\S+)$/.exec(k.label);
        const text = /^kx1\.1 text (\S+)>(\S+)$/.exec(k.label);
        const key = file
          ? await KXCrypto.fileKey(k.peer, file[1], file[2], file[3])
          : await KXCrypto.textKey(k.peer, text[1], text[2]);
        out.push(Array.from(key.raw, (x) => x.toString(16).padStart(2, '0')).join(''));
      }
      return { pub: KXCrypto.myPub(), keys: out };
    },
    keys.map((k) => ({ label: k.label, peer: V.identities[k.b].pub })),
  );
  assert.equal(got.pub, V.identities[0].pub);
  assert.deepEqual(
    got.keys,
    keys.map((k) => k.key),
  );
  await page.close();
});

test('no page reported an error', () => {
  assert.deepEqual(browser.errors, []);
});
