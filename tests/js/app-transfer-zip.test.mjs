// The stored ZIP of received files: CRC-32 against known values, the record layout, and
// the archive checked by the system's unzip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { crc32, crc32Blob, makeZip } from '../../www/app/transfer/zip.js';

const execAsync = promisify(execFile);
// unzip prints UTF-8 names as they are only under a UTF-8 locale.
const run = (cmd, args) => execAsync(cmd, args, { env: { ...process.env, LC_ALL: 'C.UTF-8' } });
const utf8 = new TextEncoder();

test('CRC-32 matches the standard check values, also across 8 MiB slices', async () => {
  const cases = [
    { text: '', crc: 0x00000000 },
    { text: '123456789', crc: 0xcbf43926 },
    { text: 'The quick brown fox jumps over the lazy dog', crc: 0x414fa339 },
  ];
  for (const c of cases) {
    assert.equal(crc32(utf8.encode(c.text)), c.crc, c.text);
    assert.equal(await crc32Blob(new Blob([c.text])), c.crc, c.text);
  }
  const big = new Uint8Array(9 * 1048576 + 7).map((_, i) => (i * 31) & 0xff);
  assert.equal(await crc32Blob(new Blob([big])), crc32(big), 'sliced and whole agree');
});

test('names are stored as UTF-8 with the UTF-8 flag', async () => {
  const name = 'Grüße ✓/b.txt';
  const zip = new Uint8Array(await (await makeZip([{ name, blob: new Blob(['x']) }])).arrayBuffer());
  const bytes = utf8.encode(name);
  assert.equal(new DataView(zip.buffer).getUint16(26, true), bytes.length, 'length in bytes, not characters');
  assert.deepEqual(zip.subarray(30, 30 + bytes.length), bytes);
});

test('the archive has one local header per file, the directory and the end record', async () => {
  const zip = new Uint8Array(await (await makeZip([{ name: 'a/b.txt', blob: new Blob(['hello']) }])).arrayBuffer());
  const v = new DataView(zip.buffer);
  assert.equal(v.getUint32(0, true), 0x04034b50);
  assert.equal(v.getUint16(6, true), 0x0800, 'UTF-8 names');
  assert.equal(v.getUint16(8, true), 0, 'stored');
  assert.equal(v.getUint32(14, true), crc32(utf8.encode('hello')));
  assert.equal(v.getUint32(18, true), 5);
  assert.equal(new TextDecoder().decode(zip.subarray(30, 37)), 'a/b.txt');
  const end = zip.length - 22;
  assert.equal(v.getUint32(end, true), 0x06054b50);
  assert.equal(v.getUint16(end + 10, true), 1);
  const dirOff = v.getUint32(end + 16, true);
  assert.equal(dirOff, 30 + 7 + 5);
  assert.equal(v.getUint32(dirOff, true), 0x02014b50);
  assert.equal(v.getUint32(dirOff + 42, true), 0, 'offset of the local header');
});

test('a ZIP of files in folders passes unzip -t and keeps the paths', async (t) => {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'kx-zip-'));
  t.after(() => fsp.rm(dir, { recursive: true, force: true }));
  const files = [
    { name: 'Photos/a.jpg', blob: new Blob([new Uint8Array(200000).map((_, i) => i & 0xff)]) },
    { name: 'Photos/sub/b.txt', blob: new Blob(['second']) },
    { name: 'empty.txt', blob: new Blob([]) },
  ];
  const file = path.join(dir, 'Tavrin-4-files.zip');
  await fsp.writeFile(file, new Uint8Array(await (await makeZip(files)).arrayBuffer()));
  const test = await run('unzip', ['-t', file]);
  assert.match(test.stdout, /No errors detected/);
  const list = await run('unzip', ['-Z1', file]);
  assert.deepEqual(
    list.stdout.trim().split('\n'),
    files.map((f) => f.name),
  );
  const out = path.join(dir, 'out');
  await run('unzip', ['-q', file, '-d', out]);
  assert.equal(await fsp.readFile(path.join(out, 'Photos/sub/b.txt'), 'utf8'), 'second');
  assert.equal((await fsp.stat(path.join(out, 'empty.txt'))).size, 0);
});

test('a ZIP of hostile paths holds only clean names inside its own folder', async (t) => {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'kx-zip-'));
  t.after(() => fsp.rm(dir, { recursive: true, force: true }));
  const cases = [
    { name: '../../escaped.txt', want: 'escaped.txt' },
    { name: '/etc/cron.d/evil', want: 'etc/cron.d/evil' },
    { name: '..\\..\\win\\evil.bat', want: 'win/evil.bat' },
    { name: 'C:\\Users\\me\\x.txt', want: 'C_/Users/me/x.txt' },
    { name: 'photo\u202Egnp.exe', want: 'photo_gnp.exe' },
    { name: 'a\u0000b\u0007c.txt', want: 'a_b_c.txt' },
    { name: '../..', want: 'file' },
    { name: 'escaped.txt', want: 'escaped (1).txt' }, // the same name as the first, numbered
  ];
  const files = cases.map((c, i) => ({ name: c.name, blob: new Blob(['file ' + i]) }));
  const file = path.join(dir, 'hostile.zip');
  await fsp.writeFile(file, new Uint8Array(await (await makeZip(files)).arrayBuffer()));
  const list = await run('unzip', ['-Z1', file]);
  assert.deepEqual(
    list.stdout.trim().split('\n'),
    cases.map((c) => c.want),
  );
  const out = path.join(dir, 'out');
  await run('unzip', ['-q', file, '-d', out]);
  assert.deepEqual((await fsp.readdir(dir)).sort(), ['hostile.zip', 'out'], 'nothing beside the folder');
  assert.equal(await fsp.readFile(path.join(out, 'escaped (1).txt'), 'utf8'), 'file 7');
});

test('making a ZIP reports its progress up to every byte', async () => {
  const seen = [];
  const files = [
    { name: 'a.bin', blob: new Blob([new Uint8Array(9 << 20)]) },
    { name: 'b.bin', blob: new Blob([new Uint8Array(1000)]) },
  ];
  await makeZip(files, (read, total) => seen.push([read, total]));
  const total = (9 << 20) + 1000;
  assert.deepEqual(seen, [
    [8 << 20, total],
    [9 << 20, total],
    [total, total],
  ]);
});
