// The WebAssembly AES-256-GCM engine (kxaes-wasm.js + kxwasm.js, as built into the
// dashboard) against published test vectors and Node's own AES-256-GCM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import path from 'node:path';

const dist = process.env.KX_WWW_DIST;
assert.ok(dist, 'KX_WWW_DIST must name the built dashboard folder');
const require = createRequire(import.meta.url);
require(path.join(dist, 'kxaes-wasm.js'));
const KXWasm = require(path.join(dist, 'kxwasm.js'));

const R = 65536;
const hex = (s) => new Uint8Array(Buffer.from(s, 'hex'));
const toHex = (b) => Buffer.from(b).toString('hex');

// The record format, computed with Node's AES-256-GCM: one record per 65536 plain bytes,
// nonce = file index (4 bytes BE) + record index (8 bytes BE), additional data "kx1|" + size.
function nodeSealRecords(key, fi, firstRecord, size, plain) {
  const aad = Buffer.from('kx1|' + size);
  const out = [];
  const count = size === 0 ? 1 : Math.ceil(plain.length / R);
  for (let i = 0; i < count; i++) {
    const nonce = Buffer.alloc(12);
    nonce.writeUInt32BE(fi, 0);
    nonce.writeBigUInt64BE(BigInt(size === 0 ? 0 : firstRecord + i), 4);
    const c = crypto.createCipheriv('aes-256-gcm', key, nonce);
    c.setAAD(aad);
    out.push(c.update(plain.subarray(i * R, Math.min(plain.length, (i + 1) * R))), c.final(), c.getAuthTag());
  }
  return new Uint8Array(Buffer.concat(out));
}

const randomBytes = (n) => new Uint8Array(crypto.randomBytes(n));

test('the embedded module compiles', () => {
  assert.equal(KXWasm.ok, true);
  assert.ok(KXWasm.module instanceof WebAssembly.Module);
  const names = WebAssembly.Module.exports(KXWasm.module)
    .map((e) => e.name)
    .sort();
  assert.deepEqual(names, ['kx_key', 'kx_open', 'kx_open_raw', 'kx_seal', 'kx_seal_raw', 'memory']);
});

// AES-256 cases 13-16 of McGrew and Viega's GCM test vectors (SP 800-38D validation set).
const K15 = 'feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308';
const P15 =
  'd9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255';
const C15 =
  '522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad';
const vectors = [
  {
    name: 'case 13',
    key: '00'.repeat(32),
    iv: '00'.repeat(12),
    aad: '',
    pt: '',
    ct: '',
    tag: '530f8afbc74536b9a963b4f1c4cb738b',
  },
  {
    name: 'case 14',
    key: '00'.repeat(32),
    iv: '00'.repeat(12),
    aad: '',
    pt: '00'.repeat(16),
    ct: 'cea7403d4d606b6e074ec5d3baf39d18',
    tag: 'd0d1c8a799996bf0265b98b5d48ab919',
  },
  {
    name: 'case 15',
    key: K15,
    iv: 'cafebabefacedbaddecaf888',
    aad: '',
    pt: P15,
    ct: C15,
    tag: 'b094dac5d93471bdec1a502270e3cc6c',
  },
  {
    name: 'case 16',
    key: K15,
    iv: 'cafebabefacedbaddecaf888',
    aad: 'feedfacedeadbeeffeedfacedeadbeefabaddad2',
    pt: P15.slice(0, 120),
    ct: C15.slice(0, 120),
    tag: '76fc6ece0f4e1768cddf8853bb2d551b',
  },
];

test('raw calls reproduce the published AES-256-GCM vectors', () => {
  const engine = new KXWasm.Engine(KXWasm.module);
  for (const v of vectors) {
    const key = hex(v.key);
    const sealed = engine.sealRaw(key, hex(v.iv), hex(v.aad), hex(v.pt));
    assert.equal(toHex(sealed), v.ct + v.tag, v.name);
    assert.equal(toHex(engine.openRaw(key, hex(v.iv), hex(v.aad), sealed)), v.pt, v.name);
  }
});

