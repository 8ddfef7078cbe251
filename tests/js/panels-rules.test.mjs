// The room, Drop Queue and save-folder panels' rules in Node: row states and labels of a
// room drop, what a new room info changes, queue chips, times, meta lines, toasts and the
// short default folder.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  memberCountText,
  dropRowIds,
  rowState,
  rowLabel,
  dropSummary,
  newMembers,
  sendNewText,
  roomChanges,
  roomBannerLines,
  queueCount,
  timeLeft,
  queueStateText,
  queueTitle,
  queueMeta,
  canRetry,
  canCancel,
  hasFinished,
  queueFoot,
  queuedText,
  shortDefault,
  saveDirLabel,
  showReset,
} from '../../www/app/panels/panel-rules.js';

const { memberState } = createRequire(import.meta.url)('../../www/kxclip.js');

const HOUR = 3600000;
const MIN = 60000;

describe('room drop rows', () => {
  const drop = {
    id: 'd1',
    tids: { a: 'ta', b: 'tb', c: 'tc', d: 'td', e: 'te', l: 'tl' },
    err: { f: 'not connected' },
  };
  const transfers = {
    ta: { state: 'done', sent: 10, total: 10 },
    tb: { state: 'sending', sent: 45, total: 100 },
    tc: { state: 'waiting', sent: 0, total: 100 },
    td: { state: 'sending', sent: 30, total: 100 },
    tl: { state: 'failed', sent: 62, total: 100 }, // failed as its member went
    te: { state: 'declined', sent: 0, total: 100 },
  };
  const left = new Set(['td', 'ta', 'tl']);
  const ctx = { transfers, left, memberState };

  const cases = [
    ['a', 'done', '✅ Done'], // done stays done even when noted as left
    ['b', 'sending', '⬇️ 45%'],
    ['c', 'waiting', '⏳ Starting…'],
    ['d', 'failed', '❌ Left at 30%'],
    ['e', 'failed', '❌ Declined'],
    ['l', 'failed', '❌ Left at 62%'],
    ['f', 'failed', '❌ Failed'], // no offer, the drop's error for it
    ['g', 'none', '🆕 Joined after this drop'],
  ];
  for (const [id, state, label] of cases) {
    test(`member ${id}: ${label}`, () => {
      const st = rowState(drop, id, ctx);
      assert.equal(st.state, state);
      assert.equal(rowLabel(st), label);
    });
  }

  test('an offer made before this page was opened reads as offered, not as joined after the drop', () => {
    const st = rowState({ id: 'x', tids: { a: 'zz' } }, 'a', { transfers: {}, left: new Set(), memberState });
    assert.equal(st.state, 'offered');
    assert.equal(rowLabel(st), '📨 Offered');
    assert.deepEqual(dropSummary([st]), { got: '0/1 got it ✅', failed: '' });
  });

  test('labels of failures without progress, and of other reasons', () => {
    assert.equal(rowLabel({ state: 'failed', reason: 'left', pct: 0 }), '❌ Left');
    assert.equal(rowLabel({ state: 'failed', reason: 'cancelled', pct: 0 }), '❌ Failed');
    assert.equal(rowLabel({ state: 'failed', reason: 'disk full', pct: 12 }), '❌ Failed at 12%');
  });

  test('rows: offered ids, then failed ones, then members without either, each once', () => {
    const members = [{ id: 'g' }, { id: 'a' }, { id: 'h' }];
    assert.deepEqual(dropRowIds(drop, members), ['a', 'b', 'c', 'd', 'e', 'l', 'f', 'g', 'h']);
  });

  test('the count line leaves out members who joined after the drop', () => {
    const states = ['a', 'b', 'd', 'e', 'g'].map((id) => rowState(drop, id, ctx));
    assert.deepEqual(dropSummary(states), { got: '1/4 got it ✅', failed: '2 failed' });
    assert.deepEqual(dropSummary([{ state: 'done' }]), { got: '1/1 got it ✅', failed: '' });
  });

  test('new members are those with no offer of the drop', () => {
    assert.deepEqual(
      newMembers(drop, [{ id: 'a' }, { id: 'f' }, { id: 'g' }]).map((m) => m.id),
      ['f', 'g'],
    );
    assert.equal(sendNewText(1), 'Send to 1 new member');
    assert.equal(sendNewText(3), 'Send to 3 new members');
  });

  test('member count', () => {
    assert.equal(memberCountText(0), 'waiting for people to scan…');
    assert.equal(memberCountText(1), '1 member');
    assert.equal(memberCountText(2), '2 members');
  });
});

