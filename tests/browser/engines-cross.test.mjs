// A page-to-page send between two engines at a LAN address: Firefox sends, WebKit (what
// iPhones run, and it has no WebRTC here) receives, by the host's relay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, tempDir, removeDir } from '../integration/lib/host.mjs';
import { launchEngine } from './lib/engines/index.mjs';
import { origins, hookedDashboard } from './lib/engines/lan.mjs';
import {
  hostArgs,
  pageUrl,
  joined,
  openSheetOf,
  acceptShownOffer,
  receivedBytes,
  randomFile,
} from './lib/engines/flows.mjs';

const [lan] = origins();
// Far below ctest's limit, so that a hang is reported with where it happened and the
// browsers are still closed.
const LIMIT = { timeout: 240000 };
let web;
let files;
let host;
const engines = {};
before(async () => {
  web = await hookedDashboard();
  files = await tempDir('kx-cross-files-');
  host = await startHost({ args: hostArgs(web) });
  engines.firefox = await launchEngine('firefox');
  engines.webkit = await launchEngine('webkit');
}, LIMIT);
after(async () => {
  for (const e of Object.values(engines)) await e.close();
  await host?.dispose();
  await web?.remove();
  if (files) await removeDir(files);
}, LIMIT);

test('Firefox sends a file to WebKit by the relay; it arrives byte-exact', LIMIT, async () => {
  const sender = await engines.firefox.open(pageUrl(lan, host));
  const receiver = await engines.webkit.open(pageUrl(lan, host));
  await joined(sender);
  const receiverId = await joined(receiver);
  await sender.eval(() => {
    window.__kxTest.forceRelay = true;
  });
  const sent = await randomFile(files, 'to-webkit.bin', 5 * 1024 * 1024 + 3);
  await openSheetOf(sender, receiverId);
  await sender.pickFiles('#sheet .tile', 'Files', [sent.path]);
  const tid = await acceptShownOffer(receiver);
  const [got] = await receivedBytes(receiver, tid);
  assert.equal(got.name, sent.name);
  assert.ok(got.bytes.equals(sent.bytes), 'WebKit saved what Firefox sent');
  await sender.waitFor((tid) => (window.KXApp.S.transfers[tid] || {}).state === 'done', tid, {
    what: 'the sender to see the send done',
  });
  assert.deepEqual(await sender.errors(), []);
  assert.deepEqual(await receiver.errors(), []);
});
