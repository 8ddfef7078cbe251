// Transfers whose data the page hands to Web Workers (read, seal and send; fetch and open)
// instead of touching it itself. Each path runs with the workers and with the page doing
// the work (the fallback of browsers without them), with WebCrypto and the WebAssembly
// engine; the bytes must arrive the same, and the page's own sealing and opening are
// counted to prove which of the two really ran.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import {
  dashHost,
  launchChrome,
  openDash,
  openPair,
  makeFiles,
  sendFrom,
  hostIdOf,
  myIdOf,
  waitState,
  receivedOf,
  sha256,
  sha256File,
  firstIncoming,
  TEST_HOST_KEY,
} from './lib/dash.mjs';
import { api } from '../integration/lib/http.mjs';
import { tempDir, removeDir } from '../integration/lib/host.mjs';

const MiB = 1048576;
const CASES = [
  { engine: 'webcrypto', query: '', workers: true },
  { engine: 'wasm', query: 'wasmcrypto=1', workers: true },
  { engine: 'webcrypto', query: '', workers: false },
  { engine: 'wasm', query: 'wasmcrypto=1', workers: false },
];

let host;
let chrome;
let folder;
before(async () => {
  host = await dashHost();
  chrome = await launchChrome();
  folder = await tempDir('tavrin-workers-');
});
after(async () => {
  await chrome?.close();
  await host?.dispose();
  if (folder) await removeDir(folder);
});

// Counts the page's own calls to seal a slice and to open a stream; `workers` false makes
// the page do the work itself.
function watchPage(page, workers) {
  return page.evaluate((workers) => {
    window.__kxTest.noStreamWorkers = !workers;
    window.__kxTest.streamWorkers = workers;
    const c = window.KXCrypto;
    const count = (window.__pageWork = { seals: 0, decoders: 0 });
    const seal = c.sealSlice;
    c.sealSlice = (...args) => (count.seals++, seal(...args));
    const Decoder = c.Decoder;
    c.Decoder = (...args) => (count.decoders++, Decoder(...args));
  }, workers);
}
const pageWork = (page) => page.evaluate(() => window.__pageWork);

test('uploads to this PC arrive whole, sealed in workers or on the page', async () => {
  for (const c of CASES) {
    const page = await openDash(chrome, host, c.query);
    assert.equal(await page.evaluate(() => window.KXCrypto.mode), c.engine);
    await watchPage(page, c.workers);
    const tag = `${c.engine}-${c.workers ? 'w' : 'p'}`;
    const files = await makeFiles(page, [
      { name: `${tag}-up.bin`, size: 2 * 8 * MiB + 70000 }, // three chunks, the last short
      { name: `${tag}-empty.bin`, size: 0 },
    ]);
    const tid = await sendFrom(
      page,
      await hostIdOf(page),
      files.map((f) => f.name),
    );
    await waitState(page, tid, 'done');
    for (const f of files) assert.equal(await sha256File(path.join(host.dir, f.rel)), f.sha, `${tag}: ${f.rel}`);
    const work = await pageWork(page);
    if (c.workers) assert.equal(work.seals, 0, `${tag}: the page sealed nothing itself`);
    else assert.ok(work.seals >= 4, `${tag}: the page sealed every chunk (${work.seals})`);
    await page.context().close();
  }
});

