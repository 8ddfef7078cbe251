// KXRoute in Node: labels, classifying addresses (the same table as the host's unit test),
// the host part of URLs, ranking, the WebRTC-or-relay choice and the route statistics.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const KXRoute = require(path.join(root, 'www/kxroute.js'));

const NOW = 1_700_000_000_000;
const GiB = 1073741824;
const kinds = (list) => list.map((c) => c.id || c.kind);

describe('labels and preferences', () => {
  test('every kind has its label and preference', () => {
    const table = [
      ['p2p', 0, 'Wi-Fi Direct'],
      ['hotspot', 1, 'Hotspot'],
      ['lan', 2, 'Same Wi-Fi'],
      ['local', 3, 'This device'],
      ['other', 4, 'Network'],
      ['host', 2, 'Direct to host'],
      ['rtc', 5, 'Direct (WebRTC)'],
      ['relay', 6, 'Via host (relay)'],
    ];
    for (const [kind, pref, label] of table) {
      assert.equal(KXRoute.PREF[kind], pref, kind);
      assert.equal(KXRoute.LABEL[kind], label, kind);
      assert.equal(KXRoute.label(kind), label, kind);
    }
    assert.deepEqual(Object.keys(KXRoute.LABEL).sort(), table.map((r) => r[0]).sort());
    assert.equal(KXRoute.RTC_MAX, 1073741824);
  });

  test('an unknown kind is labelled with its own name, a missing one with nothing', () => {
    for (const [kind, label] of [
      ['usb', 'usb'],
      ['', ''],
      [undefined, ''],
      [null, ''],
      ['toString', 'toString'],
      ['__proto__', '__proto__'],
    ]) {
      assert.equal(KXRoute.label(kind), label, String(kind));
    }
  });
});

describe('classify', () => {
  test('rules in order, as the host applies them', () => {
    const cases = [
      // Wi-Fi Direct: the group's address or a p2p interface, whatever else matches.
      ['192.168.49.1', 'wlan0', 'p2p'],
      ['192.168.49.1', '', 'p2p'],
      ['10.0.0.5', 'p2p-wlan0-0', 'p2p'],
      ['10.0.0.5', 'P2P0', 'p2p'],
      ['192.168.43.1', 'p2p0', 'p2p'],
      // Hotspots: Android and iPhone subnets, tethering interface names.
      ['172.20.10.1', '', 'hotspot'],
      ['192.168.43.1', '', 'hotspot'],
      ['10.0.0.5', 'ap0', 'hotspot'],
      ['10.0.0.5', 'AP1', 'hotspot'],
      ['10.0.0.5', 'swlan0', 'hotspot'],
      ['10.0.0.5', 'SoftAP', 'hotspot'],
      ['192.168.1.5', 'wlan1', 'hotspot'],
      ['10.0.0.5', 'rndis0', 'hotspot'],
      ['127.0.0.1', 'ap0', 'hotspot'],
      ['10.0.0.5', 'apx', 'lan'],
      ['192.168.1.5', 'wlan0', 'lan'],
      // Loopback.
      ['127.0.0.1', '', 'local'],
      ['127.8.9.10', '', 'local'],
      ['::1', '', 'local'],
      ['localhost', '', 'local'],
      ['::ffff:127.0.0.1', '', 'local'],
      // Private ranges and their edges.
      ['::ffff:192.168.1.5', '', 'lan'],
      ['10.1.2.3', '', 'lan'],
      ['172.16.0.1', '', 'lan'],
      ['172.31.255.1', '', 'lan'],
      ['169.254.3.4', '', 'lan'],
      ['192.168.490.1', '', 'lan'],
      ['172.15.0.1', '', 'other'],
      ['172.32.0.1', '', 'other'],
      ['8.8.8.8', '', 'other'],
      ['fe80::1', '', 'other'],
      ['', '', 'other'],
    ];
    for (const [address, iface, kind] of cases) {
      assert.equal(KXRoute.classify(address, iface), kind, `${address} on ${iface}`);
    }
  });

  test('a missing interface name or address is allowed', () => {
    assert.equal(KXRoute.classify('192.168.49.1'), 'p2p');
    assert.equal(KXRoute.classify('10.0.0.1', undefined), 'lan');
    assert.equal(KXRoute.classify(undefined, 'p2p0'), 'p2p');
    assert.equal(KXRoute.classify(null, null), 'other');
  });
});

