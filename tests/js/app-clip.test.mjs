// The clipboard card's words and target list (www/app/clip/rules.js) in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ALL,
  targetEntries,
  hintText,
  clipMeta,
  clockOf,
  sentToText,
  arrivedText,
  autoQuestion,
} from '../../www/app/clip/rules.js';

const phone = { id: 'p1', name: 'Pixel', kind: 'android' };
const laptop = { id: 'a1', name: 'Laptop', kind: 'windows', isApp: true };
const host = { id: 'h1', name: 'Desk PC', isHost: true };
const tablet = { id: 't1', name: 'Tab', kind: 'ipad' };

test('the "*" entry shows only in the host window and only with two or more sharing devices', () => {
  const values = (list) => list.map((e) => e.value);
  assert.deepEqual(values(targetEntries([phone, laptop, tablet], ['p1'], true)), ['p1', 'a1', 't1']);
  const two = targetEntries([phone, laptop, tablet], ['p1', 'a1', 'gone'], true);
  assert.deepEqual(two[0], { value: ALL, text: 'All 2 devices with clipboard sharing on' });
  assert.deepEqual(values(targetEntries([phone, laptop], ['p1', 'a1'], false)), ['p1', 'a1']);
  assert.deepEqual(targetEntries([], ['p1', 'a1'], true), []);
});

test('each target names its kind, the host and its sharing', () => {
  assert.deepEqual(
    targetEntries([host, phone, laptop], ['p1'], false).map((e) => e.text),
    ['🖥️ Desk PC (host)', '📱 Pixel · 📋 on', '🖥️ Laptop'],
  );
});

test('hints', () => {
  assert.equal(
    hintText([phone], [], true),
    'Turn on "Share clipboard" for a trusted device (tap it) to copy here and paste there.',
  );
  assert.equal(
    hintText([phone, laptop, tablet], ['t1', 'p1'], true),
    "Clipboard sharing is on with Pixel, Tab. Clips from them land on this device's clipboard.",
  );
  assert.equal(
    hintText([phone], ['p1'], false),
    'Clips are end-to-end encrypted, like files. The last 20 stay on this device.',
  );
});

test('the line under a clip', () => {
  const at = new Date(2026, 0, 5, 9, 7).getTime();
  assert.equal(clockOf(at), '09:07');
  assert.equal(clipMeta({ dir: 'in', peerName: 'Pixel', at, applied: true }), '⬇️ from Pixel · 09:07 · on clipboard');
  assert.equal(clipMeta({ dir: 'out', peerName: '', at }), '⬆️ to device · 09:07');
});

test('toasts and the one-time question', () => {
  assert.equal(sentToText(1), '📋 Sent to 1 device');
  assert.equal(sentToText('3'), '📋 Sent to 3 devices');
  assert.equal(sentToText(0), 'No device has clipboard sharing on (tap a device to switch it on)');
  assert.equal(sentToText(undefined), 'No device has clipboard sharing on (tap a device to switch it on)');
  assert.equal(arrivedText('Pixel', true, true), '📋 Copied from Pixel: a link (tap Open)');
  assert.equal(arrivedText('Pixel', true, false), '📋 Clip from Pixel: a link (tap Open)');
  assert.equal(arrivedText('Pixel', false, true), '📋 Copied from Pixel. Paste it anywhere');
  assert.equal(arrivedText('Pixel', false, false), '📋 Clip from Pixel');
  assert.equal(
    autoQuestion(''),
    "Also send this PC's clipboard to it automatically whenever you copy?\n\n" +
      'You can change this any time under "Clipboard & text".',
  );
});
