// The dashboard frame's pure pieces in Node: formatting, escaping, ids, the device's kind and
// random name, versions, the waits of the join and reconnect loops, the moved-host search's
// candidates and match rule, and the storage hand-over's encoding and decoding.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { fmtSize, fmtTime, esc, randHex } from '../../www/app/format.js';
import { detectKind, kindLabel, randomName, verOf, olderThanPage, ADJECTIVES, ANIMALS } from '../../www/app/devices.js';
import { backoffSeq, joinWait, wsUrl } from '../../www/app/backoff.js';
import {
  candidateOrigins,
  batches,
  probeMatches,
  encodeMove,
  moveUrl,
  HOTSPOT_ADDRS,
  BATCH,
} from '../../www/app/moved.js';
import { parseQuery } from '../../www/app/state.js';
import { pinWaitText, retryAfterSeconds } from '../../www/app/joinwords.js';

const require = createRequire(import.meta.url);
const KXMove = require('../../www/kxmove.js');

test('sizes', () => {
  const cases = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [10 * 1024, '10.0 KB'],
    [99.94 * 1024, '99.9 KB'],
    [100 * 1024, '100 KB'],
    [1023 * 1024, '1023 KB'],
    [1024 * 1024, '1.00 MB'],
    [5.5 * 1024 ** 3, '5.50 GB'],
    [2 * 1024 ** 4, '2.00 TB'],
    [3000 * 1024 ** 4, '3000 TB'],
  ];
  for (const [n, want] of cases) assert.equal(fmtSize(n), want, `fmtSize(${n})`);
});

test('durations', () => {
  const cases = [
    [0, '0s'],
    [59.9, '59s'],
    [60, '1m 0s'],
    [187, '3m 7s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [7500, '2h 5m'],
    [-1, ''],
    [Infinity, ''],
    [NaN, ''],
  ];
  for (const [s, want] of cases) assert.equal(fmtTime(s), want, `fmtTime(${s})`);
});

test('escaping covers the five characters markup cares about', () => {
  assert.equal(esc(`<img src=x onerror="a('b')">&`), '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;');
  assert.equal(esc(null), '');
  assert.equal(esc(42), '42');
});

test('random ids are lower-case hex, two digits per byte', () => {
  for (const n of [6, 8]) {
    const id = randHex(n);
    assert.match(id, new RegExp(`^[0-9a-f]{${2 * n}}$`));
  }
  assert.notEqual(randHex(8), randHex(8));
});

test('kind detection, first match wins', () => {
  const cases = [
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 0, 'iphone'],
    ['Mozilla/5.0 (iPod touch; CPU iPhone OS 12_0 like Mac OS X)', 0, 'iphone'],
    ['Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)', 5, 'ipad'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 5, 'ipad'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 0, 'mac'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 5, 'android'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 0, 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 0, 'linux'],
    ['Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)', 0, 'linux'],
    ['curl/8.0', 0, 'browser'],
  ];
  for (const [ua, touch, want] of cases) assert.equal(detectKind(ua, touch), want, ua);
});

test('random names: adjective, animal, and the kind label unless it is a plain browser', () => {
  const picks = (...seq) => {
    let i = 0;
    return () => seq[i++];
  };
  assert.equal(randomName('android', picks(2, 4)), 'Calm Otter (Android)');
  assert.equal(randomName('browser', picks(0, 0)), 'Blue Fox');
  assert.equal(randomName('desktop', picks(11, 11)), 'Silver Wolf (Computer)');
  assert.equal(randomName('tv', picks(1, 1)), 'Swift Tiger (tv)');
  assert.equal(ADJECTIVES.length, 12);
  assert.equal(ANIMALS.length, 12);
  const name = randomName('iphone');
  const m = /^(\w+) (\w+) \(iPhone\)$/.exec(name);
  assert.ok(m && ADJECTIVES.includes(m[1]) && ANIMALS.includes(m[2]), name);
  assert.equal(kindLabel('ipad'), 'iPad');
});

