// Page -> this PC: a dashboard page offers files to the host, which accepts them
// (-accept-all), and uploads them sealed; the bytes in the save folder must be the page's
// bytes, with each crypto engine. Also bundles, a host restart in the middle of an upload,
// and a tampered chunk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import {
  ENGINES,
  dashHost,
  launchChrome,
  openDash,
  hostIdOf,
  makeFiles,
  sendFrom,
  waitState,
  sha256File,
  startHost,
  TEST_HOST_KEY,
} from './lib/dash.mjs';
import { wwwDist } from './lib/harness.mjs';
import { tempDir, removeDir } from '../integration/lib/host.mjs';

const MiB = 1048576;

let host;
let chrome;
before(async () => {
  host = await dashHost();
  chrome = await launchChrome();
});
after(async () => {
  await chrome?.close();
  await host?.dispose();
});

async function assertSaved(dir, files) {
  for (const f of files) {
    const saved = path.join(dir, f.rel);
    assert.equal(await sha256File(saved), f.sha, `${f.rel}: the bytes on disk differ`);
  }
}

test('an accepted offer uploads into the save folder with every engine', async () => {
  for (const e of ENGINES) {
    const page = await openDash(chrome, host, e.query);
    assert.equal(await page.evaluate(() => window.KXCrypto.mode), e.mode);
    const files = await makeFiles(page, [
      { name: `${e.mode}-multi.bin`, size: 2 * 8 * MiB + 70000 }, // three chunks, the last short
      { name: `${e.mode}-empty.bin`, size: 0 },
    ]);
    const tid = await sendFrom(
      page,
      await hostIdOf(page),
      files.map((f) => f.name),
    );
    assert.ok(tid, 'a transfer was made');
    assert.equal(await page.evaluate((tid) => window.KXApp.S.transfers[tid].via, tid), 'host');
    await waitState(page, tid, 'done');
    await assertSaved(host.dir, files);
    assert.equal((await fsp.stat(path.join(host.dir, `${e.mode}-empty.bin`))).size, 0);
    await page.context().close();
  }
  assert.deepEqual(chrome.errors, []);
});

test('three small files travel as one bundle and arrive as three files', async () => {
  const page = await openDash(chrome, host);
  const files = await makeFiles(page, [
    { name: 'trip/a.txt', size: 1000 },
    { name: 'trip/b/c.bin', size: 300000 },
    { name: 'trip/empty', size: 0 },
  ]);
  const tid = await sendFrom(
    page,
    await hostIdOf(page),
    files.map((f) => f.name),
  );
  const offered = await page.evaluate((tid) => window.KXApp.S.transfers[tid].files, tid);
  assert.equal(offered.length, 1);
  assert.equal(offered[0].name, '3 files (bundle)');
  assert.deepEqual(
    offered[0].bundle.map((b) => b.rel),
    files.map((f) => f.rel),
  );
  await waitState(page, tid, 'done');
  await assertSaved(host.dir, files);
  await page.context().close();
});

test('a tampered chunk ends the upload with the host rejecting the data', async () => {
  const page = await openDash(chrome, host);
  await makeFiles(page, [{ name: 'tampered.bin', size: 200000 }]);
  await page.evaluate(() => {
    window.__kxTest.tamper = 1;
  });
  const tid = await sendFrom(page, await hostIdOf(page), ['tampered.bin']);
  const end = await waitState(page, tid, 'failed');
  assert.equal(end.error, 'the receiver rejected the data (decryption check failed)');
  await page.context().close();
});

// Records every successful PUT of the page (offset, sealed length, when it was sent) and,
// once two have succeeded, holds every further PUT back until window.__openGate() is
// called, so the host can be stopped in the middle of an upload however fast it runs.
function recordPuts(page) {
  return page.evaluate(() => {
    window.__kxTest.noStreamWorkers = true; // the PUTs leave from the page, where this sees them
    window.__puts = [];
    window.__held = 0;
    let open;
    const gate = new Promise((resolve) => {
      open = resolve;
    });
    window.__openGate = open;
    let gateOpen = false;
    gate.then(() => {
      gateOpen = true;
    });
    const xhrOpen = XMLHttpRequest.prototype.open;
    const xhrSend = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      this.__put = method === 'PUT' ? { url: String(url) } : null;
      return xhrOpen.call(this, method, url, ...rest);
    };
    XMLHttpRequest.prototype.send = function (body) {
      if (!this.__put) return xhrSend.call(this, body);
      const go = () => {
        const rec = { ...this.__put, sealed: body.size, startedAt: Date.now() };
        this.addEventListener('load', () => {
          if (this.status === 200) window.__puts.push(rec);
        });
        xhrSend.call(this, body);
      };
      if (gateOpen || window.__puts.length < 2) return go();
      window.__held++;
      gate.then(go);
    };
  });
}

test('an upload interrupted by a host restart resumes with only the missing gaps', async (t) => {
  const dataDir = await tempDir('tavrin-data-');
  const dir = await tempDir('tavrin-save-');
  t.after(async () => {
    await removeDir(dataDir);
    await removeDir(dir);
  });
  const args = ['-web', wwwDist(), '-hostkey', TEST_HOST_KEY, '-accept-all'];
  let h = await startHost({ args, dataDir, dir });
  const port = h.port;
  t.after(() => h.stop());
  const page = await openDash(chrome, h);
  t.after(() => page.context().close());
  await recordPuts(page);
  const size = 8 * 8 * MiB + 12345;
  const [file] = await makeFiles(page, [{ name: 'restart.bin', size }]);
  const tid = await sendFrom(page, await hostIdOf(page), ['restart.bin']);
  await page.waitForFunction(() => window.__held >= 1, null, { timeout: 60000 });

  await h.stop();
  const saved = JSON.parse(await fsp.readFile(path.join(dataDir, 'tavrin-host.json'), 'utf8'));
  const held = saved.offers[tid].recv['0'].ranges;
  const heldBytes = held.reduce((n, [a, b]) => n + b - a, 0);
  assert.ok(heldBytes >= 2 * 8 * MiB, `the host kept what arrived: ${JSON.stringify(held)}`);
  const stoppedAt = await page.evaluate(() => Date.now());

  h = await startHost({ args, dataDir, dir, port });
  await page.evaluate(() => window.__openGate());
  await waitState(page, tid, 'done');
  assert.equal(await sha256File(path.join(dir, 'restart.bin')), file.sha);

  const after = (await page.evaluate(() => window.__puts)).filter((p) => p.startedAt > stoppedAt);
  assert.ok(after.length > 0, 'the rest was sent after the restart');
  for (const p of after) {
    const off = Number(new URL(p.url, 'http://x').searchParams.get('off'));
    const inside = held.some(([a, b]) => off >= a && off < b);
    assert.ok(!inside, `offset ${off} was held already: ${JSON.stringify(held)}`);
  }
  const plainAfter = after.reduce((n, p) => n + p.sealed - 16 * Math.ceil(p.sealed / 65552), 0);
  assert.ok(
    plainAfter <= size - heldBytes,
    `sent ${plainAfter} bytes after the restart, ${size - heldBytes} were missing`,
  );
});
