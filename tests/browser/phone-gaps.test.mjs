// What a phone meets besides a clean run: answers pressed while the socket is away, file
// reads and status requests that fail for a moment during an upload, a several-device send
// with one failure, and the host window's names for the devices it trusts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openHostWindow } from '../integration/lib/ws.mjs';
import {
  dashHost,
  launchChrome,
  openDash,
  hostIdOf,
  myIdOf,
  waitPeer,
  makeFiles,
  sendFrom,
  waitState,
  sha256File,
  firstIncoming,
  receivedOf,
  openPair,
  TEST_HOST_KEY,
} from './lib/dash.mjs';

const MiB = 1048576;

async function waitFor(ok, ms = 10000) {
  for (const end = Date.now() + ms; !ok();) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 100));
  }
}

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

const pair = (t) => openPair(t, chrome, host);

test('a Decline pressed while the socket reconnects reaches the sender once it is back', async (t) => {
  const { a, b, bid } = await pair(t);
  await makeFiles(a, [{ name: 'x.bin', size: 1000 }]);
  const tid = await sendFrom(a, bid, ['x.bin']);
  await b.waitForFunction((tid) => window.KXApp.S.offerQueue.some((o) => o.id === tid), tid);
  // The socket drops (a phone waking up) and the person answers before it is back.
  const sentAtOnce = await b.evaluate((tid) => {
    const S = window.KXApp.S;
    S.ws.close();
    window.KXApp.declineOffer(S.offerQueue.find((o) => o.id === tid));
    return S.ws.readyState === 1;
  }, tid);
  assert.equal(sentAtOnce, false, 'the socket was not open when Decline was pressed');
  assert.deepEqual(await waitState(a, tid, 'declined', 20000), { state: 'declined', error: '' });
  assert.equal(await b.evaluate((tid) => window.KXApp.S.transfers[tid].state, tid), 'declined');
});

