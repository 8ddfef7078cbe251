// A phone sending to a PC whose disk fills up: the PC's window says before accepting that the
// files will not fit; the phone's card says so in words at once (no minutes of retries), and
// once space is freed "Try again" delivers the file.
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
import { TEST_HOST_KEY } from './lib/dash.mjs';

const MiB = 1024 * 1024;
const sameNamespace = () =>
  spawnSync('readlink', ['/proc/self/ns/mnt']).stdout.toString() ===
  spawnSync('readlink', ['/proc/1/ns/mnt']).stdout.toString();

let web;
let files;
let engine;
before(async () => {
  web = await hookedDashboard();
  files = await tempDir('kx-disk-full-files-');
  engine = await launchEngine('chromium');
});
after(async () => {
  await engine?.close();
  await web?.remove();
  if (files) await removeDir(files);
});

// A fresh 8 MiB file system for one test, gone when it ends; null (with the reason) where
// none can be mounted.
async function smallDisk(t) {
  if (sameNamespace()) return { why: 'needs a mount namespace of its own: run it through ctest' };
  const dir = await tempDir('kx-small-disk-');
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'kx-small-disk', dir], { encoding: 'utf8' });
  if (mounted.status !== 0) {
    await removeDir(dir);
    return { why: `cannot mount a small file system here: ${mounted.stderr.trim()}` };
  }
  t.after(async () => {
    spawnSync('umount', [dir]);
    await removeDir(dir);
  });
  return { dir };
}

test('a send to a full PC fails at once in words; after space is freed, Try again delivers it', async (t) => {
  const { dir: small, why } = await smallDisk(t);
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

test("the PC's window says before accepting when the files will not fit", async (t) => {
  const { dir: small, why } = await smallDisk(t);
  if (!small) return t.skip(why);
  const host = await startHost({ dir: small, args: ['-web', web.dir, '-hostkey', TEST_HOST_KEY] });
  t.after(() => host.dispose());
  const filler = path.join(small, 'filler.bin');
  await fsp.writeFile(filler, Buffer.alloc(5.5 * MiB, 1)); // 2.5 MiB left
  const win = await engine.open(`http://127.0.0.1:${host.port}/?hostKey=${TEST_HOST_KEY}`);
  await win.waitFor(() => window.KXApp && window.KXApp.S.ws && window.KXApp.S.ws.readyState === 1);
  const phone = await engine.open(`http://127.0.0.1:${host.port}/`);
  await joined(phone);
  await openSheetOf(phone, await hostId(phone));
  const fits = await randomFile(files, 'fits.txt', 100 * 1024);
  const big = await randomFile(files, 'too-big.mov', 3 * MiB);

  await phone.pickFiles('#sheet .tile', 'Files', [fits.path]);
  const small1 = await win.find('#offerModal .offer', 'fits.txt');
  await new Promise((resolve) => setTimeout(resolve, 500)); // the window has asked by now
  assert.equal(await win.eval((css) => document.querySelector(css + ' .offer-room'), small1), null);
  await win.clickText('#offerModal .btn', 'Decline');

  await openSheetOf(phone, await hostId(phone));
  await phone.pickFiles('#sheet .tile', 'Files', [big.path]);
  await win.find('#offerModal .offer', 'too-big.mov');
  const warning = await win.find('#offerModal .offer-room');
  assert.equal(
    await win.eval((css) => document.querySelector(css).textContent, warning),
    'Only 2.50 MB free in the save folder: 3.00 MB will not fit.',
  );
  assert.deepEqual(await win.errors(), []);
});