// A worker that seals slowly, as on a crowded phone, keeps its chunk (the page would send it
// a second time if it gave the worker up); one that stops answering halfway through is
// given up and the page seals the upload itself. The watchdog is shortened and the worker
// paced before each 1 MiB piece it seals after the first.
test('the watchdog gives up a silent sealing worker, never a slow one', async () => {
  const STALL_MS = 3000;
  for (const c of [
    { what: 'slow', paceMs: 1000, gaveUp: false },
    { what: 'hung', paceMs: 600000, gaveUp: true },
  ]) {
    const page = await openDash(chrome, host);
    await watchPage(page, true);
    await page.evaluate(
      ([stallMs, paceMs]) => Object.assign(window.__kxTest, { stallMs, sealPaceMs: paceMs }),
      [STALL_MS, c.paceMs],
    );
    const [f] = await makeFiles(page, [{ name: `${c.what}-seal.bin`, size: 8 * MiB + 70000 }]);
    const tid = await sendFrom(page, await hostIdOf(page), [f.name]);
    await waitState(page, tid, 'done');
    assert.equal(await sha256File(path.join(host.dir, f.rel)), f.sha, c.what);
    const retired = await page.evaluate(() =>
      window.__kxTest.log.filter((l) => l.startsWith('stream workers retired')),
    );
    const { seals } = await pageWork(page);
    assert.deepEqual(
      { gaveUp: retired.length > 0, pageSealed: seals > 0 },
      { gaveUp: c.gaveUp, pageSealed: c.gaveUp },
      c.what,
    );
    await page.context().close();
  }
});

test('downloads from this PC open whole, in workers or on the page', async () => {
  const win = await api(host.port, '/api/join', { method: 'POST', body: { hostKey: TEST_HOST_KEY, name: 'Window' } });
  for (const c of CASES) {
    const page = await openDash(chrome, host, c.query);
    await watchPage(page, c.workers);
    const tag = `${c.engine}-${c.workers ? 'w' : 'p'}`;
    // Over 16 MiB, so that the worker hands the plain bytes over in more than one Blob.
    const big = crypto.randomBytes(17 * MiB + 5);
    const paths = [path.join(folder, `${tag}-down.bin`), path.join(folder, `${tag}-zero.bin`)];
    await fsp.writeFile(paths[0], big);
    await fsp.writeFile(paths[1], Buffer.alloc(0));
    const res = await api(host.port, '/api/outbox', {
      method: 'POST',
      headers: { 'X-KX-Token': win.json.token },
      body: { to: await myIdOf(page), paths },
    });
    assert.equal(res.status, 200, res.text);
    const tid = res.json.tid;
    await page.waitForFunction((tid) => window.KXApp.S.offerQueue.some((o) => o.id === tid), tid);
    await page.evaluate((tid) => {
      window.KXApp.acceptOffer(
        window.KXApp.S.offerQueue.find((o) => o.id === tid),
        true,
      );
    }, tid);
    await waitState(page, tid, 'done');
    const got = await receivedOf(page, tid);
    assert.deepEqual(
      got.map((g) => [g.size, g.sha]),
      [
        [big.length, sha256(big)],
        [0, sha256(Buffer.alloc(0))],
      ],
      tag,
    );
    const work = await pageWork(page);
    if (c.workers) assert.equal(work.decoders, 0, `${tag}: the page opened nothing itself`);
    else assert.ok(work.decoders >= 2, `${tag}: the page opened every file (${work.decoders})`);
    await page.context().close();
  }
});

test('a relay send between pages goes through workers at both ends', async (t) => {
  const { a, b, aid, bid } = await openPair(t, chrome, host);
  await watchPage(a, true);
  await watchPage(b, true);
  await b.evaluate((aid) => {
    window.KXApp.setTrusted(aid, true);
    window.__kxTest.forceRelay = true;
  }, aid);
  const [f] = await makeFiles(a, [{ name: 'relay.bin', size: 2 * 8 * MiB + 12345 }]);
  const tid = await sendFrom(a, bid, ['relay.bin']);
  assert.equal(await firstIncoming(b), tid);
  await waitState(b, tid, 'done');
  const got = await receivedOf(b, tid);
  assert.deepEqual(
    got.map((g) => g.sha),
    [f.sha],
  );
  assert.equal((await pageWork(a)).seals, 0, 'the sender page sealed nothing itself');
  assert.equal((await pageWork(b)).decoders, 0, 'the receiver page opened nothing itself');
});