test('a Cancel that cannot reach the sender in time is reported as not sent', async (t) => {
  const { a, b, aid, bid } = await pair(t);
  await b.evaluate((id) => window.KXApp.setTrusted(id, true), aid);
  for (const p of [a, b]) await p.evaluate(() => (window.__kxTest.forceRelay = true));
  await b.route(/\/api\/relay\//, () => {}); // the receive hangs: it stays cancellable
  await makeFiles(a, [{ name: 'c.bin', size: 1000 }]);
  const tid = await sendFrom(a, bid, ['c.bin']);
  await waitState(b, tid, 'receiving');
  await b.evaluate((tid) => {
    window.__kxTest.answerWaitMs = 200; // shorter than the socket takes to come back
    window.KXApp.S.ws.close();
    window.KXApp.cancelTransfer(window.KXApp.S.transfers[tid]);
  }, tid);
  await b.waitForFunction(
    () => document.getElementById('toast').textContent === 'Cancel not sent: no connection to the PC',
  );
  assert.equal(await b.evaluate((tid) => window.KXApp.S.transfers[tid].state, tid), 'cancelled');
});

test('a relay receiver that gives up tells the sender, whose card ends too', async (t) => {
  const { a, b, aid, bid } = await pair(t);
  await b.evaluate((id) => window.KXApp.setTrusted(id, true), aid);
  for (const p of [a, b]) await p.evaluate(() => (window.__kxTest.forceRelay = true));
  await b.route(/\/api\/relay\//, (route) => route.fulfill({ status: 503, body: '{}' })); // every request fails
  await b.evaluate(() => (window.__kxTest.retryOfferedMs = 0)); // no "Try again" offered: it gives up at once
  await makeFiles(a, [{ name: 'g.bin', size: 1000 }]);
  const tid = await sendFrom(a, bid, ['g.bin']);
  const end = await waitState(b, tid, 'failed', 60000);
  assert.equal(end.error, 'The other device went away');
  assert.deepEqual(await waitState(a, tid, 'cancelled', 10000), { state: 'cancelled', error: '' });
});

test('an upload survives a failed file read and failed status requests, sending no chunk twice', async (t) => {
  const page = await openDash(chrome, host);
  t.after(() => page.context().close());
  const [file] = await makeFiles(page, [{ name: 'shaky.bin', size: 20 * MiB + 123 }]);
  // The first read of the file fails, as a phone's file provider can for a moment. The
  // chunks are read on the page, where that read is seen: a worker reads its own copy of
  // the File (and, when it is slow to seal on a loaded machine, is given up and its chunk
  // sent again from the page, which is not what this test is about).
  await page.evaluate(() => {
    window.__kxTest.noStreamWorkers = true;
    const f = window.__kxFiles['shaky.bin'].file;
    let failed = false;
    f.slice = function (...args) {
      if (!failed) {
        failed = true;
        return { arrayBuffer: () => Promise.reject(new DOMException('busy', 'NotReadableError')) };
      }
      return Blob.prototype.slice.apply(this, args);
    };
  });
  // The first two status requests meet a network failure.
  let statusFailures = 0;
  const puts = [];
  await page.route(/\/api\/up\//, (route) => {
    const req = route.request();
    if (req.method() === 'GET' && statusFailures < 2) {
      statusFailures++;
      return route.abort('connectionreset');
    }
    if (req.method() === 'PUT') puts.push(new URL(req.url()).searchParams.get('off'));
    return route.continue();
  });
  const tid = await sendFrom(page, await hostIdOf(page), ['shaky.bin']);
  await waitState(page, tid, 'done');
  assert.equal(statusFailures, 2);
  assert.deepEqual(
    puts.map(Number).sort((x, y) => x - y),
    [0, 8 * MiB, 16 * MiB],
    'each chunk sent once',
  );
  assert.equal(await sha256File(path.join(host.dir, 'shaky.bin')), file.sha);
});

test('a failed send of a several-device send can be tried again on its own', async (t) => {
  const { a, b, bid } = await pair(t);
  const c = await openDash(chrome, host);
  t.after(() => c.context().close());
  const cid = await myIdOf(c);
  await waitPeer(a, cid);
  await makeFiles(a, [{ name: 'both.txt', size: 10 }]);
  const tids = await a.evaluate(
    (ids) => {
      const S = window.KXApp.S;
      const devs = ids.map((id) => S.peers.find((p) => p.id === id));
      return window.KXApp.sendMany(devs, [window.__kxFiles['both.txt']]).map((tr) => tr.id);
    },
    [bid, cid],
  );
  // B declines; C takes it.
  await b.waitForFunction((tid) => window.KXApp.S.offerQueue.some((o) => o.id === tid), tids[0]);
  await b.evaluate((tid) => window.KXApp.declineOffer(window.KXApp.S.offerQueue.find((o) => o.id === tid)), tids[0]);
  await waitState(a, tids[0], 'declined');
  const retry = a.locator(`#transfers .tcard[data-id="${tids[0]}"] button`, { hasText: 'Try again' });
  await retry.waitFor();
  await retry.click();
  const again = await b.waitForFunction(
    (first) => window.KXApp.S.offerQueue.find((o) => o.id !== first)?.id || false,
    tids[0],
  );
  assert.notEqual(await again.jsonValue(), tids[0]);
});

test('the host window keeps the names of the devices it trusts', async (t) => {
  const win = await openDash(chrome, host, `hostKey=${TEST_HOST_KEY}`);
  const phone = await openDash(chrome, host);
  t.after(async () => {
    await win.context().close();
    await phone.context().close();
  });
  const phoneId = await myIdOf(phone);
  const phoneName = await phone.evaluate(() => window.KXApp.S.myName);
  await waitPeer(win, phoneId);
  const names = () => win.evaluate(() => JSON.parse(localStorage.getItem('kx-trustedNames') || '{}'));
  // Trusted in this window.
  await win.evaluate((id) => window.KXApp.setTrusted(id, true), phoneId);
  assert.equal((await names())[phoneId], phoneName);

  // Trusted from another window of the host: the next peers list names it here too.
  const other = await openDash(chrome, host);
  t.after(() => other.context().close());
  const otherId = await myIdOf(other);
  const otherName = await other.evaluate(() => window.KXApp.S.myName);
  const second = await openHostWindow({ ...host, hostKey: TEST_HOST_KEY });
  t.after(() => second.conn.close());
  await second.conn.send({ type: 'trust', id: otherId, on: true });
  await second.conn.next((m) => m.type === 'config' && (m.trusted || []).includes(otherId));
  const third = await openDash(chrome, host); // its join sends every device a fresh peers list
  t.after(() => third.context().close());
  await win.waitForFunction((id) => (window.KXApp.S.hostTrusted || []).includes(id), otherId);
  await win.waitForFunction(
    ({ id, name }) => JSON.parse(localStorage.getItem('kx-trustedNames') || '{}')[id] === name,
    { id: otherId, name: otherName },
  );
});

// Stands in for the Screen Wake Lock (headless Chromium has no screen to keep on) and
// records what the page does with it.
function fakeWakeLock() {
  window.__locks = [];
  const wakeLock = {
    request: async (type) => {
      window.__locks.push('take ' + type);
      const lock = new EventTarget();
      lock.release = async () => window.__locks.push('release');
      return lock;
    },
  };
  Object.defineProperty(Navigator.prototype, 'wakeLock', { get: () => wakeLock, configurable: true });
}

// A plain-http LAN page: no Wake Lock at all.
function noWakeLock() {
  Object.defineProperty(Navigator.prototype, 'wakeLock', { get: () => undefined, configurable: true });
}

// Starts an upload to the host whose chunks are held back until release() is called.
async function heldUpload(page, name) {
  let release;
  const gate = new Promise((r) => (release = r));
  await page.route(/\/api\/up\/.*\?off=/, async (route) => {
    await gate;
    await route.continue();
  });
  await makeFiles(page, [{ name, size: 100000 }]);
  const tid = await sendFrom(page, await hostIdOf(page), [name]);
  await waitState(page, tid, 'sending');
  return { tid, release };
}

test('the screen is kept on exactly while a transfer runs, by Wake Lock or by a playing video', async (t) => {
  const page = await openDash(chrome, host, '', { init: fakeWakeLock });
  t.after(() => page.context().close());
  assert.deepEqual(await page.evaluate(() => window.__locks), [], 'nothing held before a transfer');
  const { tid, release } = await heldUpload(page, 'lock.bin');
  await page.waitForFunction(() => window.__kxTest.awake().wakeLock);
  assert.deepEqual(await page.evaluate(() => window.__locks), ['take screen']);

  // While it runs, leaving the page asks first.
  await page.locator('body').click({ position: { x: 2, y: 2 } }); // the browser asks only after a tap
  const asked = new Promise((resolve) =>
    page.once('dialog', async (d) => {
      resolve(d.type());
      await d.dismiss();
    }),
  );
  await page.close({ runBeforeUnload: true }).catch(() => {});
  assert.equal(await asked, 'beforeunload');
  assert.equal(page.isClosed(), false, 'the page stays when the person says so');

  release();
  await waitState(page, tid, 'done');
  await page.waitForFunction(() => !window.__kxTest.awake().wanted);
  assert.deepEqual(await page.evaluate(() => window.__locks), ['take screen', 'release']);

  // Without a Wake Lock: a muted looping video plays while the transfer runs, and only then.
  const lan = await openDash(chrome, host, '', { init: noWakeLock });
  t.after(() => lan.context().close());
  assert.equal(await lan.locator('video.kx-awake').count(), 0);
  const held = await heldUpload(lan, 'video.bin');
  await lan.waitForFunction(() => window.__kxTest.awake().video);
  assert.equal(await lan.evaluate(() => document.querySelector('video.kx-awake').muted), true);
  held.release();
  await waitState(lan, held.tid, 'done');
  await lan.waitForFunction(() => !window.__kxTest.awake().wanted);
  assert.equal(await lan.locator('video.kx-awake').count(), 0, 'the video is gone with the last transfer');
});

test('a relay transfer whose sender page closes ends clearly on both sides; a reopened page sends again', async (t) => {
  const { a, b, aid, bid } = await pair(t);
  await b.evaluate((id) => window.KXApp.setTrusted(id, true), aid);
  for (const p of [a, b]) await p.evaluate(() => (window.__kxTest.forceRelay = true));
  await makeFiles(a, [{ name: 'half.bin', size: 40 * MiB }]);
  const tid = await sendFrom(a, bid, ['half.bin']);
  await b.waitForFunction((tid) => (window.KXApp.S.transfers[tid]?.sent || 0) > 2097152, tid, { polling: 50 });
  await a.close(); // the sending phone's tab goes away halfway
  // Stopped (with "Try again" on offer), failed or cancelled: in words either way.
  const end = await waitState(b, tid, ['stopped', 'failed', 'cancelled'], 90000);
  if (end.state !== 'cancelled') assert.equal(end.error, 'The other device went away');
  const held = await b.evaluate((tid) => window.KXApp.S.transfers[tid].saved.length, tid);
  assert.equal(held, 0, 'nothing half-received is handed out');

  // The sender's page, opened again, sends again.
  const again = await a.context().newPage();
  await again.goto(b.url().replace(/[?#].*$/, ''));
  await again.waitForFunction(() => window.KXApp?.S?.ws?.readyState === 1, null, { timeout: 20000 });
  await waitPeer(again, bid);
  await makeFiles(again, [{ name: 'small.bin', size: 5000 }]);
  const tid2 = await sendFrom(again, bid, ['small.bin']);
  await waitState(b, tid2, 'done');
  await waitState(again, tid2, 'done');
});

test('a relay sender whose receiver went quiet fails after the limit', async (t) => {
  const { a, b, aid, bid } = await pair(t);
  await b.evaluate((id) => window.KXApp.setTrusted(id, true), aid);
  for (const p of [a, b]) await p.evaluate(() => (window.__kxTest.forceRelay = true));
  await a.evaluate(() => (window.__kxTest.quietMs = 4000));
  // The receiving phone accepts, then its requests never get anywhere (it lost the network).
  await b.route(/\/api\/relay\//, () => {});
  await makeFiles(a, [{ name: 'quiet.bin', size: 1 * MiB }]);
  const tid = await sendFrom(a, bid, ['quiet.bin']);
  await waitState(a, tid, 'sending');
  assert.deepEqual(await waitState(a, tid, 'failed', 30000), { state: 'failed', error: 'The other device went away' });
});

test('files picked in the host window reach the receiver sealed by the host, with the bridge or without', async (t) => {
  const win = await openDash(chrome, host, `hostKey=${TEST_HOST_KEY}`);
  const phone = await openDash(chrome, host);
  t.after(async () => {
    await win.context().close();
    await phone.context().close();
  });
  const phoneId = await myIdOf(phone);
  await phone.evaluate((id) => window.KXApp.setTrusted(id, true), await hostIdOf(phone));
  await waitPeer(win, phoneId);
  const [file] = await makeFiles(win, [{ name: 'from-pc.bin', size: 300000 }]);
  assert.equal(await sendFrom(win, phoneId, ['from-pc.bin']), null, 'the host makes the transfer');
  const tid = await firstIncoming(phone);
  await waitState(phone, tid, 'done');
  assert.deepEqual(await receivedOf(phone, tid), [{ name: 'from-pc.bin', size: file.size, sha: file.sha }]);

  // The same in a window whose host runs without the bridge: the files go to the host over
  // HTTP first, and the host offers them.
  const bare = await dashHost({ args: ['-native=false'] });
  t.after(() => bare.dispose());
  const bareWin = await openDash(chrome, bare, `hostKey=${TEST_HOST_KEY}`);
  const barePhone = await openDash(chrome, bare);
  t.after(async () => {
    await bareWin.context().close();
    await barePhone.context().close();
  });
  const barePhoneId = await myIdOf(barePhone);
  await waitPeer(bareWin, barePhoneId);
  assert.equal(await bareWin.evaluate(() => typeof window.kxNative), 'undefined');
  await barePhone.evaluate((id) => window.KXApp.setTrusted(id, true), await hostIdOf(barePhone));
  const [bareFile] = await makeFiles(bareWin, [{ name: 'x.bin', size: 3 * MiB + 5 }]);
  assert.equal(await sendFrom(bareWin, barePhoneId, ['x.bin']), null, 'the host makes the transfer');
  const bareTid = await firstIncoming(barePhone);
  await waitState(barePhone, bareTid, 'done');
  assert.deepEqual(await receivedOf(barePhone, bareTid), [{ name: 'x.bin', size: bareFile.size, sha: bareFile.sha }]);
  // Only the host's own windows on this PC may hand it files that way.
  const stage = await barePhone.evaluate(async () => {
    const res = await fetch('/api/stage', {
      method: 'POST',
      headers: { 'X-KX-Token': window.KXApp.S.token },
      body: 'x',
    });
    return res.status;
  });
  assert.equal(stage, 403);
});

test('the memory budget hands unsaved files to the downloads before letting them go', async (t) => {
  const { a, b, aid, bid } = await openPair(t, chrome, host, { queryB: 'keepmb=1' });
  await b.evaluate((id) => window.KXApp.setTrusted(id, true), aid);
  await b.evaluate(() => (window.__kxTest.keepMinMs = 0)); // no minute of grace in a test
  const downloads = [];
  b.on('download', (d) => downloads.push(d.suggestedFilename()));
  // Ten small files travel as one bundle and are kept quietly, for the Save buttons.
  const specs = Array.from({ length: 10 }, (_, i) => ({ name: `p${i}.bin`, size: 200000 }));
  await makeFiles(a, specs);
  const tid = await sendFrom(
    a,
    bid,
    specs.map((s) => s.name),
  );
  await waitState(b, tid, 'done');
  const released = await b.evaluate(() =>
    window.__kxTest.log.filter((l) => l.startsWith('saved before letting go')).map((l) => l.split(' ').pop()),
  );
  assert.ok(released.length >= 4, 'over a 1 MiB budget: ' + released.length);
  await waitFor(() => downloads.length >= released.length);
  assert.deepEqual(downloads.sort(), released.sort(), 'every file let go was saved first');
  const kept = await b.evaluate((tid) => window.KXApp.S.transfers[tid].saved.length, tid);
  assert.equal(kept + released.length, 10, 'the rest is still held');
});

test('a receive on a locked phone waits out failures longer than its retry budget and finishes byte-exact', async (t) => {
  const { a, b, aid, bid } = await pair(t);
  await b.evaluate((id) => window.KXApp.setTrusted(id, true), aid);
  for (const p of [a, b]) await p.evaluate(() => (window.__kxTest.forceRelay = true));
  // The phone locks: its page is hidden and every request it makes fails.
  await b.evaluate(() => {
    window.__hidden = true;
    Object.defineProperty(document, 'visibilityState', {
      get: () => (window.__hidden ? 'hidden' : 'visible'),
      configurable: true,
    });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  const cut = (route) => route.abort('internetdisconnected');
  await b.route(/\/api\/relay\//, cut);
  const [file] = await makeFiles(a, [{ name: 'locked.bin', size: 3 * MiB }]);
  const tid = await sendFrom(a, bid, ['locked.bin']);
  await new Promise((r) => setTimeout(r, 25000)); // longer than 22 quick retries last
  assert.equal(await b.evaluate((tid) => window.KXApp.S.transfers[tid].finished, tid), false);
  const failures = await b.evaluate(
    (tid) => window.__kxTest.log.filter((l) => l.startsWith('fetch failed ' + tid)).length,
    tid,
  );
  assert.ok(failures >= 1, 'the requests did fail');
  // Unlocked: the page is visible again and the network answers.
  await b.unroute(/\/api\/relay\//, cut);
  await b.evaluate(() => {
    window.__hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await waitState(b, tid, 'done');
  const [got] = await receivedOf(b, tid);
  assert.equal(got.sha, file.sha);
});

test('trust set in one host window shows in the others at once, by name once the device is away', async (t) => {
  const [win, other] = [
    await openDash(chrome, host, `hostKey=${TEST_HOST_KEY}`),
    await openDash(chrome, host, `hostKey=${TEST_HOST_KEY}`),
  ];
  const phone = await openDash(chrome, host);
  t.after(async () => {
    for (const p of [win, other, phone]) await p.context().close();
  });
  const phoneId = await myIdOf(phone);
  const phoneName = await phone.evaluate(() => window.KXApp.S.myName);
  await waitPeer(win, phoneId);
  await waitPeer(other, phoneId);
  // Trusted in one window: the other hears it without any device joining or leaving.
  await win.evaluate((id) => window.KXApp.setTrusted(id, true), phoneId);
  await other.waitForFunction((id) => window.KXApp.S.hostTrusted.includes(id), phoneId);
  // The phone goes away; the other window's Settings still names it.
  await phone.context().close();
  await other.waitForFunction((id) => !window.KXApp.S.peers.some((p) => p.id === id), phoneId);
  await other.click('#btnMore');
  await other.locator('#moreSheet .menu-item', { hasText: 'Settings' }).click();
  // (Devices trusted by the earlier tests of this host are listed too.)
  const row = other.locator('.trust-row', { hasText: phoneName });
  await row.waitFor();
  assert.equal(await other.locator('.trust-row span', { hasText: phoneId.slice(0, 8) }).count(), 0);
  // Removed there: the first window hears that too.
  await row.locator('button', { hasText: 'remove' }).click();
  await win.waitForFunction((id) => !window.KXApp.S.hostTrusted.includes(id), phoneId);
});

test('the screen stays on until the last of two transfers ends, a failed one included', async (t) => {
  const page = await openDash(chrome, host, '', { init: fakeWakeLock });
  t.after(() => page.context().close());
  // Each upload's chunks wait for their own answer: go on, or refused.
  const answers = new Map(); // transfer id -> resolve(refuse)
  const held = new Map(); // transfer id -> Promise(refuse)
  const hold = (tid) => held.get(tid) || held.set(tid, new Promise((r) => answers.set(tid, r))).get(tid);
  await page.route(/\/api\/up\/.*\?off=/, async (route) => {
    const tid = new URL(route.request().url()).pathname.split('/')[3];
    if (await hold(tid)) await route.fulfill({ status: 403, body: '{"error":"refused"}' });
    else await route.continue();
  });
  await makeFiles(page, [
    { name: 'one.bin', size: 100000 },
    { name: 'two.bin', size: 100000 },
  ]);
  const to = await hostIdOf(page);
  const one = await sendFrom(page, to, ['one.bin']);
  const two = await sendFrom(page, to, ['two.bin']);
  await waitState(page, one, 'sending');
  await waitState(page, two, 'sending');
  await page.waitForFunction(() => window.__kxTest.awake().wakeLock);
  hold(one);
  hold(two);

  answers.get(one)(false);
  await waitState(page, one, 'done');
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await page.evaluate(() => window.__locks), ['take screen'], 'still held while the other runs');
  assert.equal(await page.evaluate(() => window.__kxTest.awake().wakeLock), true);

  answers.get(two)(true);
  await waitState(page, two, 'failed');
  await page.waitForFunction(() => !window.__kxTest.awake().wanted);
  assert.deepEqual(await page.evaluate(() => window.__locks), ['take screen', 'release']);
});
