// kxclip.js: the clip rules against the table of cases the host is checked against too
// (tests/unit/clip_test.cpp reads the same fixture), then the page's own rules: who gets
// the clipboard automatically, room codes and addresses, a member's state for a drop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const KXClip = require(path.join(root, 'www/kxclip.js'));
const table = JSON.parse(fs.readFileSync(path.join(root, 'tests/fixtures/clip-cases.json'), 'utf8'));

const padOf = (c) => (Array.isArray(c.pad) ? String(c.pad[0]).repeat(c.pad[1]) : '');
const textOf = (c) => String(c.text ?? '') + padOf(c);
const shortly = (s) => JSON.stringify(s.slice(0, 60));

test('links, codes and texts of the shared table', () => {
  assert.ok(table.kinds.length > 10);
  for (const c of table.kinds) {
    const text = textOf(c);
    assert.equal(KXClip.linkOf(text), c.link ? c.link + padOf(c) : '', 'link of ' + shortly(text));
    assert.equal(KXClip.kindOf(text), c.kind, 'kind of ' + shortly(text));
    assert.equal(KXClip.isOtp(text), c.kind === 'code', 'isOtp of ' + shortly(text));
  }
});

test('history of the shared table', () => {
  for (const c of table.history) {
    let list = c.list ? structuredClone(c.list) : [];
    for (let i = 0; i < (c.fill || 0); i++) list = KXClip.histAdd(list, { id: 'c' + i, text: 't', at: 1 });
    const { pad: _pad, ...entry } = c.add;
    entry.text = textOf(c.add);
    const before = JSON.stringify(list);
    const got = KXClip.histAdd(list, entry, c.max);
    assert.equal(JSON.stringify(list), before, c.name + ': the old list is left as it was');
    assert.deepEqual(
      got.map((e) => e.id),
      c.ids,
      c.name,
    );
    for (const [key, value] of Object.entries(c.first || {})) assert.deepEqual(got[0][key], value, c.name + ': ' + key);
    if (c.textLength !== undefined) assert.equal(got[0].text.length, c.textLength, c.name);
    if (c.dated) assert.ok(got[0].at > 1600000000000, c.name);
  }
});

test('watcher of the shared table', () => {
  for (const c of table.watcher) {
    const w = KXClip.watcher();
    c.steps.forEach((step, k) => {
      const text = textOf(step);
      if (step.op === 'prime') w.prime(text);
      else if (step.op === 'applied') w.applied(text);
      else assert.equal(w.changed(text), step.want, `${c.name}, step ${k + 1}: ${shortly(text)}`);
    });
  }
});

test('the page counts lengths in UTF-16 units and never leaves half a pair', () => {
  assert.equal(KXClip.clean(null), '');
  assert.equal(KXClip.clean(undefined), '');
  assert.equal(KXClip.clean(42), '42');
  const emoji = '😀';
  const cut = KXClip.clean('x'.repeat(KXClip.MAX_TEXT - 1) + emoji);
  assert.equal(cut.length, KXClip.MAX_TEXT);
  assert.equal(cut.at(-1), '\ufffd', 'a pair cut in half ends in U+FFFD');
  assert.equal(KXClip.clean('x'.repeat(KXClip.MAX_TEXT - 2) + emoji).at(-1), '\ude00', 'a whole pair stays');
  // Defaults of a history entry; the item given is not changed.
  const item = { text: 'x'.repeat(KXClip.MAX_TEXT + 5) };
  const [e] = KXClip.histAdd(null, item);
  assert.deepEqual(
    { ...e, text: e.text.length, at: typeof e.at },
    { id: '', text: KXClip.MAX_TEXT, dir: 'in', peer: '', peerName: '', at: 'number', kind: 'text' },
  );
  assert.equal(item.text.length, KXClip.MAX_TEXT + 5);
  assert.equal(KXClip.HISTORY, 20);
});

test('capabilities: a clip needs the "clip" capability and a key', () => {
  const key = 'BPub';
  for (const [dev, clip, room] of [
    [{ caps: ['clip', 'room'], pub: key }, true, true],
    [{ caps: ['clip'] }, false, false],
    [{ caps: ['clip'], pub: '' }, false, false],
    [{ caps: 'clip room', pub: key }, false, false],
    [{ pub: key }, false, false],
    [null, false, false],
  ]) {
    assert.equal(KXClip.canClip(dev), clip, JSON.stringify(dev));
    assert.equal(KXClip.hasCap(dev, KXClip.CAP_ROOM), room, JSON.stringify(dev));
  }
});

