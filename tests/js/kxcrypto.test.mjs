// KXCrypto in Node against the shared conformance vectors, on every AES-GCM engine that
// Node can run: WebCrypto (Node's crypto.subtle), noble's script AES-GCM and, once built,
// the WebAssembly engine.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { createHash } from 'node:crypto';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const dist = process.env.KX_WWW_DIST;
assert.ok(dist, 'KX_WWW_DIST must name the built dashboard folder (run the test through ctest)');

// The module under test comes from the source tree; the bundled noble libraries from the build.
globalThis.KXNoble = require(path.join(dist, 'noble.js'));
const KXCrypto = require(path.join(root, 'www/kxcrypto.js'));
const V = JSON.parse(readFileSync(path.join(root, 'tests/fixtures/e2e-vectors.json'), 'utf8'));

const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (h) => new Uint8Array(Buffer.from(h, 'hex'));
const sha256 = (b) => createHash('sha256').update(b).digest('hex');
const cat = (list) => new Uint8Array(Buffer.concat(list));
const plainOf = (size) => Uint8Array.from({ length: size }, (_, i) => (i * 7 + 3) & 255);
const DECRYPT_FAILED = 'decrypt failed (wrong key or tampered data)';

function memoryStorage(initial) {
  const m = new Map(Object.entries(initial || {}));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), map: m };
}

// The engines Node can run. The WebAssembly engine (loaded from the build, beside its
// embedded module) joins whenever the build has one; it must then really run.
const engines = [
  { mode: 'webcrypto', env: {} },
  { mode: 'js', env: { search: '?jscrypto=1' } },
];
const wasmPath = path.join(dist, 'kxwasm.js');
if (existsSync(wasmPath)) engines.push({ mode: 'wasm', env: { search: '?wasmcrypto=1', wasm: require(wasmPath) } });
const instance = (env, priv) =>
  KXCrypto.create({ storage: memoryStorage(priv ? { 'kx-e2e-priv': priv } : {}), ...env });

// Collects what a Decoder hands out, checking that records arrive in order.
function collector(startOffset = 0) {
  const parts = [];
  let expect = startOffset;
  const onRecord = (offset, plain) => {
    assert.equal(offset, expect, 'records arrive in order');
    parts.push(Buffer.from(plain));
    expect += plain.length;
  };
  return { onRecord, bytes: () => cat(parts), calls: () => parts.length };
}