test('hostOf: the host without port or brackets, empty when the URL does not parse', () => {
  const cases = [
    ['http://192.168.1.5:53530', '192.168.1.5'],
    ['http://192.168.1.5', '192.168.1.5'],
    ['http://192.168.1.5:53530/api/ping?n=1', '192.168.1.5'],
    ['http://[fe80::1]:53530/api', 'fe80::1'],
    ['http://[::ffff:10.0.0.1]', '::ffff:10.0.0.1'],
    ['http://user:pw@host.lan:80/x?y#z', 'host.lan'],
    ['http://h?x=1', 'h'],
    ['http://h:', 'h'],
    ['//10.0.0.2:80', '10.0.0.2'],
    ['10.0.0.2:80', ''],
    ['mailto:x@y', ''],
    ['', ''],
    ['http://[fe80::1', ''],
    ['http://[fe80::1]x', ''],
    ['http://h:port', ''],
    ['http://a b/', ''],
    ['http://h/\n', ''],
    [undefined, ''],
  ];
  for (const [url, host] of cases) assert.equal(KXRoute.hostOf(url), host, String(url));
});

describe('rank and pick', () => {
  test('clear speed differences decide; close ones fall to kind, then round-trip time', () => {
    const cases = [
      // 20 vs 15 MiB/s is a ratio of 1.33: speed decides against the kind.
      [
        [
          { id: 'lan15', kind: 'lan', speed: 15 },
          { id: 'other20', kind: 'other', speed: 20 },
        ],
        ['other20', 'lan15'],
      ],
      [
        [
          { id: 'other20', kind: 'other', speed: 20 },
          { id: 'lan15', kind: 'lan', speed: 15 },
        ],
        ['other20', 'lan15'],
      ],
      // 20 vs 17 is 1.18: the kind decides.
      [
        [
          { id: 'other20', kind: 'other', speed: 20 },
          { id: 'lan17', kind: 'lan', speed: 17 },
        ],
        ['lan17', 'other20'],
      ],
      // Same kind, close speeds: round-trip time, a missing one last.
      [
        [
          { id: 'a', kind: 'lan', speed: 20, rtt: 0 },
          { id: 'b', kind: 'lan', speed: 17, rtt: 40 },
        ],
        ['b', 'a'],
      ],
      [
        [
          { id: 'a', kind: 'lan', rtt: 30 },
          { id: 'b', kind: 'lan', rtt: 12 },
        ],
        ['b', 'a'],
      ],
      // One speed unknown: preference decides.
      [
        [
          { id: 'fast', kind: 'other', speed: 100 },
          { id: 'p2p', kind: 'p2p' },
        ],
        ['p2p', 'fast'],
      ],
      // Unknown kinds count as preference 9.
      [
        [
          { id: 'usb', kind: 'usb' },
          { id: 'relay', kind: 'relay' },
        ],
        ['relay', 'usb'],
      ],
      // Equal candidates keep their order.
      [
        [
          { id: 'x', kind: 'lan' },
          { id: 'y', kind: 'lan' },
          { id: 'z', kind: 'host' },
        ],
        ['x', 'y', 'z'],
      ],
      [
        [
          { id: 'p', kind: 'p2p' },
          { id: 'h', kind: 'hotspot' },
          { id: 'l', kind: 'lan' },
          { id: 'loc', kind: 'local' },
          { id: 'o', kind: 'other' },
        ].reverse(),
        ['p', 'h', 'l', 'loc', 'o'],
      ],
      // host-style records carry the speed as mbps
      [
        [
          { id: 'lan', kind: 'lan', mbps: 10 },
          { id: 'oth', kind: 'other', mbps: 30 },
        ],
        ['oth', 'lan'],
      ],
    ];
    for (const [cands, order] of cases) {
      assert.deepEqual(kinds(KXRoute.rank(cands, NOW)), order, JSON.stringify(cands));
    }
  });

  test('failed candidates go last: ok false for good, a failure only for 60 s', () => {
    const cands = [
      { id: 'down', kind: 'p2p', speed: 50, ok: false, failedAt: NOW - 3_600_000 },
      { id: 'recent', kind: 'p2p', speed: 50, failedAt: NOW - 59_999 },
      { id: 'old', kind: 'other', failedAt: NOW - 60_000 },
      { id: 'slow', kind: 'other', speed: 1, ok: true },
    ];
    assert.deepEqual(kinds(KXRoute.rank(cands, NOW)), ['old', 'slow', 'down', 'recent']);
    assert.equal(KXRoute.pick(cands, NOW).id, 'old');
  });

  test('the input list is not changed; nothing to rank gives an empty list and no pick', () => {
    const cands = [
      { id: 'b', kind: 'other' },
      { id: 'a', kind: 'lan' },
    ];
    const copy = structuredClone(cands);
    assert.deepEqual(kinds(KXRoute.rank(cands, NOW)), ['a', 'b']);
    assert.deepEqual(cands, copy);
    for (const none of [[], undefined, null, 'x', [null, 7]]) {
      assert.deepEqual(KXRoute.rank(none, NOW), []);
      assert.equal(KXRoute.pick(none, NOW), null);
    }
  });

  test('the order is defined even where the speed rule is not transitive', () => {
    // 20 beats 15 clearly, but 17 is close to both: each candidate moves forward only past
    // those it clearly beats or outranks, in list order.
    const s = (id) => ({ id, kind: 'lan', speed: Number(id.slice(1)) });
    const cases = [
      [
        ['s17', 's15', 's20'],
        ['s17', 's20', 's15'],
      ],
      [
        ['s15', 's17', 's20'],
        ['s15', 's17', 's20'],
      ],
      [
        ['s20', 's17', 's15'],
        ['s20', 's17', 's15'],
      ],
      [
        ['s15', 's20'],
        ['s20', 's15'],
      ],
    ];
    for (const [input, order] of cases) {
      assert.deepEqual(kinds(KXRoute.rank(input.map(s), NOW)), order, input.join(' '));
    }
  });
});

