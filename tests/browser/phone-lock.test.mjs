// A phone that locks in the middle of a large transfer: the page is frozen (the browser's
// page lifecycle, as a locked phone's tab) and the network is gone for 20 s. Once the page
// is active again the transfer carries on by itself, without a tap, from what is held, and
// ends byte-exact; a relay between the page and the host counts what really travelled, so
// a record sent twice would show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { dashHost, openDash, hostIdOf, waitState, sendFrom } from './lib/dash.mjs';
import {
  MiB,
  SEALED_RECORD,
  countingProxy,
  launchPhone,
  lockPhone,
  offerFromHost,
  sealedSize,
  sha256Stream,
  writePatternFile,
} from './lib/phone.mjs';
import { tempDir, removeDir } from '../integration/lib/host.mjs';

const SIZE = 200 * MiB;
const LOCKED_MS = 20000;

let host;
let proxy;
let phone;
let folder;
before(async () => {
  host = await dashHost({ acceptAll: true });
  proxy = await countingProxy(host.port);
  phone = await launchPhone();
  folder = await tempDir('tavrin-phone-');
});
after(async () => {
  await phone?.close();
  await proxy?.close();
  await host?.dispose();
  if (folder) await removeDir(folder);
});

// The page as the phone opens it: through the counting relay.
const openPhone = (query = '') => openDash(phone, { port: proxy.port }, query);

// What the page noted of failed requests and workers, to tell what a bad count came from.
const failuresOf = (page) => page.evaluate(() => window.__kxTest.log.filter((l) => /failed|retired/.test(l)));

// Waits until the transfer has moved `bytes`, then locks the phone for LOCKED_MS.
async function lockHalfway(page, tid, bytes) {
  await page.waitForFunction(
    (a) => (window.KXApp.S.transfers[a.tid]?.sent || 0) >= a.bytes,
    { tid, bytes },
    {
      timeout: 120000,
      polling: 50,
    },
  );
  const locked = await lockPhone(page, proxy);
  await new Promise((r) => setTimeout(r, 500)); // what was already on its way lands
  const at = { ...proxy.counts };
  await new Promise((r) => setTimeout(r, LOCKED_MS - 500));
  assert.deepEqual(proxy.counts, at, 'nothing moves while the phone is locked');
  await locked.unlock();
}

test('a 200 MiB upload to this PC survives a locked phone and sends no record twice', async (t) => {
  const file = path.join(folder, 'up.bin');
  const sha = await writePatternFile(file, SIZE);
  const page = await openPhone();
  t.after(() => page.context().close());
  // Picked from the phone's storage, as the file chooser hands it over (read from disk).
  await page.evaluate(() => {
    const input = Object.assign(document.createElement('input'), { type: 'file', id: 'kx-test-pick' });
    document.body.append(input);
  });
  await page.setInputFiles('#kx-test-pick', file);
  await page.evaluate(() => {
    const f = document.getElementById('kx-test-pick').files[0];
    window.__kxFiles = { [f.name]: { file: f, rel: f.name } };
  });
  const before = proxy.counts.up;
  const tid = await sendFrom(page, await hostIdOf(page), ['up.bin']);
  await lockHalfway(page, tid, 60 * MiB);
  await waitState(page, tid, 'done', 240000);
  const sent = proxy.counts.up - before;

  assert.equal(await sha256Stream(path.join(host.dir, 'up.bin')), sha, 'byte-exact on the PC');
  // Every request's head and the partial records cut off by the lock (one per request in
  // flight) may go twice; a whole record sent again may not.
  const puts = proxy.requests.filter((r) => r.method === 'PUT' && r.path.startsWith('/api/up/' + tid));
  const extra = sent - sealedSize(SIZE);
  t.diagnostic(`the page's failures: ${(await failuresOf(page)).join('; ')}`);
  t.diagnostic(`sent ${sent} bytes for ${sealedSize(SIZE)} sealed, ${puts.length} chunk requests`);
  assert.ok(extra >= 0, 'the whole file went');
  assert.ok(extra < 4 * SEALED_RECORD + 2048 * proxy.requests.length, `${extra} bytes more than the file`);
  const cut = await page.evaluate(() => window.__kxTest.log.filter((l) => l.startsWith('chunk failed')));
  assert.ok(cut.length > 0, 'the lock cut chunks in flight');
  await fsp.rm(file);
  await fsp.rm(path.join(host.dir, 'up.bin'));
});

test('a 200 MiB download from this PC survives a locked phone and asks for no record twice', async (t) => {
  const file = path.join(folder, 'down.bin');
  const sha = await writePatternFile(file, SIZE);
  const page = await openPhone();
  t.after(() => page.context().close());
  const saved = new Promise((resolve) => page.on('download', resolve));
  // The host window offers the file to the phone, which accepts.
  const tid = await offerFromHost(host, page, [file]);
  const before = proxy.counts.down;
  await lockHalfway(page, tid, 60 * MiB);
  await waitState(page, tid, 'done', 240000);
  const got = proxy.counts.down - before;

  const download = await saved;
  assert.equal(download.suggestedFilename(), 'down.bin');
  assert.equal(await sha256Stream(await download.path()), sha, 'byte-exact on the phone');
  await download.delete();
  // Each request after the lock starts at the first record the page does not hold. A
  // request the host refused brought nothing (the page may ask before the host has taken
  // its accept, and then asks again from the same place).
  const asked = proxy.requests.filter((r) => r.method === 'GET' && r.path.startsWith('/api/dl/' + tid));
  const gets = asked.filter((r) => r.status === null || r.status < 300);
  const starts = gets.map((r) => r.range ?? 0);
  t.diagnostic(`the page's failures: ${(await failuresOf(page)).join('; ')}`);
  const answered = asked.map((r) => `${r.range ?? 0} (${r.status})`).join(', ');
  t.diagnostic(`received ${got} bytes for ${sealedSize(SIZE)} sealed, requests from ${answered}`);
  assert.ok(gets.length >= 2, 'the lock cut the download');
  for (let i = 1; i < starts.length; i++) assert.ok(starts[i] > starts[i - 1], 'never asked again for held bytes');
  assert.ok(starts.every((s) => s % 65536 === 0));
  await fsp.rm(file);
});