describe('identity and keys', () => {
  test('the module loads with an identity and the script library', () => {
    assert.equal(KXCrypto.ok, true);
    assert.match(KXCrypto.myPub(), /^[A-Za-z0-9+/]{86}[A-Za-z0-9+/=]{2}$/);
    assert.deepEqual([KXCrypto.R, KXCrypto.TAG, KXCrypto.RS], [65536, 16, 65552]);
  });

  test('stored private keys give the fixture public keys, shared secrets and derived keys', async () => {
    const pubs = V.identities.map((id) => id.pub);
    for (const [i, id] of V.identities.entries()) assert.equal(instance({}, id.priv).myPub(), id.pub, `identity ${i}`);
    for (const s of V.shared) {
      assert.equal(hex(instance({}, V.identities[s.a].priv).sharedSecret(pubs[s.b])), s.secret, `shared ${s.a}/${s.b}`);
    }
    for (const k of V.keys) {
      const kx = instance({}, V.identities[k.a].priv);
      const file = /^kx1\.1 file (\S+) (\S+)>(\S+)$/.exec(k.label);
      const text = /^kx1\.1 text (\S+)>(\S+)$/.exec(k.label);
      const key = file
        ? await kx.fileKey(pubs[k.b], file[1], file[2], file[3])
        : await kx.textKey(pubs[k.b], text[1], text[2]);
      assert.equal(hex(key.raw), k.key, k.label);
    }
  });

  test('derived keys are kept for the page: the same request gives the same key object', async () => {
    const kx = instance({}, V.identities[0].priv);
    const a = await kx.fileKey(V.identities[1].pub, 't1', 'x', 'y');
    assert.equal(await kx.fileKey(V.identities[1].pub, 't1', 'x', 'y'), a);
    assert.notEqual(hex((await kx.fileKey(V.identities[1].pub, 't1', 'y', 'x')).raw), hex(a.raw));
  });

  test('the stored key is kept when usable and replaced (and stored) otherwise', () => {
    const good = V.identities[2].priv; // starts with a zero byte
    const cases = [
      { why: 'valid key', stored: good, kept: true },
      { why: 'upper-case hex', stored: good.toUpperCase(), kept: true },
      { why: 'absent', stored: undefined, kept: false },
      { why: '63 digits', stored: good.slice(1), kept: false },
      { why: 'not hex', stored: 'zz' + good.slice(2), kept: false },
      { why: 'zero scalar', stored: '0'.repeat(64), kept: false },
      { why: 'scalar above the group order', stored: 'f'.repeat(64), kept: false },
    ];
    for (const c of cases) {
      const storage = memoryStorage(c.stored === undefined ? {} : { 'kx-e2e-priv': c.stored });
      const kx = KXCrypto.create({ storage });
      assert.equal(kx.ok, true, c.why);
      const now = storage.map.get('kx-e2e-priv');
      assert.match(now, /^[0-9a-fA-F]{64}$/, c.why);
      if (c.kept) {
        assert.equal(now, c.stored, c.why);
        assert.equal(kx.myPub(), V.identities[2].pub, c.why);
      } else {
        assert.notEqual(now, c.stored, c.why);
        assert.equal(instance({}, now).myPub(), kx.myPub(), `${c.why}: the stored key is the one in use`);
      }
    }
  });

  test('a storage that refuses reads and writes still gives a working identity', async () => {
    const refusing = {
      getItem() {
        throw new Error('blocked');
      },
      setItem() {
        throw new Error('full');
      },
    };
    const kx = KXCrypto.create({ storage: refusing });
    assert.equal(kx.ok, true);
    const key = await kx.fileKey(V.identities[0].pub, 't', 'a', 'b');
    assert.equal(key.raw.length, 32);
  });

  test('without the script library the page cannot encrypt', async () => {
    const kx = KXCrypto.create({ noble: null, storage: memoryStorage() });
    assert.equal(kx.ok, false);
    await assert.rejects(kx.fileKey(V.identities[0].pub, 't', 'a', 'b'));
  });

  test('malformed or off-curve peer keys are refused as "bad public key"', async () => {
    const kx = instance({}, V.identities[0].priv);
    for (const bad of V.badPubs) {
      await assert.rejects(kx.fileKey(bad.pub, 't', 'a', 'b'), { message: 'bad public key' }, bad.why);
    }
    // A refused key is not remembered as good; the next valid request still works.
    assert.equal((await kx.fileKey(V.identities[1].pub, 't', 'a', 'b')).raw.length, 32);
  });
});

describe('engine choice', () => {
  const table = [
    { why: 'WebCrypto present', env: {}, mode: 'webcrypto' },
    { why: 'jscrypto=1', env: { search: '?x=1&jscrypto=1' }, mode: 'js' },
    { why: 'test object forceJsCrypto', env: { hooks: { forceJsCrypto: true } }, mode: 'js' },
    { why: 'no WebCrypto, no WebAssembly engine', env: { subtle: null, wasm: null }, mode: 'js' },
    {
      why: 'wasmcrypto=1 without an engine falls back to the script',
      env: { search: '?wasmcrypto=1', wasm: null },
      mode: 'js',
    },
    { why: 'engine that did not compile', env: { search: '?wasmcrypto=1', wasm: { ok: false } }, mode: 'js' },
  ];
  for (const row of table) {
    test(row.why, () => {
      const kx = instance(row.env);
      assert.equal(kx.mode, row.mode);
      assert.equal(kx.workers(), 1);
    });
  }
});

