// This PC -> page: the host offers local files (POST /api/outbox from the host window's
// token); the page accepts, downloads, opens and saves them, with each crypto engine. The
// saved files then make one ZIP that unzip accepts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  ENGINES,
  dashHost,
  launchChrome,
  openDash,
  myIdOf,
  waitState,
  receivedOf,
  sha256,
  TEST_HOST_KEY,
} from './lib/dash.mjs';
import { api } from '../integration/lib/http.mjs';
import { tempDir, removeDir } from '../integration/lib/host.mjs';

const run = promisify(execFile);
const MiB = 1048576;

let host;
let chrome;
let folder;
before(async () => {
  host = await dashHost({ acceptAll: false });
  chrome = await launchChrome();
  folder = await tempDir('tavrin-outbox-');
});
after(async () => {
  await chrome?.close();
  await host?.dispose();
  if (folder) await removeDir(folder);
});

async function makeLocal(rel, size) {
  const p = path.join(folder, rel);
  await fsp.mkdir(path.dirname(p), { recursive: true });
  const data = crypto.randomBytes(size);
  await fsp.writeFile(p, data);
  return { path: p, sha: sha256(data), size };
}

// The host window offers `paths` to the page's device; the page accepts from its queue.
async function offerToPage(page, paths) {
  const win = await api(host.port, '/api/join', { method: 'POST', body: { hostKey: TEST_HOST_KEY, name: 'Window' } });
  assert.equal(win.status, 200, win.text);
  const to = await myIdOf(page);
  const res = await api(host.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': win.json.token },
    body: { to, paths },
  });
  assert.equal(res.status, 200, res.text);
  const tid = res.json.tid;
  await page.waitForFunction((tid) => window.KXApp.S.offerQueue.some((o) => o.id === tid), tid, { timeout: 20000 });
  await page.evaluate(
    (tid) =>
      window.KXApp.acceptOffer(
        window.KXApp.S.offerQueue.find((o) => o.id === tid),
        true,
      ),
    tid,
  );
  return { tid, result: res.json };
}

test('files offered by the host download, open and save with every engine', async () => {
  for (const [i, { query }] of ENGINES.entries()) {
    const page = await openDash(chrome, host, query);
    const big = await makeLocal(`e${i}/big.bin`, 9 * MiB + 3);
    const empty = await makeLocal(`e${i}/empty.bin`, 0);
    const { tid } = await offerToPage(page, [big.path, empty.path]);
    await waitState(page, tid, 'done');
    assert.equal(await page.evaluate((tid) => window.KXApp.S.transfers[tid].via, tid), 'host');
    const got = await receivedOf(page, tid);
    assert.deepEqual(
      got,
      [
        { name: 'big.bin', size: big.size, sha: big.sha },
        { name: 'empty.bin', size: 0, sha: empty.sha },
      ],
      query || 'webcrypto',
    );
    await page.context().close();
  }
  assert.deepEqual(chrome.errors, []);
});

test('a folder of small files arrives as separate files and makes a valid ZIP', async (t) => {
  const page = await openDash(chrome, host);
  const files = [];
  for (const rel of ['album/one.jpg', 'album/two.jpg', 'album/deep/three.txt', 'album/four.txt'])
    files.push({ rel, ...(await makeLocal(rel, 1000 + files.length * 7777)) });
  const { tid, result } = await offerToPage(page, [path.join(folder, 'album')]);
  assert.equal(result.bundled, 1, 'the host bundled the small files');
  await waitState(page, tid, 'done');
  const got = await receivedOf(page, tid);
  assert.deepEqual(got.map((g) => [g.name, g.sha]).sort(), files.map((f) => [f.rel, f.sha]).sort());

  const zipB64 = await page.evaluate(async (tid) => {
    const tr = window.KXApp.S.transfers[tid];
    const made = await window.KXApp.saveZip(tr);
    const bytes = new Uint8Array(await (await fetch(made.url)).arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { name: made.name, b64: btoa(s) };
  }, tid);
  assert.equal(zipB64.name, 'Tavrin-4-files.zip');
  const dir = await tempDir('tavrin-zip-');
  t.after(() => removeDir(dir));
  const file = path.join(dir, zipB64.name);
  await fsp.writeFile(file, Buffer.from(zipB64.b64, 'base64'));
  const checked = await run('unzip', ['-t', file]);
  assert.match(checked.stdout, /No errors detected/);
  const names = (await run('unzip', ['-Z1', file])).stdout.trim().split('\n');
  assert.deepEqual(names.sort(), files.map((f) => f.rel).sort());
  await page.context().close();
});
