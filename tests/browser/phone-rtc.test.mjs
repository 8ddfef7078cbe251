// A slow phone receiving over a direct WebRTC channel: it opens records more slowly than
// they arrive, and the sender waits for its acknowledgements instead of piling the whole
// file into the phone's memory; the file still arrives whole, over the channel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dashHost, launchChrome, openPair, makeFiles, sendFrom, waitState, receivedOf } from './lib/dash.mjs';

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

test('a receiver that opens slowly holds a bounded backlog, and gets the file whole', async (t) => {
  const { a, b, aid, bid } = await openPair(t, chrome, host);
  await b.evaluate((id) => window.KXApp.setTrusted(id, true), aid);
  // Every piece waits 5 ms before it is opened: about 12 MiB/s for 64 KiB pieces.
  await b.evaluate(() => {
    const make = window.KXCrypto.Decoder;
    window.KXCrypto.Decoder = (...args) => {
      const dec = make(...args);
      const accept = dec._accept;
      dec._accept = async (piece) => {
        await new Promise((r) => setTimeout(r, 5));
        return accept.call(dec, piece);
      };
      return dec;
    };
  });
  const [file] = await makeFiles(a, [{ name: 'slow.bin', size: 48 * MiB + 5 }]);
  const tid = await sendFrom(a, bid, ['slow.bin']);
  await waitState(b, tid, 'done');
  assert.equal(await b.evaluate((tid) => window.KXApp.S.transfers[tid].via, tid), 'rtc');
  assert.deepEqual(await receivedOf(b, tid), [{ name: 'slow.bin', size: file.size, sha: file.sha }]);
  const most = await b.evaluate(() => window.__kxTest.rtcBacklogMax);
  t.diagnostic(`largest backlog ${most} bytes`);
  assert.ok(most > 4 * MiB, 'the phone was slower than the channel');
  assert.ok(most <= 18 * MiB, `${most} bytes waited to be opened at once`);
});