for (const engine of engines) {
  describe(`records and texts (${engine.mode})`, () => {
    const kx = instance(engine.env, V.identities[0].priv);
    test('runs the engine asked for', () => assert.equal(kx.mode, engine.mode));

    test('sealed files match the fixture and open again', async () => {
      for (const r of V.records) {
        const key = await kx.rawKey(unhex(r.keyHex));
        const plain = plainOf(r.size);
        const records = await kx.sealSlice(key, r.fi, new Blob([plain]), 0, r.size, r.size);
        const sealed = cat(records);
        const what = `fi ${r.fi} size ${r.size}`;
        assert.equal(records.length, kx.nrec(r.size), what);
        assert.equal(sealed.length, r.sealedLen, what);
        assert.equal(kx.csize(r.size), r.sealedLen, what);
        assert.equal(sha256(sealed), r.sealedSha256, what);
        if (r.firstRecordHex) assert.equal(hex(records[0]), r.firstRecordHex, what);
        // Record by record gives the same bytes, and each record opens on its own.
        for (let i = 0; i < records.length; i++) {
          const piece = plain.subarray(i * 65536, (i + 1) * 65536);
          assert.equal(hex(await kx.sealRecord(key, r.fi, i, piece, r.size)), hex(records[i]), `${what} record ${i}`);
          assert.equal(hex(await kx.openRecord(key, r.fi, i, records[i], r.size)), hex(piece), `${what} record ${i}`);
        }
        const got = collector();
        await new kx.Decoder(key, r.fi, r.size, 0, got.onRecord).push(sealed);
        assert.equal(hex(got.bytes()), hex(plain), what);
      }
    });

    test('records the fixture marks as bad do not open, alone or in a Decoder', async () => {
      for (const bad of V.badRecords) {
        const key = await kx.rawKey(unhex(bad.keyHex));
        await assert.rejects(
          kx.openRecord(key, bad.fi, bad.idx, unhex(bad.sealedHex), bad.size),
          { message: DECRYPT_FAILED },
          bad.why,
        );
      }
      const bad = V.badRecords.find((b) => b.size === 1000 && b.fi === 0 && /file index 1/.test(b.why));
      const key = await kx.rawKey(unhex(bad.keyHex));
      const d = new kx.Decoder(key, 0, 1000, 0, () => assert.fail('no record may be delivered'));
      await assert.rejects(d.push(unhex(bad.sealedHex)), { message: DECRYPT_FAILED });
      assert.equal(d.done, false);
    });

    test('slices sealed piece by piece equal the whole, including a resumed start', async () => {
      const size = 6 * 65536 + 10;
      const plain = plainOf(size);
      const key = await kx.rawKey(unhex(V.records[0].keyHex));
      const whole = cat(await kx.sealSlice(key, 3, plain, 0, size, size));
      const pieces = [];
      for (const [off, end] of [
        [0, 65536],
        [65536, 327680],
        [327680, size],
      ])
        pieces.push(...(await kx.sealSlice(key, 3, plain, off, end, size)));
      assert.equal(hex(cat(pieces)), hex(whole));
      // A Decoder started at record 5 opens what a sender sealed from plain offset 327680.
      const got = collector(327680);
      const d = new kx.Decoder(key, 3, size, 5, got.onRecord);
      await d.push(whole.subarray(kx.coff(327680)));
      assert.equal(d.done, true);
      assert.equal(hex(got.bytes()), hex(plain.subarray(327680)));
    });

    test('slices that are not whole records or run past the data are refused', async () => {
      const key = await kx.rawKey(unhex(V.records[0].keyHex));
      const plain = plainOf(200000);
      for (const [off, end, size] of [
        [100, 65536, 200000],
        [0, 1000, 200000],
        [0, 200001, 200001],
        [65536, 65536, 200000],
      ]) {
        await assert.rejects(kx.sealSlice(key, 0, plain, off, end, size), undefined, `[${off}, ${end}) of ${size}`);
      }
      await assert.rejects(kx.sealSlice(key, 0, new Blob([plain]), 0, 200001, 200001), { message: 'short read' });
      await assert.rejects(kx.sealRecord(key, 0, 0, plain.subarray(0, 10), 11));
    });

    test('texts of the fixture open, fresh texts round-trip with a fresh nonce, bad ones fail', async () => {
      for (const t of V.texts) assert.equal(await kx.openText(await kx.rawKey(unhex(t.keyHex)), t), t.text);
      const key = await kx.rawKey(unhex(V.texts[0].keyHex));
      const text = 'Grüße 🌍 — "x"\n';
      const a = await kx.sealText(key, text);
      const b = await kx.sealText(key, text);
      assert.notEqual(a.n, b.n);
      assert.equal(kx.unb64(a.n).length, 12);
      assert.equal(await kx.openText(key, a), text);
      for (const bad of V.badTexts) {
        const k = await kx.rawKey(unhex(bad.keyHex));
        await assert.rejects(kx.openText(k, bad), bad.error ? { message: bad.error } : undefined, bad.why);
      }
    });
  });
}

