// A phone sending to a PC whose disk fills up: the card says so in words at once (no minutes
// of retries), and once space is freed "Try again" delivers the file.
//
// The PC's save folder is a small tmpfs mounted in the test's own mount namespace (see the
// test's CMake entry).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, tempDir, removeDir, waitFor } from '../integration/lib/host.mjs';
import { launchEngine } from './lib/engines/index.mjs';
import { hookedDashboard } from './lib/engines/lan.mjs';
import { hostArgs, joined, openSheetOf, hostId, randomFile } from './lib/engines/flows.mjs';

const MiB = 1024 * 1024;
const sameNamespace = () =>
  spawnSync('readlink', ['/proc/self/ns/mnt']).stdout.toString() ===
  spawnSync('readlink', ['/proc/1/ns/mnt']).stdout.toString();

let small = null;
let why = '';
let web;
let files;
let engine;
before(async () => {
  if (sameNamespace()) {
    why = 'needs a mount namespace of its own: run it through ctest';
    return;
  }
  small = await tempDir('kx-small-disk-');
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'kx-small-disk', small], { encoding: 'utf8' });
  if (mounted.status !== 0) {
    why = `cannot mount a small file system here: ${mounted.stderr.trim()}`;
    await removeDir(small);
    small = null;
    return;
  }
  web = await hookedDashboard();
  files = await tempDir('kx-disk-full-files-');
  engine = await launchEngine('chromium');
});
after(async () => {
  await engine?.close();
  await web?.remove();
  if (files) await removeDir(files);
  if (!small) return;
  spawnSync('umount', [small]);
  await removeDir(small);
});

test('a send to a full PC fails at once in words; after space is freed, Try again delivers it', async (t) => {
  if (!small) return t.skip(why);
  const host = await startHost({ dir: small, args: hostArgs(web) });
  t.after(() => host.dispose());
  const filler = path.join(small, 'filler.bin');
  await fsp.writeFile(filler, Buffer.alloc(5 * MiB, 1));
  const sent = await randomFile(files, 'holiday.mov', 4 * MiB);

  const page = await engine.open(`http://127.0.0.1:${host.port}/`);
  await joined(page);
  await openSheetOf(page, await hostId(page));
  await page.pickFiles('#sheet .tile', 'Files', [sent.path]);
  const card = await page.find('#transfers .tcard[data-state="failed"]', '', { timeout: 30000 });
  assert.match(await page.eval((css) => document.querySelector(css).textContent, card), /The PC's disk is full/);
  assert.deepEqual(
    (await fsp.readdir(small)).filter((n) => n !== 'filler.bin' && !n.endsWith('.kxpart')),
    [],
    'nothing is reported as saved',
  );

  await fsp.rm(filler);
  await page.clickText(`${card} button`, 'Try again');
  await waitFor(async () => (await fsp.readdir(small)).includes(sent.name), 30000, { what: 'the file' });
  assert.ok((await fsp.readFile(path.join(small, sent.name))).equals(sent.bytes), 'the file arrived byte-exact');
  assert.deepEqual(await page.errors(), []);
});
