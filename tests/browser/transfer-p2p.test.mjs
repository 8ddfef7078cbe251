// Page -> page: two dashboard pages (each its own browser context, so its own identity)
// exchange files through the host's relay and over a direct WebRTC channel. The receiver's
// bytes must be the sender's; a broken WebRTC channel continues through the relay from
// where it broke; tampered data is rejected on both ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  ENGINES,
  dashHost,
  launchChrome,
  openDash,
  myIdOf,
  waitPeer,
  makeFiles,
  sendFrom,
  waitState,
  receivedOf,
} from './lib/dash.mjs';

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

// A sender and a receiver page; the receiver trusts the sender, so offers start at once.
async function pair(t, query = '', { trust = true } = {}) {
  const a = await openDash(chrome, host, query);
  const b = await openDash(chrome, host, query);
  t.after(async () => {
    await a.context().close();
    await b.context().close();
  });
  const aid = await myIdOf(a);
  const bid = await myIdOf(b);
  await waitPeer(a, bid);
  await waitPeer(b, aid);
  if (trust) await b.evaluate((id) => window.KXApp.setTrusted(id, true), aid);
  return { a, b, aid, bid };
}

async function sendAndCheck(a, b, bid, specs) {
  const files = await makeFiles(a, specs);
  const tid = await sendFrom(
    a,
    bid,
    files.map((f) => f.name),
  );
  await waitState(b, tid, 'done');
  await waitState(a, tid, 'done');
  const got = await receivedOf(b, tid);
  assert.deepEqual(
    got,
    files.map((f) => ({ name: f.rel, size: f.size, sha: f.sha })),
  );
  return tid;
}

const viaOf = (page, tid) => page.evaluate((tid) => window.KXApp.S.transfers[tid].via, tid);

test('files go through the relay with every engine', async (t) => {
  for (const { query } of ENGINES) {
    const { a, b, bid } = await pair(t, query);
    await b.evaluate(() => {
      window.__kxTest.forceRelay = true;
    });
    const tid = await sendAndCheck(a, b, bid, [
      { name: 'relay-big.bin', size: 8 * MiB + 65536 + 9 }, // two segments
      { name: 'relay-empty.bin', size: 0 },
    ]);
    assert.equal(await viaOf(b, tid), 'relay', query);
    assert.equal(await viaOf(a, tid), 'relay', query);
  }
  assert.deepEqual(chrome.errors, []);
});

test('an offer accepted from the queue goes over WebRTC', async (t) => {
  const { a, b, bid } = await pair(t, '', { trust: false });
  const files = await makeFiles(a, [
    { name: 'direct.bin', size: 6 * MiB + 1 },
    { name: 'none.bin', size: 0 },
  ]);
  const tid = await sendFrom(
    a,
    bid,
    files.map((f) => f.name),
  );
  await b.waitForFunction((tid) => window.KXApp.S.offerQueue.some((o) => o.id === tid), tid);
  await b.evaluate(
    (tid) =>
      window.KXApp.acceptOffer(
        window.KXApp.S.offerQueue.find((o) => o.id === tid),
        true,
      ),
    tid,
  );
  await waitState(b, tid, 'done');
  await waitState(a, tid, 'done');
  assert.equal(await viaOf(b, tid), 'rtc');
  assert.equal(await viaOf(a, tid), 'rtc');
  const got = await receivedOf(b, tid);
  assert.deepEqual(
    got,
    files.map((f) => ({ name: f.rel, size: f.size, sha: f.sha })),
  );
  const stats = await b.evaluate((aid) => JSON.parse(localStorage.getItem('kx-routes'))[aid], await myIdOf(a));
  assert.ok(stats.rtc > 0, `a speed was recorded for the direct route: ${JSON.stringify(stats)}`);
});

test('a WebRTC transfer broken halfway completes through the relay without the first half again', async (t) => {
  const { a, b, bid } = await pair(t);
  const size = 24 * MiB + 77;
  const breakAt = 12 * MiB;
  await a.evaluate((n) => {
    window.__kxTest.breakRtcAt = n;
  }, breakAt);
  const tid = await sendAndCheck(a, b, bid, [{ name: 'broken.bin', size }]);
  assert.equal(await viaOf(b, tid), 'relay');
  const pulls = (await a.evaluate(() => window.__kxTest.log)).filter((l) => l.startsWith(`relay pull ${tid} `));
  assert.ok(pulls.length >= 1, 'the receiver pulled the rest through the relay');
  const first = Number(pulls[0].split(' ').pop());
  assert.ok(first >= breakAt / 2 && first <= breakAt, `the relay started at ${first}, the break came at ${breakAt}`);
});

test('a tampered record ends the receiver failed and tells the sender why', async (t) => {
  for (const path of ['relay', 'rtc']) {
    const { a, b, bid } = await pair(t);
    await b.evaluate((p) => {
      window.__kxTest.forceRelay = p === 'relay';
    }, path);
    await a.evaluate(() => {
      window.__kxTest.tamper = 1;
    });
    await makeFiles(a, [{ name: 'bad.bin', size: 300000 }]);
    const tid = await sendFrom(a, bid, ['bad.bin']);
    const rx = await waitState(b, tid, 'failed');
    assert.equal(rx.error, 'rejected: the data did not pass the encryption check (wrong key or tampered)', path);
    const tx = await waitState(a, tid, 'failed');
    assert.equal(tx.error, 'the receiver rejected the data (encryption check failed)', path);
    assert.equal(await b.evaluate((tid) => window.__kxTest.rejected.filter((r) => r.tid === tid).length, tid), 1);
    assert.deepEqual(await receivedOf(b, tid), [], 'nothing was saved');
  }
});
