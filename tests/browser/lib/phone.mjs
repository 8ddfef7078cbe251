// What the locked-phone tests need around the real host: a phone-sized touch page, a TCP
// relay between the page and the host that counts every byte each way and notes each
// request line (what the host was really sent, and what it sent back), large files made on
// disk as a stream of a varying pattern (never held whole in memory), and the browser's
// own page lifecycle and network switches (a locked phone is a frozen page on no network).
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import { pipeline } from 'node:stream/promises';
import { Readable, Transform, Writable } from 'node:stream';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './harness.mjs';
import { TEST_HOST_KEY } from './dash.mjs';
import { api } from '../../integration/lib/http.mjs';

export const MiB = 1048576;
export const RECORD = 65536; // plain bytes per sealed record
export const SEALED_RECORD = 65552;

// The sealed size of `size` plain bytes: one record per 64 KiB, at least one.
export const sealedSize = (size) => Math.max(1, Math.ceil(size / RECORD)) * (SEALED_RECORD - RECORD) + size;

// A headless Chromium whose pages look like a phone's (small screen, touch, mobile), each
// in a context of its own; usable with openDash. The proxy port stands in for the host's.
export async function launchPhone() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  return {
    address: () => '127.0.0.1',
    newPage: async () =>
      (
        await browser.newContext({
          viewport: { width: 390, height: 844 },
          deviceScaleFactor: 3,
          isMobile: true,
          hasTouch: true,
          acceptDownloads: true,
        })
      ).newPage(),
    close: () => browser.close(),
  };
}

// Relays TCP from a port of its own to `port`, counting bytes. Request lines (method, path
// and any Range header) are picked out of what the page sends, and each request's answer
// status (`status`, null until its answer starts) out of what the host sends back; bodies
// here are sealed data, in which such a line does not turn up by chance. cut(true) drops every
// connection and refuses new ones (the Wi-Fi is gone) until cut(false). Each connection
// moves at most `perSecond` bytes a second each way, as over Wi-Fi, so that a cut finds
// requests in the middle of their bodies. `counts.up` is what was handed on to the host
// (written out of the relay), not what the page sent: a cut throws away what the relay
// still held on its way, and that was never sent to the host.
export async function countingProxy(port, { perSecond = 24 * MiB } = {}) {
  const counts = { up: 0, down: 0 };
  const requests = [];
  const sockets = new Set();
  let down = false;
  const HEAD = /(GET|PUT|POST|HEAD|DELETE) (\/[^ \r\n]*) HTTP\/1\.1\r\n((?:[^\r\n]+\r\n)*?)\r\n/g;
  const STATUS = /HTTP\/1\.1 (\d{3}) [^\r\n]*\r\n/g;
  const server = net.createServer((client) => {
    if (down) return client.destroy();
    const upstream = net.connect(port, '127.0.0.1');
    sockets.add(client).add(upstream);
    let tail = '';
    const unanswered = []; // this connection's requests in order, until their answers start
    client.on('data', (buf) => {
      const text = tail + buf.toString('latin1');
      HEAD.lastIndex = 0;
      let m;
      let end = 0;
      while ((m = HEAD.exec(text))) {
        const range = /^range: *bytes=(\d+)-/im.exec(m[3]);
        const request = { method: m[1], path: m[2], range: range ? Number(range[1]) : null, status: null };
        requests.push(request);
        unanswered.push(request);
        end = HEAD.lastIndex;
      }
      tail = text.slice(Math.max(end, text.length - 4096));
    });
    let answerTail = '';
    upstream.on('data', (buf) => {
      counts.down += buf.length;
      const text = answerTail + buf.toString('latin1');
      STATUS.lastIndex = 0;
      let m;
      let end = 0;
      while ((m = STATUS.exec(text))) {
        if (Number(m[1]) >= 200 && unanswered.length) unanswered.shift().status = Number(m[1]);
        end = STATUS.lastIndex;
      }
      answerTail = text.slice(Math.max(end, text.length - 64));
    });
    client.pipe(paced(perSecond)).pipe(handedOn(upstream, (n) => (counts.up += n)));
    upstream.pipe(paced(perSecond)).pipe(client);
    const drop = () => {
      client.destroy();
      upstream.destroy();
      sockets.delete(client);
      sockets.delete(upstream);
    };
    client.on('error', drop).on('close', drop);
    upstream.on('error', drop).on('close', drop);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    counts,
    requests,
    cut: (on) => {
      down = on;
      if (on) for (const s of sockets) s.destroy();
    },
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(resolve);
      }),
  };
}