describe('a new room info', () => {
  const drops = [
    { id: 'd2', tids: { a: 't2a', b: 't2b' }, err: {} },
    { id: 'd1', tids: { a: 't1a', b: 't1b' }, err: {} },
  ];
  const transfers = {
    t2a: { state: 'sending' },
    t2b: { state: 'done' },
    t1a: { state: 'done' },
    t1b: { state: 'sending' },
  };
  const both = { code: 'ABC', auto: true, members: [{ id: 'a' }, { id: 'b' }], drops };
  const onlyA = { ...both, members: [{ id: 'a' }] };

  test('a member who left has its unfinished copies noted', () => {
    const left = new Set();
    const seen = new Set();
    const { addLeft, resend } = roomChanges(both, onlyA, transfers, left, seen);
    assert.deepEqual(addLeft, ['t1b']);
    assert.deepEqual(resend, []);
  });

  test('a copy that failed as its member went is noted too; a finished one is not', () => {
    const failed = { ...transfers, t1b: { state: 'failed', sent: 5, total: 10 } };
    assert.deepEqual(roomChanges(both, onlyA, failed, new Set(), new Set()).addLeft, ['t1b']);
    const done = { ...transfers, t1b: { state: 'done' } };
    assert.deepEqual(roomChanges(both, onlyA, done, new Set(), new Set()).addLeft, []);
  });

  test('in auto mode a member who is back gets each cut-off copy once', () => {
    const left = new Set(['t1b']);
    const seen = new Set();
    assert.deepEqual(roomChanges(onlyA, both, transfers, left, seen).resend, [{ drop: 'd1', id: 'b', tid: 't1b' }]);
    seen.add('t1b');
    assert.deepEqual(roomChanges(onlyA, both, transfers, left, seen).resend, []);
  });

  test('in manual mode nothing is sent again', () => {
    const left = new Set(['t1b']);
    assert.deepEqual(roomChanges(onlyA, { ...both, auto: false }, transfers, left, new Set()).resend, []);
  });

  test('the banner', () => {
    assert.deepEqual(roomBannerLines('Office PC', 'K7QX2M'), [
      "👥 You're in Office PC's room · code K7QX2M",
      'Files Office PC drops arrive here by themselves, end-to-end encrypted. Keep this page open.',
    ]);
    assert.deepEqual(roomBannerLines('', 'K7QX2M'), [
      "👥 You're in the's room · code K7QX2M",
      'Files the host drops arrive here by themselves, end-to-end encrypted. Keep this page open.',
    ]);
  });
});