describe('Decoder', () => {
  const size = 2 * 65536 + 84;
  const kxs = engines.map((e) => instance(e.env, V.identities[0].priv));
  const sealedOf = async (kx, key) => cat(await kx.sealSlice(key, 0, plainOf(size), 0, size, size));
  const piecesOf = (bytes, step) => {
    const out = [];
    for (let at = 0; at < bytes.length; at += step) out.push(bytes.subarray(at, at + step));
    return out;
  };

  for (const kx of kxs) {
    test(`any cut of the stream gives the same plain bytes (${kx.mode})`, async () => {
      const key = await kx.rawKey(unhex(V.records[0].keyHex));
      const sealed = await sealedOf(kx, key);
      for (const step of [1, 13, 65551, 65552, 65553, 100000, sealed.length]) {
        const got = collector();
        const d = new kx.Decoder(key, 0, size, 0, got.onRecord);
        // Pushes are chained: only the last one is awaited.
        const pushes = piecesOf(sealed, step).map((p) => d.push(p));
        await pushes[pushes.length - 1];
        await d.chain;
        assert.equal(d.done, true, `step ${step}`);
        assert.equal(hex(got.bytes()), hex(plainOf(size)), `step ${step}`);
      }
    });

    test(`a record callback that waits holds back the next push (${kx.mode})`, async () => {
      const key = await kx.rawKey(unhex(V.records[0].keyHex));
      const sealed = await sealedOf(kx, key);
      const seen = [];
      let release;
      const d = new kx.Decoder(key, 0, size, 0, async (offset) => {
        seen.push(offset);
        if (offset === 0)
          await new Promise((r) => {
            release = r;
          });
      });
      const first = d.push(sealed.subarray(0, 65552));
      const second = d.push(sealed.subarray(65552));
      let settled = false;
      first.then(() => {
        settled = true;
      });
      while (!release) await new Promise((r) => setImmediate(r));
      await new Promise((r) => setImmediate(r));
      assert.equal(settled, false, 'the push waits for its record callback');
      release();
      await second;
      assert.equal(seen[0], 0);
      assert.equal(seen[seen.length - 1] > 0, true, 'the later records follow once released');
      assert.equal(d.done, true);
    });

    test(`extra, tampered and truncated streams (${kx.mode})`, async () => {
      const key = await kx.rawKey(unhex(V.records[0].keyHex));
      const sealed = await sealedOf(kx, key);

      // One byte too many: every record is delivered first, then "extra data" sticks.
      const all = collector();
      const extra = new kx.Decoder(key, 0, size, 0, all.onRecord);
      await assert.rejects(extra.push(cat([sealed, new Uint8Array(1)])), { message: 'extra data' });
      assert.equal(hex(all.bytes()), hex(plainOf(size)));
      const err = extra.failed;
      await assert.rejects(extra.push(new Uint8Array(0)), (e) => e === err);

      // A changed byte in the second record: the first is delivered, then the opener stops for good.
      const tampered = new Uint8Array(sealed);
      tampered[65552 + 100] ^= 0x55;
      const part = collector();
      const t = new kx.Decoder(key, 0, size, 0, part.onRecord);
      await t.push(tampered.subarray(0, 65552));
      await assert.rejects(t.push(tampered.subarray(65552)), { message: DECRYPT_FAILED });
      assert.equal(part.bytes().length, 65536);
      await assert.rejects(t.push(sealed.subarray(65552 * 2)), { message: DECRYPT_FAILED });

      // A stream cut short is simply not done; nothing fails.
      const short = new kx.Decoder(key, 0, size, 0, () => {});
      await short.push(sealed.subarray(0, sealed.length - 1));
      assert.equal(short.done, false);
      assert.equal(short.failed, null);
    });

    test(`the record callback's error reaches the caller unchanged (${kx.mode})`, async () => {
      const key = await kx.rawKey(unhex(V.records[0].keyHex));
      const sealed = await sealedOf(kx, key);
      const diskFull = new Error('disk full');
      const d = new kx.Decoder(key, 0, size, 0, async () => {
        throw diskFull;
      });
      await assert.rejects(d.push(sealed), (e) => e === diskFull);
      await assert.rejects(d.push(new Uint8Array(1)), (e) => e === diskFull);
    });

    test(`an empty file is one 16-byte record delivered once with no bytes (${kx.mode})`, async () => {
      const key = await kx.rawKey(unhex(V.records[0].keyHex));
      const [rec] = await kx.sealSlice(key, 0, new Uint8Array(0), 0, 0, 0);
      assert.equal(rec.length, 16);
      const calls = [];
      const d = new kx.Decoder(key, 0, 0, 0, (offset, plain) => calls.push([offset, plain.length]));
      await d.push(rec);
      assert.deepEqual(calls, [[0, 0]]);
      assert.equal(d.done, true);
    });
  }
});

