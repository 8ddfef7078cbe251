// The TV screen's plain rules (www/tvrules.js): where an arrow key moves the focus, the
// kind labels and icons, the line that counts kinds, the clock, the trust and progress lines,
// stepping through photos and the Wi-Fi QR text; and the hotspot offer (www/tvhotspot.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import vm from 'node:vm';
import fs from 'node:fs';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const file = path.join(root, 'www/tvrules.js');
const R = require(file);

test('in a page it publishes the global KXTVRules', () => {
  const page = vm.createContext({});
  vm.runInContext(fs.readFileSync(file, 'utf8'), page);
  assert.equal(typeof page.KXTVRules.pickMove, 'function');
});

const r = (left, top, width = 100, height = 100) => ({ left, top, width, height });

// A row of three tabs over a grid of tiles, 1920 wide (as the TV layout lays them out).
const TAB_A = r(60, 130, 260, 76);
const TAB_B = r(340, 130, 280, 76);
const TAB_C = r(640, 130, 260, 76);
const TILE = (col, row) => r(76 + col * 300, 330 + row * 320, 280, 300);

test('the focus moves to the lowest score: along + 2.5 × across, beyond the edge with 4 px slack', () => {
  const cases = [
    // [what, from, candidates, dir, expected index]
    ['next tab to the right', TAB_A, [TAB_A, TAB_B, TAB_C], 'right', 1],
    ['nothing beyond the last tab', TAB_C, [TAB_A, TAB_B, TAB_C], 'right', -1],
    ['previous tab', TAB_C, [TAB_A, TAB_B, TAB_C], 'left', 1],
    // Down from the middle tab: the tile under its centre, not the first one.
    ['tile below the tab', TAB_B, [TAB_A, TAB_B, TAB_C, TILE(0, 0), TILE(1, 0), TILE(2, 0)], 'down', 4],
    ['up from a tile to the tab above it', TILE(2, 0), [TAB_A, TAB_B, TAB_C, TILE(0, 0), TILE(2, 0)], 'up', 2],
    ['straight down a column', TILE(1, 0), [TILE(0, 1), TILE(1, 1), TILE(2, 1), TILE(1, 0)], 'down', 1],
    ['straight on wins over nearer off to the side', r(0, 0), [r(0, 0), r(400, 0), r(110, 120)], 'right', 1],
    // 10 along + 2.5 × 100 across = 260 beats 290 straight on.
    ['a short step sideways can still win', r(0, 0), [r(0, 0), r(390, 0), r(110, 100)], 'right', 2],
    // Tiles whose edges overlap by up to 4 px (a shared border) still count as beyond.
    ['4 px of overlap is tolerated', r(0, 0), [r(0, 0), r(96, 0)], 'right', 1],
    ['5 px of overlap is not', r(0, 0), [r(0, 0), r(95, 0)], 'right', -1],
    ['up with 4 px of overlap', r(0, 200), [r(0, 200), r(0, 104)], 'up', 1],
    ['an equal score goes to the earlier element', r(200, 0), [r(200, 0), r(200, 200), r(200, 200)], 'down', 1],
    ['an unknown direction moves nowhere', r(0, 0), [r(0, 0), r(200, 0)], 'sideways', -1],
  ];
  for (const [what, from, rects, dir, want] of cases) assert.equal(R.pickMove(from, rects, dir), want, what);
  // The score itself: 20 along plus 2.5 × 40 across.
  assert.equal(R.moveScore(r(0, 0), r(120, 40), 'right'), 20 + 2.5 * 40);
  assert.equal(R.moveScore(r(0, 0), r(0, 300), 'right'), -1);
});

test('kind labels, icons and the line that counts kinds', () => {
  const cases = [
    ['image', 'Photo', '🖼️'],
    ['video', 'Video', '🎬'],
    ['audio', 'Music', '🎵'],
    ['other', 'File', '📄'],
    ['toString', 'File', '📄'],
    [undefined, 'File', '📄'],
  ];
  for (const [kind, label, icon] of cases) {
    assert.equal(R.kindLabel({ kind }), label, String(kind));
    assert.equal(R.kindIcon({ kind }), icon, String(kind));
  }
  const of = (...kinds) => kinds.map((kind) => ({ kind }));
  const lines = [
    [of(), ''],
    [of('image'), '1 photo'],
    [of('image', 'video', 'image', 'image'), '3 photos · 1 video'],
    [of('other', 'audio', 'audio', 'video', 'video', 'image'), '1 photo · 2 videos · 2 songs · 1 file'],
    [of('strange'), '1 file'],
  ];
  for (const [items, want] of lines) assert.equal(R.kindCounts(items), want);
});

test('received items from the host are cleaned: fields typed, unknown kinds are files, no rel no item', () => {
  assert.equal(R.cleanItems({ items: [] }), null, 'not a list');
  assert.deepEqual(
    R.cleanItems([
      {
        rel: 'a/b.jpg',
        name: 'b.jpg',
        kind: 'image',
        size: '1200',
        action: 'slideshow',
        path: '/p/b.jpg',
        mime: 'image/jpeg',
      },
      { rel: 'c/d.bin', kind: '<b>', size: -5 },
      { name: 'no rel' },
      null,
      'text',
    ]),
    [
      {
        rel: 'a/b.jpg',
        name: 'b.jpg',
        kind: 'image',
        size: 1200,
        action: 'slideshow',
        path: '/p/b.jpg',
        mime: 'image/jpeg',
      },
      { rel: 'c/d.bin', name: 'd.bin', kind: 'other', size: 0, action: '', path: '', mime: '' },
    ],
  );
});