test('raw calls equal Node for random keys, nonces, data and additional data', () => {
  const engine = new KXWasm.Engine(KXWasm.module);
  for (const [n, a] of [
    [1, 0],
    [15, 3],
    [17, 16],
    [127, 17],
    [128, 40],
    [129, 0],
    [1000, 5],
    [4097, 100],
  ]) {
    const key = randomBytes(32),
      iv = randomBytes(12),
      aad = randomBytes(a),
      pt = randomBytes(n);
    const c = crypto.createCipheriv('aes-256-gcm', key, iv);
    c.setAAD(aad);
    const want = Buffer.concat([c.update(pt), c.final(), c.getAuthTag()]);
    assert.equal(toHex(engine.sealRaw(key, iv, aad, pt)), toHex(want), `length ${n}, aad ${a}`);
  }
});

test('a raw open with a changed byte, nonce or additional data fails', () => {
  const engine = new KXWasm.Engine(KXWasm.module);
  const key = randomBytes(32),
    iv = randomBytes(12),
    aad = new TextEncoder().encode('head');
  const sealed = engine.sealRaw(key, iv, aad, randomBytes(100));
  const flipped = (b, i) => {
    const c = b.slice();
    c[i] ^= 1;
    return c;
  };
  const cases = [
    ['ciphertext', () => engine.openRaw(key, iv, aad, flipped(sealed, 7))],
    ['tag', () => engine.openRaw(key, iv, aad, flipped(sealed, sealed.length - 1))],
    ['nonce', () => engine.openRaw(key, flipped(iv, 11), aad, sealed)],
    ['additional data', () => engine.openRaw(key, iv, flipped(aad, 0), sealed)],
    ['too short', () => engine.openRaw(key, iv, aad, sealed.subarray(0, 15))],
  ];
  for (const [name, run] of cases) assert.throws(run, /decrypt failed \(wrong key or tampered data\)/, name);
});

test('sealed records equal Node AES-256-GCM with the record nonce and additional data', () => {
  const engine = new KXWasm.Engine(KXWasm.module);
  const key = randomBytes(32);
  for (const size of [0, 1, 16, 65535, 65536, 65537, 2 * 65536 + 84]) {
    const plain = randomBytes(size);
    const want = nodeSealRecords(key, 3, 0, size, plain);
    const sealed = engine.seal(key, 3, 0, size, plain);
    assert.equal(sealed.length, size + 16 * Math.max(1, Math.ceil(size / R)), `sealed length of ${size}`);
    assert.ok(Buffer.from(sealed).equals(Buffer.from(want)), `sealed bytes of ${size}`);
    assert.ok(Buffer.from(engine.open(key, 3, 0, size, sealed)).equals(Buffer.from(plain)), `opened ${size}`);
  }
});

test('a slice from a later record seals and opens like the same records of the whole file', () => {
  const engine = new KXWasm.Engine(KXWasm.module);
  const key = randomBytes(32);
  const size = 5 * R + 1;
  const file = randomBytes(size);
  const whole = nodeSealRecords(key, 0, 0, size, file);
  const tail = engine.seal(key, 0, 2, size, file.subarray(2 * R));
  assert.ok(Buffer.from(tail).equals(Buffer.from(whole.subarray(2 * (R + 16)))));
  const middle = engine.open(key, 0, 1, size, whole.subarray(R + 16, 3 * (R + 16)));
  assert.ok(Buffer.from(middle).equals(Buffer.from(file.subarray(R, 3 * R))));
});

test('opening fails for a changed byte, another file index, another size or another key', () => {
  const engine = new KXWasm.Engine(KXWasm.module);
  const key = randomBytes(32);
  const size = 2 * R + 84;
  const sealed = engine.seal(key, 1, 0, size, randomBytes(size));
  for (const at of [0, 5000, R, R + 16, R + 20, sealed.length - 1]) {
    const bad = sealed.slice();
    bad[at] ^= 0x80;
    assert.throws(() => engine.open(key, 1, 0, size, bad), /decrypt failed/, `byte ${at}`);
  }
  assert.throws(() => engine.open(key, 0, 0, size, sealed), /decrypt failed/, 'file index');
  assert.throws(() => engine.open(key, 1, 0, size + 1, sealed), /decrypt failed/, 'size');
  assert.throws(() => engine.open(key, 1, 1, size, sealed.subarray(0, R + 16)), /decrypt failed/, 'record index');
  assert.throws(() => engine.open(randomBytes(32), 1, 0, size, sealed), /decrypt failed/, 'key');
  // The engine still works with the right key after the failures.
  assert.equal(engine.open(key, 1, 0, size, sealed).length, size);
});

