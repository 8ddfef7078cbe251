// The screens' pure rules in Node: radar layout, history list, card words, sheet words.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { angleKey, radarLayout, countLine } from '../../www/app/screens/radar.js';
import {
  HMAX,
  putEntry,
  entryForTransfer,
  entryForText,
  entryTitle,
  entryTime,
  entryStatus,
} from '../../www/app/screens/history-rules.js';
import { kindText, kindIcon, kindLine, transferRouteLabel } from '../../www/app/screens/kinds.js';
import {
  cardTitle,
  stateText,
  addSample,
  speedOf,
  groupSummary,
  deviceProgress,
  isLink,
} from '../../www/app/screens/activity-rules.js';
import {
  retentionText,
  sheetSubtitle,
  forgetPrompt,
  offerSummary,
  infoLine,
} from '../../www/app/screens/sheet-rules.js';

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.05, `${what}: ${a} is not about ${b}`);

describe('radar layout', () => {
  test('the angle key is FNV-1a of the UTF-16 units, modulo 3600, in tenths', () => {
    // FNV-1a 32 of "" is the offset basis itself; of "a" it is 0xe40c292c.
    assert.equal(angleKey(''), (2166136261 % 3600) / 10);
    assert.equal(angleKey('a'), (0xe40c292c % 3600) / 10);
    const k = angleKey('😀x');
    assert.ok(k >= 0 && k < 360);
  });

  test('one device sits up and to the right; two at the right and the left', () => {
    const one = radarLayout([{ id: 'a' }]).slots;
    near(one[0].x, 71.2, 'x');
    near(one[0].y, 19.7, 'y');
    const two = radarLayout([{ id: 'a' }, { id: 'b' }]).slots;
    near(two[0].x, 87, 'first x');
    near(two[0].y, 50, 'first y');
    near(two[1].x, 13, 'second x');
    near(two[1].y, 50, 'second y');
  });

  test('nine devices split 4 inner (radius 27) and 5 outer (radius 44)', () => {
    const devs = Array.from({ length: 9 }, (_, i) => ({ id: 'dev' + i }));
    const lay = radarLayout(devs);
    assert.equal(lay.many, true);
    const inner = lay.slots.filter((s) => s.ring === 0);
    const outer = lay.slots.filter((s) => s.ring === 1);
    assert.equal(inner.length, 4);
    assert.equal(outer.length, 5);
    for (const s of inner) near(Math.hypot(s.x - 50, s.y - 50), 27, 'inner radius');
    for (const s of outer) near(Math.hypot(s.x - 50, s.y - 50), 44, 'outer radius');
    // The inner ring starts straight up; the outer ring half a step on.
    near(inner[0].x, 50, 'inner first x');
    near(inner[0].y, 23, 'inner first y');
    near((Math.atan2(outer[0].y - 50, outer[0].x - 50) * 180) / Math.PI, 36 - 90, 'outer first angle');
  });

  test('order: online first, then by key; it survives joins and leaves', () => {
    const ids = ['p', 'q', 'r', 's', 't'];
    const lay = radarLayout([...ids.map((id) => ({ id })), { id: 'gone', offline: true }]);
    assert.equal(lay.slots.at(-1).id, 'gone');
    const order = lay.slots.slice(0, -1).map((s) => s.id);
    assert.deepEqual(
      order,
      [...ids].sort((a, b) => angleKey(a) - angleKey(b)),
    );
    const fewer = radarLayout(ids.filter((id) => id !== 'r').map((id) => ({ id }))).slots.map((s) => s.id);
    assert.deepEqual(
      fewer,
      order.filter((id) => id !== 'r'),
    );
  });

  test('empty and count line', () => {
    assert.equal(radarLayout([]).empty, true);
    assert.equal(countLine(2, 0), '2 nearby');
    assert.equal(countLine(2, 1), '2 nearby · 1 away');
  });
});