test('clock, trusted count, progress line, photo steps and the Wi-Fi QR text', () => {
  assert.equal(R.clock(new Date(2026, 0, 2, 7, 5)), '07:05');
  assert.equal(R.clock(new Date(2026, 0, 2, 23, 59)), '23:59');
  for (const [n, want] of [
    [0, 'none yet'],
    [1, '1 device ✓'],
    [3, '3 devices ✓'],
  ])
    assert.equal(R.trustedLine(n), want);

  const size = (n) => Math.round(n) + ' B';
  for (const [sent, total, seconds, want] of [
    [0, 1000, 0, '0% · 0 B of 1000 B'],
    [500, 1000, 0.4, '50% · 500 B of 1000 B'],
    [500, 1000, 2, '50% · 500 B of 1000 B · 250 B/s'],
    [999, 1000, 1, '99% · 999 B of 1000 B · 999 B/s'],
    [2000, 1000, 0, '100% · 1000 B of 1000 B'],
    [5, 0, 0, '0% · 0 B of 0 B'],
  ])
    assert.equal(R.progressLine(sent, total, seconds, size), want);

  assert.equal(R.slideCount(0, 3, false), '1 / 3');
  assert.equal(R.slideCount(2, 3, true), '3 / 3 · ▶ slideshow');
  for (const [pos, step, count, want] of [
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [1, 1, 3, 2],
    [0, 1, 1, 0],
    [0, 1, 0, 0],
  ])
    assert.equal(R.wrapStep(pos, step, count), want, `${pos}+${step} of ${count}`);

  assert.equal(R.wifiQr('Home', 'pass'), 'WIFI:S:Home;T:WPA;P:pass;;');
  assert.equal(R.wifiQr('a;b,c:d"e\\f', 'x;y'), 'WIFI:S:a\\;b\\,c\\:d\\"e\\\\f;T:WPA;P:x\\;y;;');
});

// The hotspot offer in a page of its own: a stand-in bridge, storage and clock.
function hotspotPage({ stored = null, possible = true } = {}) {
  const storage = new Map(stored === null ? [] : [['kx-tv-hs', stored]]);
  const timers = [];
  const calls = [];
  const toasts = [];
  const page = vm.createContext({
    localStorage: {
      getItem: (k) => (storage.has(k) ? storage.get(k) : null),
      setItem: (k, v) => storage.set(k, String(v)),
      removeItem: (k) => storage.delete(k),
    },
    setTimeout: (fn, ms) => timers.push({ fn, ms }) && timers.length,
    clearTimeout: (id) => id && (timers[id - 1].fn = null),
  });
  vm.runInContext(fs.readFileSync(path.join(root, 'www/tvhotspot.js'), 'utf8'), page);
  const bridge = {
    startHotspot: () => calls.push('start'),
    stopHotspot: () => calls.push('stop'),
    hotspotPossible: () => possible,
  };
  const hs = page.KXTVHotspot.create({ bridge: () => bridge, toast: (t) => toasts.push(t), changed: () => {} });
  const giveUp = () => timers.filter((t) => t.fn && t.ms === 30000).forEach((t) => t.fn());
  return { hs, storage, calls, toasts, giveUp };
}

test('the hotspot: offered where the bridge can, refused for good after a failed start', () => {
  assert.equal(hotspotPage({ possible: false }).hs.shown(), false, 'the bridge says it cannot');
  assert.equal(hotspotPage({ stored: 'no' }).hs.shown(), false, 'failed on an earlier load');

  const ok = hotspotPage();
  assert.equal(ok.hs.label(), '📶 Start a hotspot');
  ok.hs.press();
  assert.equal(ok.hs.state, 'starting');
  ok.hs.report({ ok: true, ssid: 'TV', pass: 'secret12' });
  assert.equal(ok.hs.state, 'on');
  assert.deepEqual({ ...ok.hs.info }, { ssid: 'TV', pass: 'secret12' });
  ok.giveUp(); // the give-up timer was cleared by the success
  assert.equal(ok.hs.state, 'on');
  ok.hs.report({ ok: false, stopped: true });
  assert.equal(ok.hs.state, 'off', 'a stop by the system only resets the button');
  assert.equal(ok.storage.has('kx-tv-hs'), false);
  assert.deepEqual(ok.toasts, []);

  for (const [what, end] of [
    ['an error from the bridge', (p) => p.hs.report({ ok: false, error: 'unsupported' })],
    ['no answer within 30 s', (p) => p.giveUp()],
  ]) {
    const p = hotspotPage();
    p.hs.press();
    end(p);
    assert.equal(p.hs.state, 'off', what);
    assert.equal(p.hs.label(), 'Not supported on this TV', what);
    assert.equal(p.storage.get('kx-tv-hs'), 'no', what);
    assert.deepEqual(p.toasts, ['This TV can’t make a hotspot. Use your home Wi-Fi instead.'], what);
    p.hs.press();
    assert.deepEqual(p.calls, ['start'], what + ': no second start');
  }
  // A success clears an earlier refusal.
  const again = hotspotPage({ stored: 'no' });
  again.hs.report({ ok: true, ssid: 'A', pass: 'B' });
  assert.equal(again.storage.has('kx-tv-hs'), false);
});
