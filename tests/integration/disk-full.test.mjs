// A save folder that fills up during a receive. The sender hears a final "disk full" at
// once instead of "try later" (which it would retry for minutes), the host window hears it
// once, what arrived stays on the disk and counted, nothing is reported as saved, and once
// space is freed the same transfer carries on where it stopped.
//
// The folder is a small tmpfs mounted in the test's own mount namespace (see the test's
// CMake entry); the test refuses to mount anything outside one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, tempDir, removeDir } from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { Sender, R, MiB, partFilesIn } from './lib/sender.mjs';

const ownMounts = () => {
  try {
    return (
      spawnSync('readlink', ['/proc/self/ns/mnt']).stdout.toString() !==
      spawnSync('readlink', ['/proc/1/ns/mnt']).stdout.toString()
    );
  } catch {
    return false;
  }
};

let small = null;
let why = '';
before(async () => {
  if (!ownMounts()) {
    why = 'needs a mount namespace of its own: run it through ctest';
    return;
  }
  small = await tempDir('kx-small-disk-');
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'kx-small-disk', small], { encoding: 'utf8' });
  if (mounted.status !== 0) {
    why = `cannot mount a small file system here: ${mounted.stderr.trim()}`;
    await removeDir(small);
    small = null;
  }
});
after(async () => {
  if (!small) return;
  spawnSync('umount', [small]);
  await removeDir(small);
});

const newTid = () => crypto.randomBytes(8).toString('hex');

test('a full disk stops the receive with "disk full"; freed space lets it carry on', async (t) => {
  if (!small) return t.skip(why);
  const host = await startHost({ dir: small, args: ['-accept-all'] });
  t.after(() => host.dispose());
  const win = await openHostWindow(host);
  t.after(() => win.conn.close());

  // 5 MiB of the 8 taken: a 4 MiB file fits about half.
  const filler = path.join(small, 'filler.bin');
  await fsp.writeFile(filler, Buffer.alloc(5 * MiB, 1));
  const data = crypto.randomBytes(4 * MiB);
  const sender = await Sender.join(t, host);
  const tid = newTid();
  const key = await sender.offer(tid, [{ name: 'big.bin', size: data.length }]);

  // One record per request, in order, until the disk refuses one.
  const replies = [];
  for (let off = 0; off < data.length; off += R) {
    const res = await sender.put(tid, 0, off, await sender.seal(key, 0, data, off, off + R));
    replies.push(res);
    if (res.status !== 200) break;
  }
  const refused = replies.at(-1);
  assert.equal(refused.status, 507, `the request that found the disk full: ${refused.status} ${refused.text}`);
  assert.deepEqual(refused.json, { error: 'disk full' });
  assert.ok(replies.length > 1, 'the records that fitted were taken');

  // Asking again changes nothing and tells the host window nothing new.
  const again = await sender.put(
    tid,
    0,
    (replies.length - 1) * R,
    await sender.seal(key, 0, data, (replies.length - 1) * R, replies.length * R),
  );
  assert.equal(again.status, 507, again.text);
  const told = await win.conn.next((m) => m.type === 'error' && /save folder is full/.test(m.message));
  assert.match(told.message, /"big\.bin"/);

  const status = await sender.status(tid, 0);
  assert.equal(status.status, 200, status.text);
  assert.equal(status.json.done, false);
  const held = status.json.ranges.reduce((n, [a, b]) => n + (b - a), 0);
  assert.equal(held, (replies.length - 1) * R, 'every record the host said it took is still counted');
  const names = (await fsp.readdir(small)).filter((n) => n !== 'filler.bin');
  assert.equal(names.filter((n) => !n.endsWith('.kxpart')).length, 0, 'nothing is reported as saved');
  assert.equal((await partFilesIn(small)).length, 1, 'what arrived stays in its part file');
  assert.equal(
    win.conn.all().filter((m) => m.type === 'error' && /save folder is full/.test(m.message)).length,
    1,
    'the host window hears it once',
  );

  // Space freed: the same transfer sends only what is missing and ends byte-exact.
  await fsp.rm(filler);
  await sender.upload(tid, 0, key, data, { from: held, chunk: MiB, parallel: 2 });
  const done = await sender.status(tid, 0);
  assert.equal(done.json.done, true, done.text);
  assert.ok((await fsp.readFile(path.join(small, 'big.bin'))).equals(data), 'the file is whole');
  assert.deepEqual(await partFilesIn(small), []);
});