describe('history list', () => {
  const entry = (id, at = 1) => ({ id, at, dir: 'in', files: [], count: 0, size: 0 });

  test('the 501st entry pushes the oldest out', () => {
    let list = [];
    for (let i = 0; i < HMAX; i++) list = putEntry(list, entry('t' + i));
    assert.equal(list.length, 500);
    list = putEntry(list, entry('t500'));
    assert.equal(list.length, 500);
    assert.equal(list[0].id, 't500');
    assert.ok(!list.some((e) => e.id === 't0'), 'the oldest is gone');
    assert.equal(list.at(-1).id, 't1');
  });

  test('an update keeps the first time and the place', () => {
    let list = [entry('a', 10), entry('b', 20), entry('c', 30)];
    list = putEntry(list, { ...entry('b', 99), status: 'done' });
    assert.deepEqual(
      list.map((e) => e.id),
      ['a', 'b', 'c'],
    );
    assert.equal(list[1].at, 20);
    assert.equal(list[1].status, 'done');
  });

  test('an entry from a transfer and from a text', () => {
    const e = entryForTransfer(
      {
        id: 't1',
        dir: 'out',
        peer: 'p',
        peerName: 'Phone',
        state: 'declined',
        via: 'host',
        files: [
          { name: 'a.jpg', rel: 'a.jpg', size: 5 },
          {
            name: '2 files (bundle)',
            rel: 'x',
            size: 99,
            bundle: [
              { rel: 'd/b.txt', size: 3 },
              { rel: 'd/c.txt', size: 4 },
            ],
          },
        ],
      },
      1234,
    );
    assert.equal(e.count, 3);
    assert.equal(e.size, 12);
    assert.equal(e.status, 'declined');
    assert.equal(e.e2e, true);
    assert.equal(e.files[1].name, 'b.txt');
    const t = entryForText({ id: 'x', dir: 'in', peer: 'p', peerName: 'P', text: 'y'.repeat(3000) });
    assert.equal(t.text.length, 2000);
    assert.equal(t.count, 0);
  });

  test('row titles, times and status', () => {
    const cases = [
      [{ text: 'hello there' }, '💬 hello there'],
      [{ files: [{ name: 'a.jpg', rel: 'a.jpg' }], count: 1 }, 'a.jpg'],
      [
        {
          files: [
            { name: 'a.jpg', rel: 'Trip/a.jpg' },
            { name: 'b', rel: 'Trip/b' },
          ],
          count: 2,
        },
        'Trip + 1 more',
      ],
      [
        {
          files: [
            { name: 'a.jpg', rel: 'a.jpg' },
            { name: 'b', rel: 'b' },
          ],
          count: 3,
        },
        'a.jpg + 2 more',
      ],
    ];
    for (const [e, want] of cases) assert.equal(entryTitle(e), want);
    const now = new Date(2026, 4, 9, 15, 7).getTime();
    assert.equal(entryTime(now - 60000, now), 'Today 15:06');
    assert.equal(entryTime(new Date(2026, 2, 3, 8, 5).getTime(), now), '3 Mar 08:05');
    assert.equal(entryStatus({ status: 'done' }), '✓');
    assert.equal(entryStatus({ status: 'cancelled' }), '✕ cancelled');
  });
});