test('records sealed by one engine open in every other', async () => {
  const size = 3 * 65536 + 5;
  const plain = plainOf(size);
  const kxs = engines.map((e) => instance(e.env, V.identities[0].priv));
  for (const from of kxs) {
    const sealed = cat(await from.sealSlice(await from.rawKey(unhex(V.records[0].keyHex)), 2, plain, 0, size, size));
    const text = await from.sealText(await from.rawKey(unhex(V.texts[0].keyHex)), 'über');
    for (const to of kxs) {
      const got = collector();
      await new to.Decoder(await to.rawKey(unhex(V.records[0].keyHex)), 2, size, 0, got.onRecord).push(sealed);
      assert.equal(hex(got.bytes()), hex(plain), `${from.mode} -> ${to.mode}`);
      assert.equal(
        await to.openText(await to.rawKey(unhex(V.texts[0].keyHex)), text),
        'über',
        `${from.mode} -> ${to.mode}`,
      );
    }
  }
});

describe('helpers', () => {
  test('sas gives the fixture codes, the same from either side', () => {
    for (const s of V.sas) {
      assert.deepEqual(KXCrypto.sas(s.a, s.b), { code: s.code, emoji: s.emoji });
      assert.deepEqual(KXCrypto.sas(s.b, s.a), { code: s.code, emoji: s.emoji });
    }
    assert.match(V.sas[0].code, /^\d{3} \d{3}$/);
    assert.equal([...V.sas[0].emoji].length, 4);
  });

  test('record arithmetic', () => {
    const rows = [
      // size, records, sealed size
      [0, 1, 16],
      [1, 1, 17],
      [65536, 1, 65552],
      [65537, 2, 65569],
      [3 * 65536, 3, 3 * 65552],
    ];
    for (const [size, n, c] of rows) {
      assert.equal(KXCrypto.nrec(size), n, `nrec(${size})`);
      assert.equal(KXCrypto.csize(size), c, `csize(${size})`);
    }
    for (const [off, c] of [
      [0, 0],
      [65535, 0],
      [65536, 65552],
      [327680, 5 * 65552],
    ])
      assert.equal(KXCrypto.coff(off), c);
  });

  test('b64 and unb64 agree with standard Base64', () => {
    for (const n of [0, 1, 2, 3, 4, 65, 100000]) {
      const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 31 + 7) & 255);
      const text = KXCrypto.b64(bytes);
      assert.equal(text, Buffer.from(bytes).toString('base64'), `length ${n}`);
      assert.equal(hex(KXCrypto.unb64(text)), hex(bytes), `length ${n}`);
    }
    assert.throws(() => KXCrypto.unb64('*not base64*'));
  });
});