describe('pickBrowserRoute', () => {
  const stats = (s) => ({ rtc: 0, relay: 0, rtcFails: 0, rtcFailAt: 0, ...s });
  test('rules in order, with their reasons', () => {
    const cases = [
      [{ rtcAvailable: false, maxFile: 10, stats: stats({ rtc: 90, relay: 1 }) }, 'relay', 'WebRTC not available'],
      [
        { rtcAvailable: true, maxFile: 2 * GiB, stats: stats({ rtc: 90, relay: 1 }) },
        'relay',
        'big file streams to disk via the host',
      ],
      [{ rtcAvailable: true, maxFile: GiB + 1, stats: {} }, 'relay', 'big file streams to disk via the host'],
      [{ rtcAvailable: true, maxFile: GiB, stats: {} }, 'rtc', 'direct is preferred'],
      [
        { rtcAvailable: true, maxFile: 5, stats: stats({ rtcFails: 2, rtcFailAt: NOW - 599_999 }) },
        'relay',
        'direct link failed recently',
      ],
      [
        { rtcAvailable: true, maxFile: 5, stats: stats({ rtcFails: 2, rtcFailAt: NOW - 600_000 }) },
        'rtc',
        'direct is preferred',
      ],
      [
        { rtcAvailable: true, maxFile: 5, stats: stats({ rtcFails: 1, rtcFailAt: NOW - 10 }) },
        'rtc',
        'direct is preferred',
      ],
      [{ rtcAvailable: true, maxFile: 5, stats: stats({ rtc: 10, relay: 20 }) }, 'relay', 'measured faster before'],
      [{ rtcAvailable: true, maxFile: 5, stats: stats({ rtc: 10, relay: 12 }) }, 'rtc', 'measured faster before'],
      [{ rtcAvailable: true, maxFile: 5, stats: stats({ rtc: 30, relay: 20 }) }, 'rtc', 'measured faster before'],
      [{ rtcAvailable: true, maxFile: 5, stats: stats({ relay: 20 }) }, 'rtc', 'direct is preferred'],
      [{ rtcAvailable: true, maxFile: 5 }, 'rtc', 'direct is preferred'],
      [{ rtcAvailable: true, maxFile: 5, stats: { rtc: 'x', relay: -3 } }, 'rtc', 'direct is preferred'],
    ];
    for (const [opts, via, reason] of cases) {
      const got = KXRoute.pickBrowserRoute({ now: NOW, ...opts });
      assert.deepEqual(got, { via, kind: via, reason }, JSON.stringify(opts));
    }
    assert.equal(KXRoute.pickBrowserRoute().via, 'relay');
  });

  test('a 2 GiB file goes through the relay even when WebRTC is available and faster', () => {
    const s = KXRoute.record(KXRoute.record({}, 'rtc', 80), 'relay', 5);
    assert.equal(KXRoute.pickBrowserRoute({ rtcAvailable: true, maxFile: 2 * GiB, stats: s, now: NOW }).via, 'relay');
    assert.equal(
      KXRoute.pickBrowserRoute({ rtcAvailable: true, maxFile: 2 * 1024 * 1024, stats: s, now: NOW }).via,
      'rtc',
    );
  });
});