test('arguments that are not whole records of the file are refused', () => {
  const engine = new KXWasm.Engine(KXWasm.module);
  const key = randomBytes(32);
  const size = 3 * R;
  const sealed = engine.seal(key, 0, 0, size, randomBytes(size));
  const cases = [
    ['short piece mid-file', () => engine.seal(key, 0, 0, size, randomBytes(R + 5)), /wasm seal failed/],
    ['past the end of the file', () => engine.seal(key, 0, 2, size, randomBytes(2 * R)), /wasm seal failed/],
    ['nothing of a non-empty file', () => engine.seal(key, 0, 0, size, new Uint8Array(0)), /wasm seal failed/],
    ['incomplete record', () => engine.open(key, 0, 0, size, sealed.subarray(0, R)), /not whole records/],
    ['records past the end', () => engine.open(key, 0, 3, size, sealed.subarray(2 * (R + 16))), /not whole records/],
    ['key of 16 bytes', () => engine.seal(randomBytes(16), 0, 0, 1, randomBytes(1)), /wasm key/],
  ];
  for (const [name, run, err] of cases) assert.throws(run, err, name);
});

test('the engine switches keys and reloads only for a different key array', () => {
  const engine = new KXWasm.Engine(KXWasm.module);
  let loads = 0;
  const kxKey = engine.exports.kx_key;
  engine.exports = { ...engine.exports, kx_key: (...a) => (loads++, kxKey(...a)) };
  const a = randomBytes(32),
    b = randomBytes(32),
    aCopy = a.slice();
  const plain = randomBytes(1000);
  const sealedA = nodeSealRecords(a, 0, 0, 1000, plain);
  const sealedB = nodeSealRecords(b, 0, 0, 1000, plain);
  for (const [key, want] of [
    [a, sealedA],
    [a, sealedA],
    [b, sealedB],
    [aCopy, sealedA],
    [b, sealedB],
  ]) {
    assert.ok(Buffer.from(engine.seal(key, 0, 0, 1000, plain)).equals(Buffer.from(want)));
  }
  assert.equal(loads, 4);
});

test('memory grows for large inputs and keeps working for small ones', () => {
  const engine = new KXWasm.Engine(KXWasm.module);
  const key = randomBytes(32);
  const before = engine.memory.buffer.byteLength;
  const size = 9 * 1024 * 1024 + 3;
  const plain = randomBytes(size);
  const sealed = engine.seal(key, 7, 0, size, plain);
  assert.ok(engine.memory.buffer.byteLength > before);
  assert.ok(engine.memory.buffer.byteLength >= engine.dataPtr + sealed.length);
  assert.ok(Buffer.from(sealed).equals(Buffer.from(nodeSealRecords(key, 7, 0, size, plain))));
  assert.ok(Buffer.from(engine.open(key, 7, 0, size, sealed)).equals(Buffer.from(plain)));
  const small = randomBytes(10);
  assert.ok(Buffer.from(engine.seal(key, 7, 0, 10, small)).equals(Buffer.from(nodeSealRecords(key, 7, 0, 10, small))));
});

test('two engines keep their own keys and memory', () => {
  const one = new KXWasm.Engine(KXWasm.module),
    two = new KXWasm.Engine(KXWasm.module);
  const k1 = randomBytes(32),
    k2 = randomBytes(32),
    plain = randomBytes(R + 1);
  const s1 = one.seal(k1, 0, 0, plain.length, plain);
  const s2 = two.seal(k2, 0, 0, plain.length, plain);
  assert.ok(Buffer.from(one.open(k1, 0, 0, plain.length, s1)).equals(Buffer.from(plain)));
  assert.ok(Buffer.from(two.open(k2, 0, 0, plain.length, s2)).equals(Buffer.from(plain)));
  assert.notEqual(toHex(s1), toHex(s2));
});
