// Ids and names that other devices send: transfer ids checked before use, paths cleaned as
// the host cleans the paths it receives, names that cannot hide their extension.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isTid, cleanRel, cleanName, shownText } from '../../www/app/names.js';

test('a transfer id is 16 lowercase hexadecimal digits and nothing else', () => {
  for (const good of ['0123456789abcdef', 'feedfacefeedface']) assert.equal(isTid(good), true, good);
  const bad = [
    '',
    '0123456789abcde',
    '0123456789abcdef0',
    '0123456789ABCDEF',
    '../../api/lite/x',
    '0123456789abcde/',
    '__proto__',
    'constructor',
    '0123456789abcdef?x=1',
    16,
    null,
    undefined,
    ['0123456789abcdef'],
  ];
  for (const b of bad) assert.equal(isTid(b), false, JSON.stringify(b));
});

test('peer paths are cleaned as the host cleans them', () => {
  // The host's own table of cases, then what only the page adds: characters that reorder text.
  const cases = [
    ['../../a/./b', '', 'a/b'],
    ['  .hidden. ', '', 'hidden'],
    ['x:y*z', '', 'x_y_z'],
    ['', '', 'file'],
    ['', 'photo.jpg', 'photo.jpg'],
    ['', '../..', 'file'],
    ['dir\\sub\\\\f.txt', 'ignored', 'dir/sub/f.txt'],
    ['//a///b//', '', 'a/b'],
    ['a<b>c"d|e?f', '', 'a_b_c_d_e_f'],
    ['tab\there\u0001nul\u001f', '', 'tab_here_nul_'],
    ['...', '', 'file'],
    ['. . /x', '', 'x'],
    ['C:\\Users\\me\\x.txt', '', 'C_/Users/me/x.txt'],
    ['/etc/passwd', '', 'etc/passwd'],
    ['résumé/ünïcode ✓.txt', '', 'résumé/ünïcode ✓.txt'],
    ['a. /b', '', 'a/b'],
    ['a\u0000b', '', 'a_b'],
    ['invoice\u202Efdp.exe', '', 'invoice_fdp.exe'],
    ['x\u2067y\u2069\u200f.txt', '', 'x_y__.txt'],
    ['a\u0085b\u007f', '', 'a_b_'],
  ];
  for (const [rel, name, want] of cases) assert.equal(cleanRel(rel, name), want, JSON.stringify([rel, name]));
});

test('a file name keeps no folder; a shown name shows what hides', () => {
  assert.equal(cleanName('../../x/y.txt'), 'y.txt');
  assert.equal(cleanName('..'), 'file');
  assert.equal(cleanName('song\u202E3pm.exe'), 'song_3pm.exe');
  assert.equal(shownText('Phone\u202Eenohp'), 'Phone\uFFFDenohp');
  assert.equal(shownText('a\nb'), 'a\uFFFDb');
  assert.equal(shownText(null), '');
});