describe('route statistics', () => {
  test('record keeps a smoothed speed per kind and ignores unusable values', () => {
    const s = {};
    assert.equal(KXRoute.record(s, 'rtc', 10), s);
    assert.equal(s.rtc, 10);
    KXRoute.record(s, 'rtc', 20);
    assert.ok(Math.abs(s.rtc - (0.6 * 10 + 0.4 * 20)) < 1e-12);
    KXRoute.record(s, 'relay', 5);
    assert.equal(s.relay, 5);
    for (const bad of [0, -1, NaN, Infinity, '30', null, undefined]) {
      KXRoute.record(s, 'relay', bad);
      assert.equal(s.relay, 5, String(bad));
    }
    for (const kind of ['rtcFails', 'rtcFailAt', '__proto__', 'lan']) KXRoute.record(s, kind, 99);
    assert.deepEqual(Object.keys(s).sort(), ['relay', 'rtc']);
    assert.deepEqual(KXRoute.record(undefined, 'relay', 3), { relay: 3 });
    // A stored value that is not a usable speed is replaced, not smoothed into.
    assert.deepEqual(KXRoute.record({ rtc: 'junk' }, 'rtc', 4), { rtc: 4 });
  });

  test('fail counts WebRTC failures in a row; ok ends the run', () => {
    const s = {};
    KXRoute.fail(s, 'rtc', NOW - 5000);
    KXRoute.fail(s, 'rtc', NOW - 1000);
    assert.deepEqual(s, { rtcFails: 2, rtcFailAt: NOW - 1000 });
    assert.equal(
      KXRoute.pickBrowserRoute({ rtcAvailable: true, maxFile: 1, stats: s, now: NOW }).reason,
      'direct link failed recently',
    );
    KXRoute.fail(s, 'relay', NOW);
    KXRoute.ok(s, 'relay');
    assert.deepEqual(s, { rtcFails: 2, rtcFailAt: NOW - 1000 });
    assert.equal(KXRoute.ok(s, 'rtc'), s);
    assert.equal(s.rtcFails, 0);
    assert.equal(KXRoute.pickBrowserRoute({ rtcAvailable: true, maxFile: 1, stats: s, now: NOW }).via, 'rtc');
    const fresh = KXRoute.fail(null, 'rtc');
    assert.equal(fresh.rtcFails, 1);
    assert.ok(Math.abs(fresh.rtcFailAt - Date.now()) < 60_000);
  });

  test('statistics survive a trip through local storage text', () => {
    let s = KXRoute.record({}, 'relay', 8);
    s = KXRoute.fail(s, 'rtc', NOW - 1);
    s = KXRoute.fail(JSON.parse(JSON.stringify(s)), 'rtc', NOW);
    assert.deepEqual(s, { relay: 8, rtcFails: 2, rtcFailAt: NOW });
  });
});
