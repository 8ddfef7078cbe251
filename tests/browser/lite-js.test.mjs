// lite.js, the host window's bridge, in headless Chromium against the real host with the
// native bridge on. The host serves a tiny page of this test's own (through -web) so the
// test depends only on the bridge script the host injects, not on the dashboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, tempDir, removeDir } from '../integration/lib/host.mjs';
import { Device } from '../integration/lib/device.mjs';
import { openBrowser } from './lib/harness.mjs';

const PAGE =
  '<!doctype html>\n<meta charset="utf-8">\n<title>bridge</title>\n<link rel="icon" href="data:,">\n' +
  '<script src="app.js"></script>\n';
// Collects the {kxError} window messages the bridge posts for the dashboard's toasts.
const APP =
  'window.kxErrors = [];\n' +
  'window.addEventListener("message", (e) => { if (e.data && e.data.kxError) window.kxErrors.push(e.data.kxError); });\n';

let work;
let host;
let browser;
let page;
let phone;

before(async () => {
  work = await tempDir('tavrin-litejs-');
  const web = path.join(work, 'web');
  await fsp.mkdir(web);
  await fsp.writeFile(path.join(web, 'index.html'), PAGE);
  await fsp.writeFile(path.join(web, 'app.js'), APP);
  host = await startHost({ args: ['-web', web] });
  phone = new Device({ name: 'Phone', caps: ['e2e', 'bundle'] });
  await phone.join(host);
  phone.conn = await phone.connect(host);
  await phone.conn.next('hello');
  browser = await openBrowser();
  page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => typeof window.kxNative === 'object' && Array.isArray(window.kxErrors));
});

after(async () => {
  await phone?.conn?.close();
  await browser?.close();
  await host?.dispose();
  if (work) await removeDir(work);
});

// The phone's next offer (each reply of the bridge says only how many devices got one).
const nextOffer = () => phone.conn.next((m) => m.type === 'msg' && m.data?.kind === 'offer');

test('the bridge describes itself as the desktop bridge', async () => {
  const shape = await page.evaluate(() => ({
    platform: window.kxNative.platform,
    lite: window.kxNative.lite,
    calls: ['pick', 'pathFor', 'sendPaths', 'sendPending', 'openFolder', 'openPath'].filter(
      (name) => typeof window.kxNative[name] === 'function',
    ),
  }));
  assert.deepEqual(shape, {
    platform: 'windows',
    lite: true,
    calls: ['pick', 'pathFor', 'sendPaths', 'sendPending', 'openFolder', 'openPath'],
  });
  assert.deepEqual(await page.evaluate(() => window.kxNative.sendPending()), { ok: false });
});

test('a dropped file is staged once and sent each time it is asked for', async () => {
  const name = 'holiday + notes  1.txt';
  const content = 'bytes of the dropped file \u2713';
  const result = await page.evaluate(
    async ({ to, name, content }) => {
      const id = window.kxNative.pathFor(new File([content], name, { type: 'text/plain' }));
      const first = await window.kxNative.sendPaths(to, [id]);
      const again = await window.kxNative.sendPaths(to, [id]);
      return { id, first, again };
    },
    { to: phone.id, name, content },
  );

  assert.equal(result.id, 'lite-blob:1');
  assert.deepEqual(result.first, { ok: true, sent: 1 });
  assert.deepEqual(result.again, { ok: true, sent: 1 });
  for (let i = 0; i < 2; i++) {
    const offer = await nextOffer();
    assert.deepEqual(
      offer.data.files.map((f) => [f.name, Number(f.size)]),
      [[name, Buffer.byteLength(content)]],
    );
  }

  const staging = path.join(host.dataDir, 'staging');
  const folders = await fsp.readdir(staging);
  assert.equal(folders.length, 1, `staged once: ${folders.join(', ')}`);
  assert.match(folders[0], /^[0-9a-f]{8}$/);
  assert.deepEqual(await fsp.readdir(path.join(staging, folders[0])), [name]);
  assert.equal(await fsp.readFile(path.join(staging, folders[0], name), 'utf8'), content);
});

test('a path of this PC goes out unchanged beside a dropped file', async () => {
  const local = path.join(work, 'local report.pdf');
  await fsp.writeFile(local, 'pdf bytes');
  const reply = await page.evaluate(
    async ({ to, local }) => {
      const id = window.kxNative.pathFor(new File(['dropped'], 'dropped.bin'));
      return window.kxNative.sendPaths(to, [local, id]);
    },
    { to: phone.id, local },
  );
  assert.deepEqual(reply, { ok: true, sent: 1 });
  const offer = await nextOffer();
  assert.deepEqual(offer.data.files.map((f) => f.name).sort(), ['dropped.bin', 'local report.pdf']);
});

test('failures come back as replies and reach the page as kxError messages', async () => {
  const gone = path.join(work, 'gone', 'away.txt');
  const replies = await page.evaluate(
    async ({ gone }) => ({
      open: await window.kxNative.openPath(gone),
      unknown: await window.kxNative.sendPaths('nobody', ['lite-blob:999']),
    }),
    { gone },
  );
  assert.deepEqual(replies.open, { ok: false, error: 'That file is no longer there' });
  assert.deepEqual(replies.unknown, { ok: false, error: 'could not read the dropped file' });
  await page.waitForFunction(() => window.kxErrors.length >= 2);
  assert.deepEqual((await page.evaluate(() => window.kxErrors)).sort(), [
    'That file is no longer there',
    'could not read the dropped file',
  ]);
});

test('a page without the host key gets no bridge', async () => {
  const other = await browser.newPage();
  try {
    await other.goto(`http://127.0.0.1:${host.port}/`);
    await other.waitForFunction(() => Array.isArray(window.kxErrors));
    assert.equal(await other.evaluate(() => typeof window.kxNative), 'undefined');
  } finally {
    await other.close();
  }
});

test('the page raised no errors', () => {
  assert.deepEqual(browser.errors, []);
});