// Writes into `socket` one piece at a time and counts a piece once the socket has passed
// it to the system (which delivers it even when the relay drops the connection next).
// The socket's own error handler drops the connection; this stream only stops.
function handedOn(socket, count) {
  const out = new Writable({
    write(buf, _enc, done) {
      socket.write(buf, (err) => {
        if (!err) count(buf.length);
        done(err);
      });
    },
    final(done) {
      socket.end(done);
    },
  });
  return out.on('error', () => {});
}

// A stream that passes bytes on no faster than `perSecond`.
function paced(perSecond) {
  const start = Date.now();
  let passed = 0;
  return new Transform({
    transform(buf, _enc, done) {
      passed += buf.length;
      const due = start + (passed / perSecond) * 1000;
      setTimeout(() => done(null, buf), Math.max(0, due - Date.now()));
    },
  });
}

// Writes `size` bytes to `file`: one random MiB repeated, each copy stamped with its own
// index, so a misplaced or repeated MiB changes the hash. Resolves to the SHA-256 (hex).
export async function writePatternFile(file, size) {
  const block = crypto.randomBytes(MiB);
  const hash = crypto.createHash('sha256');
  async function* pieces() {
    for (let at = 0, i = 0; at < size; at += MiB, i++) {
      const piece = Buffer.from(block.subarray(0, Math.min(MiB, size - at)));
      piece.writeUInt32BE(i, 0);
      hash.update(piece);
      yield piece;
    }
  }
  await pipeline(Readable.from(pieces()), fs.createWriteStream(file));
  return hash.digest('hex');
}

// SHA-256 of a file read as a stream.
export async function sha256Stream(file) {
  const hash = crypto.createHash('sha256');
  await pipeline(fs.createReadStream(file), hash);
  return hash.digest('hex');
}

// A locked phone: the page frozen (no script runs) and its network gone, both for the
// browser (offline) and on the wire (the proxy's connections cut, as the requests already
// under way would be). unlock() makes the page active again and, `onlineAfterMs` later,
// brings the network back.
export async function lockPhone(page, proxy) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Page.setWebLifecycleState', { state: 'frozen' });
  await page.context().setOffline(true);
  proxy.cut(true);
  return {
    unlock: async (onlineAfterMs = 2000) => {
      await cdp.send('Page.setWebLifecycleState', { state: 'active' });
      await new Promise((r) => setTimeout(r, onlineAfterMs));
      proxy.cut(false);
      await page.context().setOffline(false);
      await cdp.detach();
    },
  };
}

// The host window offers files of this PC (`paths`) to the page's device, and the page
// accepts; resolves to the transfer id.
export async function offerFromHost(host, page, paths) {
  const win = await api(host.port, '/api/join', { method: 'POST', body: { hostKey: TEST_HOST_KEY, name: 'Window' } });
  if (win.status !== 200) throw new Error('window join: ' + win.text);
  const to = await page.evaluate(() => window.KXApp.S.myId);
  const offer = await api(host.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': win.json.token },
    body: { to, paths },
  });
  if (offer.status !== 200) throw new Error('outbox: ' + offer.text);
  const tid = offer.json.tid;
  await page.waitForFunction((tid) => window.KXApp.S.offerQueue.some((o) => o.id === tid), tid);
  await page.evaluate((tid) => {
    window.KXApp.acceptOffer(
      window.KXApp.S.offerQueue.find((o) => o.id === tid),
      true,
    );
  }, tid);
  return tid;
}