describe('words', () => {
  test('kinds, icons and kind lines', () => {
    assert.equal(kindText('ipad'), 'iPad');
    assert.equal(kindText('fridge'), 'Fridge');
    const cases = [
      [{ isHost: true, kind: 'windows' }, '🖥️', 'Host'],
      [{ isApp: true, kind: 'android', via: 'p2p' }, '📲', 'Wi-Fi Direct'],
      [{ isApp: true, kind: 'android', state: 'reconnecting' }, '📲', 'Reconnecting…'],
      [{ kind: 'mac' }, '💻', 'Mac'],
      [{ kind: 'browser' }, '🌐', 'Browser'],
      [{ kind: 'iphone', offline: true, state: 'reconnecting' }, '📱', 'Away'],
      [{ kind: 'iphone', offline: true }, '📱', 'Offline'],
    ];
    for (const [dev, icon, line] of cases) {
      assert.equal(kindIcon(dev), icon, JSON.stringify(dev));
      assert.equal(kindLine(dev), line, JSON.stringify(dev));
    }
  });

  test('route chips', () => {
    assert.equal(transferRouteLabel({ via: 'host' }, 'local'), 'Direct to host');
    assert.equal(transferRouteLabel({ via: 'host' }, 'lan'), 'Direct to host · Same Wi-Fi');
    assert.equal(transferRouteLabel({ via: 'app', route: 'hotspot' }, ''), 'App to app · Hotspot');
    assert.equal(transferRouteLabel({ via: 'relay' }, ''), 'Via host (relay)');
  });

  test('card titles and states', () => {
    const cases = [
      [{ dir: 'out', peerName: 'PC', files: [{ name: 'a.jpg', rel: 'a.jpg' }] }, 'a.jpg → PC'],
      [{ dir: 'in', peerName: 'PC', files: [{ rel: 'a' }, { rel: 'b' }] }, '2 files ← PC'],
      [{ dir: 'in', peerName: 'PC', files: [{ rel: 'F/a' }, { rel: 'F/s/b' }] }, 'F (2 files) ← PC'],
      [{ dir: 'out', peerName: 'PC', isText: true }, 'Text to PC'],
    ];
    for (const [tr, want] of cases) assert.equal(cardTitle(tr), want);
    assert.equal(stateText({ state: 'failed', error: 'host refused' }), 'Failed: host refused');
    assert.equal(stateText({ state: 'waiting' }), 'Waiting for accept…');
  });

  test('speed needs more than 200 ms of samples; finished shows the average', () => {
    const s = [];
    addSample(s, 0, 0);
    addSample(s, 100, 1000);
    assert.equal(speedOf({ state: 'sending' }, s), 0);
    addSample(s, 1000, 10000);
    assert.equal(speedOf({ state: 'sending' }, s), 10000);
    addSample(s, 5000, 50000);
    assert.equal(s[0].t, 1000, 'samples older than 3 s go');
    assert.equal(speedOf({ state: 'done', t0: 0, tEnd: 2000, total: 4000 }, s), 2000);
  });

  test('group card, device ring, links', () => {
    const g = groupSummary([
      { id: 'a', peerName: 'A', state: 'done', sent: 10, total: 10 },
      { id: 'b', peerName: 'B', state: 'failed', sent: 0, total: 10 },
      { id: 'c', peerName: 'C', state: 'sending', sent: 5, total: 10 },
    ]);
    assert.deepEqual([g.done, g.failed], [1, 1]);
    assert.deepEqual(
      g.chips.map((c) => c.text),
      ['✓', '✕ failed', '50%'],
    );
    const p = deviceProgress(
      'd',
      [
        { peer: 'd', state: 'sending', sent: 25, total: 100 },
        { peer: 'd', state: 'done', sent: 9, total: 9 },
      ],
      [{ to: 'd', state: 'sending', sent: 25, total: 100 }],
    );
    assert.deepEqual(p, { active: true, pct: 25 });
    assert.equal(isLink('https://example.org/x'), true);
    assert.equal(isLink('see https://example.org'), false);
  });

  test('send sheet words', () => {
    assert.deepEqual([0, 1, 7, 30].map(retentionText), ['until it is sent', '1 day', '7 days', '30 days']);
    assert.equal(sheetSubtitle([{ isHost: true }], true), 'Host · 🔒 encrypted');
    assert.equal(sheetSubtitle([{ kind: 'x', offline: true }], false), 'Offline · queue for later');
    assert.equal(sheetSubtitle([{}, {}], true), 'Send to all of them');
    assert.equal(forgetPrompt('Tab', 0), 'Tap again to forget Tab');
    assert.equal(forgetPrompt('Tab', 2), 'Tap again: forget Tab and cancel 2 queued drop(s)');
    assert.equal(offerSummary(1, '5 B', false), '1 file · 5 B');
    assert.equal(offerSummary(3, '5 B', true), '3 files · 5 B · sent as one fast stream');
    assert.equal(infoLine('1.5.2', '', 'lan'), 'Tavrin 1.5.2 · lan');
  });
});