test('versions of other devices and which are older', () => {
  const cases = [
    [{ v: '1.5.2' }, '1.5.2', false],
    [{ caps: ['e2e'] }, '1.2', false],
    [{ pub: 'k' }, '1.1', true],
    [{ caps: [] }, '1.0', true],
    [{}, '1.0', true],
    [{ v: '0.9' }, '0.9', true],
    [{ v: '2.0' }, '2.0', false],
  ];
  for (const [dev, ver, older] of cases) {
    assert.equal(verOf(dev), ver, JSON.stringify(dev));
    assert.equal(olderThanPage(verOf(dev)), older, JSON.stringify(dev));
  }
});

test('waits: reconnect back-off and start-up join retries', () => {
  assert.deepEqual(backoffSeq(6), [500, 1000, 2000, 4000, 4000, 4000]);
  assert.deepEqual([0, 1, 2, 9, 10, 50].map(joinWait), [500, 1000, 1500, 5000, 5000, 5000]);
  assert.equal(wsUrl({ protocol: 'http:', host: '10.0.0.2:53530' }, 'ab cd'), 'ws://10.0.0.2:53530/ws?t=ab%20cd');
  assert.equal(wsUrl({ protocol: 'https:', host: 'h:1' }, 't'), 'wss://h:1/ws?t=t');
});

test('moved-host candidates for a page at 192.168.1.20:53530', () => {
  const page = { hostname: '192.168.1.20', port: '53530', origin: 'http://192.168.1.20:53530' };
  const info = { port: 53530, addrs: ['http://10.0.0.5:53530/', 'http://192.168.1.20:53530'] };
  const list = candidateOrigins(page, info, null);
  const lan = [];
  for (let i = 1; i <= 254; i++) if (i !== 20) lan.push(`http://192.168.1.${i}:53530`);
  const hotspots = HOTSPOT_ADDRS.map((a) => `http://${a}:53530`);
  assert.deepEqual(list, ['http://10.0.0.5:53530', ...lan, ...hotspots]);
  assert.ok(!list.includes(page.origin));
  assert.equal(new Set(list).size, list.length);

  const groups = batches(list);
  assert.equal(BATCH, 48);
  assert.deepEqual(
    groups.map((g) => g.length),
    [48, 48, 48, 48, 48, 17],
  );
  assert.deepEqual(groups.flat(), list);
});

test('moved-host candidates fall back to the stored addresses and ports', () => {
  const page = { hostname: 'tavrin.local', port: '', origin: 'http://tavrin.local' };
  const last = { addrs: ['http://192.168.43.1:53531'] };
  assert.deepEqual(candidateOrigins(page, { addrs: [] }, last), [
    'http://192.168.43.1:53531',
    'http://192.168.43.1:53530',
    'http://192.168.49.1:53530',
    'http://172.20.10.1:53530',
  ]);
  const port = candidateOrigins({ hostname: 'x', port: '53533', origin: 'http://x:53533' }, null, null);
  assert.deepEqual(
    port,
    HOTSPOT_ADDRS.map((a) => `http://${a}:53533`),
  );
});

test('a probe matches only the same id and the same public key', () => {
  const host = { id: 'h1', pub: 'P' };
  const cases = [
    [{ id: 'h1', pub: 'P' }, true],
    [{ id: 'h1', pub: 'Q' }, false],
    [{ id: 'h2', pub: 'P' }, false],
    [{ id: 'h1' }, false],
    [null, false],
  ];
  for (const [answer, want] of cases) assert.equal(probeMatches(answer, host), want, JSON.stringify(answer));
  assert.equal(probeMatches({ id: 'h1', pub: '' }, { id: 'h1', pub: '' }), false);
});

