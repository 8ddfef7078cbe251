// The host's own window: an offer from a visitor page waits in the window's queue until it
// is accepted there, then the visitor uploads; an offer the host took by itself (a trusted
// sender) becomes a receiving card at once. The window never opens the data itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { waitFor } from '../integration/lib/host.mjs';
import {
  dashHost,
  launchChrome,
  openDash,
  hostIdOf,
  myIdOf,
  makeFiles,
  sendFrom,
  waitState,
  sha256File,
  TEST_HOST_KEY,
} from './lib/dash.mjs';

let host;
let chrome;
before(async () => {
  host = await dashHost({ acceptAll: false });
  chrome = await launchChrome();
});
after(async () => {
  await chrome?.close();
  await host?.dispose();
});

test('the host window accepts an offer from its queue and the visitor uploads it', async (t) => {
  const win = await openDash(chrome, host, `hostKey=${TEST_HOST_KEY}`);
  const page = await openDash(chrome, host);
  t.after(async () => {
    await win.context().close();
    await page.context().close();
  });
  const [file] = await makeFiles(page, [{ name: 'asked.bin', size: 300000 }]);
  const tid = await sendFrom(page, await hostIdOf(page), ['asked.bin']);
  await win.waitForFunction((tid) => window.KXApp.S.offerQueue.some((o) => o.id === tid), tid, { timeout: 20000 });
  assert.equal(await page.evaluate((tid) => window.KXApp.S.transfers[tid].state, tid), 'waiting');
  await win.evaluate(
    (tid) =>
      window.KXApp.acceptOffer(
        window.KXApp.S.offerQueue.find((o) => o.id === tid),
        true,
      ),
    tid,
  );
  // The card starts as receiving; a small file may well be done by the time it is read.
  assert.deepEqual(
    await win.evaluate((tid) => {
      const tr = window.KXApp.S.transfers[tid];
      return {
        added: window.__kxTest.log.includes(`add ${tid} in receiving`),
        via: tr.via,
        dir: tr.dir,
        queued: window.KXApp.S.offerQueue.length,
      };
    }, tid),
    { added: true, via: 'host', dir: 'in', queued: 0 },
  );
  await waitState(page, tid, 'done');
  assert.equal(await sha256File(path.join(host.dir, 'asked.bin')), file.sha);
});

test('an offer the host accepted by itself shows as receiving in the window at once', async (t) => {
  const win = await openDash(chrome, host, `hostKey=${TEST_HOST_KEY}`);
  const page = await openDash(chrome, host);
  t.after(async () => {
    await win.context().close();
    await page.context().close();
  });
  const visitor = await myIdOf(page);
  await win.evaluate((id) => window.KXApp.setTrusted(id, true), visitor);
  await win.waitForFunction((id) => window.KXApp.S.hostTrusted.includes(id) && window.KXApp.isTrusted(id), visitor);
  // The window shows the trust at once and asks the host over its own socket: wait until the
  // host has it (in its settings file), or the visitor's offer may get there first.
  const settings = path.join(host.dataDir, 'tavrin-host.json');
  await waitFor(async () => JSON.parse(await fsp.readFile(settings, 'utf8')).trusted?.includes(visitor), 10000, {
    what: 'the trust in the host settings',
  });
  await makeFiles(page, [{ name: 'trusted.bin', size: 1000 }]);
  const tid = await sendFrom(page, await hostIdOf(page), ['trusted.bin']);
  await waitState(page, tid, 'done');
  await win.waitForFunction((tid) => window.KXApp.S.transfers[tid], tid);
  const seen = await win.evaluate((tid) => {
    const tr = window.KXApp.S.transfers[tid];
    return {
      dir: tr.dir,
      via: tr.via,
      queued: window.KXApp.S.offerQueue.some((o) => o.id === tid),
      added: window.__kxTest.log.includes(`add ${tid} in receiving`),
    };
  }, tid);
  assert.deepEqual(seen, { dir: 'in', via: 'host', queued: false, added: true });
});