describe('Drop Queue', () => {
  test('time left', () => {
    const cases = [
      [48 * HOUR, '2 days'],
      [71 * HOUR, '2 days'],
      [47 * HOUR + 59 * MIN, '47 h'],
      [HOUR, '1 h'],
      [59 * MIN + 59000, '59 min'],
      [30000, '1 min'],
      [0, '1 min'],
    ];
    for (const [ms, text] of cases) assert.equal(timeLeft(ms), text, String(ms));
  });

  test('state chips', () => {
    const cases = [
      [{ state: 'waiting', retryIn: 5 * MIN, err: 'refused' }, 'Retrying in 5 min'],
      [{ state: 'waiting', retryIn: 0, err: 'not reachable' }, 'Waiting · not reachable'],
      [{ state: 'waiting' }, 'Waiting'],
      [{ state: 'sending' }, 'Sending'],
      [{ state: 'delivered' }, 'Delivered ✅'],
      [{ state: 'failed' }, 'Failed'],
      [{ state: 'declined' }, 'Declined'],
      [{ state: 'expired' }, 'Expired'],
    ];
    for (const [item, text] of cases) assert.equal(queueStateText(item), text);
  });

  test('titles and meta lines', () => {
    const now = 1_000_000_000;
    assert.equal(
      queueTitle({ names: ['a.jpg', 'b.jpg', 'c.jpg'], more: 2, toName: 'Pixel' }),
      'a.jpg, b.jpg, c.jpg +2 → Pixel',
    );
    assert.equal(queueTitle({ names: ['a.jpg'], more: 0, toName: 'Pixel' }), 'a.jpg → Pixel');
    const cases = [
      [{ state: 'waiting', files: 1, total: 2048, exp: now + 3 * 24 * HOUR }, '1 file · 2.00 KB · expires in 3 days'],
      [{ state: 'waiting', files: 2, total: 10, exp: 0 }, '2 files · 10 B'],
      [{ state: 'sending', files: 2, total: 200, sent: 50, exp: now + HOUR }, '2 files · 200 B · 25%'],
      [
        { state: 'failed', files: 1, total: 10, exp: now + 90 * MIN, err: 'refused' },
        '1 file · 10 B · expires in 1 h · refused',
      ],
      [{ state: 'declined', files: 1, total: 10, err: 'declined' }, '1 file · 10 B · declined'],
      [{ state: 'waiting', files: 1, total: 10, browser: true }, '1 file · 10 B · while this app is open'],
      [{ state: 'delivered', files: 1, total: 10, exp: now + HOUR }, '1 file · 10 B'],
    ];
    for (const [item, text] of cases) assert.equal(queueMeta(item, now), text);
  });

  test('buttons, counts and the foot', () => {
    const states = ['waiting', 'sending', 'delivered', 'failed', 'declined', 'expired'];
    assert.deepEqual(
      states.filter((s) => canRetry({ state: s })),
      ['failed', 'declined', 'expired'],
    );
    assert.deepEqual(
      states.filter((s) => canCancel({ state: s })),
      ['waiting', 'sending', 'failed', 'declined', 'expired'],
    );
    // The chip counts only what still goes out by itself.
    assert.equal(queueCount(states.map((state) => ({ state }))), 2);
    assert.equal(queueCount([{ state: 'delivered' }, { state: 'failed' }]), 0);
    assert.equal(hasFinished([{ state: 'waiting' }, { state: 'failed' }]), false);
    assert.equal(hasFinished([{ state: 'waiting' }, { state: 'delivered' }]), true);
    assert.equal(
      queueFoot(7),
      'Sent by itself when the device is back on this Wi-Fi, with retries. Kept for 7 days (Settings).',
    );
    assert.match(queueFoot(1), /Kept for 1 day \(/);
    assert.match(queueFoot(0), /Kept for until it is sent \(/);
  });

  test('"queued" toasts', () => {
    assert.equal(queuedText({ dup: true, toName: 'Pixel' }), '📬 Already queued for Pixel');
    assert.equal(
      queuedText({ files: 1, total: 2048, toName: 'Pixel' }),
      '📬 Queued 1 file (2.00 KB) for Pixel. It goes the moment Pixel is back',
    );
    assert.equal(
      queuedText({ files: 3, total: 600_000_000, copied: 600_000_000, toName: 'Pixel' }),
      "📬 Queued 3 files (572 MB) for Pixel. It goes the moment Pixel is back · 572 MB kept in Tavrin's storage until then",
    );
    assert.doesNotMatch(queuedText({ files: 1, total: 9, copied: 500_000_000, toName: 'P' }), /storage/);
  });
});

describe('save folder', () => {
  test('the short default', () => {
    const cases = [
      ['/home/ann/Downloads/Tavrin', 'Downloads/Tavrin'],
      ['C:\\Users\\ann\\Downloads\\Tavrin', 'Downloads/Tavrin'],
      ['/storage/emulated/0/Download/Tavrin', 'Downloads/Tavrin'],
      ['/srv/inbox', '/srv/inbox'],
      ['/home/ann/Downloads/Tavrin/old', '/home/ann/Downloads/Tavrin/old'],
      ['', 'default'],
      [undefined, 'default'],
    ];
    for (const [dir, text] of cases) assert.equal(shortDefault(dir), text, String(dir));
  });

  test('label and reset', () => {
    assert.equal(saveDirLabel({ label: '/a' }, '/b'), '/a');
    assert.equal(saveDirLabel(null, '/b'), '/b');
    assert.equal(showReset({ custom: false, chosen: '' }), false);
    assert.equal(showReset({ custom: true, chosen: '/x' }), true);
    // A chosen folder that is lost (the default in use meanwhile) can still be reset.
    assert.equal(showReset({ custom: false, chosen: '/x' }), true);
    assert.equal(showReset(null), false);
  });
});