test('auto-send goes to trusted sharing browsers and sharing apps that are around', () => {
  const dev = (id, more) => ({ id, name: id, caps: ['clip'], pub: 'k' + id, ...more });
  const peers = [
    dev('me'),
    dev('phone'),
    dev('untrusted'),
    dev('notSharing'),
    dev('host', { isHost: true }),
    dev('away', { offline: true }),
    dev('old', { caps: [] }),
    dev('nokey', { pub: '' }),
    dev('phone'),
    null,
  ];
  const apps = [
    dev('laptop'),
    dev('tablet', { state: 'offline' }),
    dev('desk', { state: 'connecting' }),
    dev('oldapp', { caps: ['room'] }),
    dev('me'),
  ];
  const everyone = ['me', 'phone', 'untrusted', 'host', 'away', 'old', 'nokey', 'laptop', 'tablet', 'desk', 'oldapp'];
  const settings = { self: 'me', clipShare: everyone, trusted: everyone.filter((id) => id !== 'untrusted') };
  const ids = (list) => list.map((d) => d.id);
  assert.deepEqual(ids(KXClip.autoTargets(peers, apps, settings)), ['phone', 'laptop', 'desk']);
  // An app needs no trust; a browser does.
  assert.deepEqual(ids(KXClip.autoTargets(peers, apps, { ...settings, trusted: [] })), ['laptop', 'desk']);
  assert.deepEqual(ids(KXClip.autoTargets(peers, apps, { self: 'me', trusted: everyone })), []);
  assert.deepEqual(KXClip.autoTargets(null, undefined, null), []);
});

test('room codes, typed codes and room addresses', () => {
  const bytes = (list) => (n) => list.slice(0, n);
  assert.equal(KXClip.roomCode(bytes([0, 1, 31, 32, 255, 200])), 'AB9A9J');
  assert.equal(KXClip.roomCode(bytes(new Uint8Array([8, 13, 22, 23, 24, 25]))), 'JPYZ23');
  for (let i = 0; i < 50; i++) assert.match(KXClip.roomCode(), /^[A-HJ-NP-Z2-9]{6}$/);
  for (const [typed, norm] of [
    ['ab-c d9', 'ABCD9'],
    [' ab-12 cd ', 'AB12CD'],
    ['abcdefghijklmnop', 'ABCDEFGHIJKL'],
    [' k7m 2xq ', 'K7M2XQ'],
    ['ÄBC✓déf', 'BCDF'],
    ['straße', 'STRASSE'],
    ['ﬅx', 'STX'],
    ['1234567890abcdef', '1234567890AB'],
    [null, ''],
    [123, '123'],
  ])
    assert.equal(KXClip.normCode(typed), norm, String(typed));
  assert.equal(KXClip.roomUrl('http://192.168.1.5:53530//', 'K7M2XQ'), 'http://192.168.1.5:53530/?room=K7M2XQ');
  assert.equal(KXClip.roomUrl('http://h:1', 'a b&c'), 'http://h:1/?room=a%20b%26c');
});

test("a member's state for one drop", () => {
  const cases = [
    [null, true, 'none', 0, ''],
    [{ state: 'done', sent: 3, total: 10 }, false, 'done', 100, ''],
    [{ state: 'failed', sent: 5, total: 10 }, true, 'failed', 0, 'failed'],
    [{ state: 'declined' }, true, 'failed', 0, 'declined'],
    [{ state: 'cancelled' }, false, 'failed', 0, 'cancelled'],
    [{ state: 'sending', sent: 999, total: 1000 }, true, 'sending', 99, ''],
    [{ state: 'sending', sent: 1000, total: 1000 }, true, 'sending', 99, ''],
    [{ state: 'sending', sent: 5, total: 0 }, true, 'sending', 0, ''],
    [{ state: 'sending', sent: 421, total: 1000 }, false, 'failed', 42, 'left'],
    [{ state: 'waiting', sent: 0, total: 10 }, true, 'waiting', 0, ''],
    [{ state: 'waiting', sent: 0, total: 10 }, false, 'failed', 0, 'left'],
  ];
  for (const [tr, online, state, pct, reason] of cases)
    assert.deepEqual(KXClip.memberState(tr, online), { state, pct, reason }, JSON.stringify([tr, online]));
});