test('hand-over text decodes back to the same storage, and only kx- text entries are written', () => {
  const entries = { 'kx-id': 'abcd', 'kx-name': '"Calm Otter ✨ (Android)"', 'kx-history': '[{"a":1}]', other: 'x' };
  const enc = encodeMove(entries);
  assert.doesNotMatch(enc, /[^A-Za-z0-9%_.~*'()!-]/);
  assert.deepEqual(KXMove.decodeMove(enc), entries);
  assert.deepEqual(KXMove.entriesToWrite({ ...entries, 'kx-n': 5 }), [
    ['kx-id', 'abcd'],
    ['kx-name', '"Calm Otter ✨ (Android)"'],
    ['kx-history', '[{"a":1}]'],
  ]);
  assert.equal(moveUrl('http://10.0.0.9:53530', '?pin=1', enc), `http://10.0.0.9:53530/?pin=1#kxmove=${enc}`);
});

// Runs the hand-over script on a fake location, storage (holding `held`) and history.
const runMove = (hash, held = {}, search = '?room=AB') => {
  const written = {};
  const replaced = [];
  const storage = {
    getItem: (k) => (Object.hasOwn(held, k) ? held[k] : null),
    setItem: (k, v) => {
      written[k] = v;
    },
  };
  const history = { replaceState: (_s, _t, url) => replaced.push(url) };
  const ok = KXMove.run({ hash, pathname: '/', search }, storage, history);
  return { ok, written, replaced };
};

test('hand-over at load: written and the fragment removed; damaged text writes nothing', () => {
  const run = runMove;
  const good = run('#kxmove=' + encodeMove({ 'kx-id': '1234' }));
  assert.equal(good.ok, true);
  assert.equal(good.written['kx-id'], '1234');
  assert.match(good.written['kx-moved-at'], /^\d+$/);
  assert.deepEqual(good.replaced, ['/?room=AB']);
  for (const bad of ['#kxmove=%%%', '#kxmove=bm90IGpzb24=', '#kxmove=' + encodeURIComponent(btoa('[1]'))]) {
    const r = run(bad);
    assert.equal(r.ok, false, bad);
    assert.deepEqual(r.written, {}, bad);
    assert.deepEqual(r.replaced, ['/?room=AB'], bad);
  }
  assert.equal(run('#other').replaced.length, 0);
});

test('a hand-over link opened where an identity already lives writes nothing', () => {
  // What a hostile device would send as a text: its own key and itself as trusted.
  const link =
    '#kxmove=' +
    encodeMove({ 'kx-id': 'badbadbadbadbad0', 'kx-e2e-priv': 'ab'.repeat(32), 'kx-trusted': '["badbadbadbadbad0"]' });
  const cases = [
    { why: 'an id is stored', held: { 'kx-id': '0123456789abcdef' } },
    { why: 'a key is stored', held: { 'kx-e2e-priv': 'cd'.repeat(32) } },
    { why: 'the host window', held: {}, search: '?hostKey=feedface' },
  ];
  for (const c of cases) {
    const r = runMove(link, c.held, c.search);
    assert.equal(r.ok, false, c.why);
    assert.deepEqual(r.written, {}, c.why);
    assert.equal(r.replaced.length, 1, c.why + ': the fragment is removed all the same');
  }
});

test('query parameters', () => {
  assert.deepEqual(parseQuery('?hostKey=k&pin=1&pin=2&tv=1'), { hostKey: 'k', pin: '1', tv: '1' });
});

test('the wait after too many wrong PINs, in words', () => {
  const cases = [
    [1, 'in 1 second'],
    [30, 'in 30 seconds'],
    [59, 'in 59 seconds'],
    [60, 'in 1 minute'],
    [61, 'in 2 minutes'],
    [1920, 'in 32 minutes'],
    [3600, 'in 1 hour'],
    [0, 'in 1 second'],
    ['junk', 'in 1 second'],
  ];
  for (const [s, want] of cases) assert.equal(pinWaitText(s), `Too many wrong PINs. Try again ${want}.`, `${s} s`);
  assert.equal(retryAfterSeconds('30', { retryAfter: 5 }), 30, 'the header wins');
  assert.equal(retryAfterSeconds(null, { retryAfter: 12 }), 12);
  assert.equal(retryAfterSeconds('soon', {}), 0);
  assert.equal(retryAfterSeconds(undefined, null), 0);
});
