// The dashboard's transfer engine in headless Chromium over loopback: one large file
// page -> this PC, this PC -> page, and page -> page through the relay and over WebRTC,
// with each crypto engine. Reference for the upload: the same bytes, unsealed, PUT by a
// page with 4 parallel 8 MiB requests to nginx (the page served from nginx's own origin).
//   node bench/browser-transfer.mjs [--size-mib 256] [--write-readme]
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import {
  dashHost,
  launchChrome,
  openDash,
  hostIdOf,
  myIdOf,
  waitPeer,
  waitState,
  TEST_HOST_KEY,
} from '../tests/browser/lib/dash.mjs';
import { api } from '../tests/integration/lib/http.mjs';
import { spawnSync } from 'node:child_process';
import { startNginx, NGINX } from './lib/nginx.mjs';
import { replaceSection } from './lib/readme.mjs';

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const SIZE = Number(opt('--size-mib', 256)) * 1048576;
const WRITE = args.includes('--write-readme');
// "nginx -v" answers on standard error: "nginx version: nginx/1.22.1".
const nginxVersion = () =>
  (spawnSync(NGINX, ['-v'], { encoding: 'utf8' }).stderr || '').replace(/^nginx version: /, '').trim() || 'nginx';
const MB = (bytes, ms) => bytes / 1e6 / (ms / 1000);
const ENGINES = [
  { name: 'WebCrypto', query: '' },
  { name: 'WebAssembly', query: 'wasmcrypto=1' },
  { name: 'noble (script)', query: 'jscrypto=1' },
];

// A file of SIZE random bytes inside the page, as window.__kxFiles.big. It is made of 8 MiB
// Blobs: Chromium refuses to keep one single Blob of hundreds of MiB.
function makeBig(page) {
  return page.evaluate((size) => {
    const parts = [];
    for (let at = 0; at < size; at += 8388608) {
      const part = new Uint8Array(Math.min(8388608, size - at));
      for (let i = 0; i < part.length; i += 65536) crypto.getRandomValues(part.subarray(i, i + 65536));
      parts.push(new Blob([part]));
    }
    window.__kxFiles = { big: { file: new File(parts, 'big.bin'), rel: 'big.bin' } };
  }, SIZE);
}

// Starts the send in the page and resolves with the ms until `done` on `endPage`.
async function timedSend(from, endPage, to) {
  const t0 = await from.evaluate(() => Date.now()); // one clock for every page of this machine
  const tid = await from.evaluate((to) => {
    const S = window.KXApp.S;
    const dev = S.peers.find((p) => p.id === to) || { ...S.host, isHost: true };
    return window.KXApp.sendFiles(dev, [window.__kxFiles.big]).id;
  }, to);
  await waitState(endPage, tid, 'done', 600000);
  const t1 = await endPage.evaluate((tid) => window.KXApp.S.transfers[tid].tEnd, tid);
  return { tid, ms: t1 - t0 };
}

async function pageToPc(chrome, host, e) {
  const page = await openDash(chrome, host, e.query);
  await makeBig(page);
  const { ms } = await timedSend(page, page, await hostIdOf(page));
  await chrome.closePage(page);
  return ms;
}

async function pcToPage(chrome, host, e, localFile) {
  const page = await openDash(chrome, host, e.query);
  const win = await api(host.port, '/api/join', {
    method: 'POST',
    body: { hostKey: TEST_HOST_KEY, name: 'Bench window' },
  });
  const res = await api(host.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': win.json.token },
    body: { to: await myIdOf(page), paths: [localFile] },
  });
  if (res.status !== 200) throw new Error('outbox: ' + res.text);
  const tid = res.json.tid;
  await page.waitForFunction((tid) => window.KXApp.S.offerQueue.some((o) => o.id === tid), tid);
  const t0 = await page.evaluate(() => Date.now());
  await page.evaluate(
    (tid) =>
      window.KXApp.acceptOffer(
        window.KXApp.S.offerQueue.find((o) => o.id === tid),
        true,
      ),
    tid,
  );
  await waitState(page, tid, 'done', 600000);
  const ms = (await page.evaluate((tid) => window.KXApp.S.transfers[tid].tEnd, tid)) - t0;
  await chrome.closePage(page);
  return ms;
}

async function pageToPage(chrome, host, e, route) {
  const a = await openDash(chrome, host, e.query);
  const b = await openDash(chrome, host, e.query);
  const aid = await myIdOf(a);
  const bid = await myIdOf(b);
  await waitPeer(a, bid);
  await b.evaluate(
    ({ aid, relay }) => {
      window.KXApp.setTrusted(aid, true);
      window.__kxTest.forceRelay = relay;
      localStorage.removeItem('kx-routes');
    },
    { aid, relay: route === 'relay' },
  );
  await makeBig(a);
  const { tid, ms } = await timedSend(a, b, bid);
  const via = await b.evaluate((tid) => window.KXApp.S.transfers[tid].via, tid);
  await chrome.closePage(a);
  await chrome.closePage(b);
  if (via !== route) throw new Error(`wanted ${route}, the transfer went ${via}`);
  return ms;
}

// The reference: a page on nginx's origin PUTs the same number of unsealed bytes, 8 MiB per
// request, 4 requests at a time.
async function nginxReference(chrome, work) {
  const pageDir = path.join(work, 'ref-page');
  await fsp.mkdir(pageDir, { recursive: true });
  await fsp.writeFile(path.join(pageDir, 'ref.html'), '<!doctype html><title>ref</title>');
  const ref = await startNginx(work, { serveDir: pageDir });
  try {
    const page = await chrome.newPage();
    await page.goto(ref.url('/files/ref.html'));
    await makeBig(page);
    const ms = await page.evaluate(async () => {
      const file = window.__kxFiles.big.file;
      const CHUNK = 8388608;
      const list = [];
      for (let a = 0; a < file.size; a += CHUNK) list.push(a);
      const t0 = performance.now();
      const worker = async () => {
        while (list.length) {
          const a = list.shift();
          const res = await fetch('/up/big.' + a, {
            method: 'PUT',
            body: file.slice(a, a + CHUNK),
            headers: { 'Content-Type': 'application/octet-stream' },
          });
          if (!res.ok) throw new Error('PUT ' + res.status);
        }
      };
      await Promise.all([worker(), worker(), worker(), worker()]);
      return performance.now() - t0;
    });
    await chrome.closePage(page);
    return ms;
  } finally {
    await ref.stop();
  }
}

// What bounds the figures, from separate measurements in the same Chromium on this machine
// (2 cores, quiet): see the text; kept here so a rewritten section keeps the explanation.
const LIMITS = [
  "What limits them. The reference page never touches its bytes: the browser process streams the File slices to the socket. A sealing page has to bring every byte into the page and back out: reading a File slice into an ArrayBuffer runs at about 200 MB/s, and building the request body as a Blob from the sealed records at about 100 MB/s (the page copies the bytes to the browser process; the number of parts makes no difference). Request bodies given as typed arrays instead of Blobs measured about 5 MB/s, and streamed request bodies need HTTP/2, so the Blob stays. Sealing itself (WebCrypto about 90 MB/s per 8 MiB slice including the read) adds to that on the same page thread, which is why four parallel requests do not multiply the upload rate on two cores. Receiving pays the same Blob cost once per 16 MiB (the sink) plus opening every record. WebRTC is bounded by the data channel: two peer connections in one page, no crypto at all, moved 9-11 MB/s with 64 KiB and 256 KiB messages in this Chromium, so the engine's 7-9 MB/s is close to the channel. The relay moves each 8 MiB segment through the host while the next is sealed; its rate is the slower of the two pages' work per segment.",
];

async function main() {
  const work = await fsp.mkdtemp(path.join(os.tmpdir(), 'kx-bench-bt-'));
  const host = await dashHost({ acceptAll: true });
  const chrome = await launchChrome([], { persistent: true });
  const rows = [];
  try {
    const localFile = path.join(work, 'host-file.bin');
    const fh = await fsp.open(localFile, 'w');
    for (let at = 0; at < SIZE; at += 8388608) await fh.write(crypto.randomBytes(Math.min(8388608, SIZE - at)));
    await fh.close();
    const load0 = os.loadavg()[0].toFixed(1);
    const refMs = await nginxReference(chrome, work);
    console.log(`nginx reference upload: ${MB(SIZE, refMs).toFixed(1)} MB/s`);
    const version = chrome.version();
    for (const e of ENGINES) {
      const row = { engine: e.name };
      row.up = MB(SIZE, await pageToPc(chrome, host, e));
      row.down = MB(SIZE, await pcToPage(chrome, host, e, localFile));
      row.relay = MB(SIZE, await pageToPage(chrome, host, e, 'relay'));
      row.rtc = MB(SIZE, await pageToPage(chrome, host, e, 'rtc'));
      console.log(
        e.name,
        Object.entries(row)
          .slice(1)
          .map(([k, v]) => `${k} ${v.toFixed(1)}`)
          .join(', '),
        'MB/s',
      );
      rows.push(row);
      await fsp.rm(host.dir, { recursive: true, force: true });
      await fsp.mkdir(host.dir, { recursive: true });
    }
    const load1 = os.loadavg()[0].toFixed(1);
    const ref = MB(SIZE, refMs);
    const web = rows[0];
    const wasm = rows[1];
    const lines = [
      '## Browser transfers',
      '',
      `Command: \`bash bench/browser-transfer.sh --write-readme\` (\`BUILD=<build folder>\`, default \`build\`; \`--size-mib\` to change the size). Headless Chromium ${version}, one ${SIZE / 1048576} MiB file of random bytes per run, each page on its own loopback address in one on-disk profile, MB/s of plain data from the send (or, for this PC -> page, the accept) to the state "done" of the receiving page (of the sending page for uploads to this PC, which ends when the host confirms every file). Reference in the same run: a page served by ${nginxVersion()} PUTting the same unsealed bytes, 8 MiB per request, 4 requests at a time. Load average before/after: ${load0} / ${load1} (shared machine).`,
      '',
      `nginx reference upload: ${ref.toFixed(1)} MB/s.`,
      '',
      '| Engine | page -> this PC | this PC -> page | page -> page, relay | page -> page, WebRTC | upload / nginx |',
      '|---|---|---|---|---|---|',
      ...rows.map(
        (r) =>
          `| ${r.engine} | ${r.up.toFixed(1)} | ${r.down.toFixed(1)} | ${r.relay.toFixed(1)} | ${r.rtc.toFixed(1)} | ${(r.up / ref).toFixed(2)} |`,
      ),
      '',
      `Goals: page -> this PC with WebCrypto at least 0.5 x nginx: ${(web.up / ref).toFixed(2)} (${web.up / ref >= 0.5 ? 'met' : 'missed'}); WebAssembly at least 0.5 x WebCrypto on the same path: ${(wasm.up / web.up).toFixed(2)} (${wasm.up / web.up >= 0.5 ? 'met' : 'missed'}).`,
      '',
      ...LIMITS,
      '',
    ];
    console.log(lines.join('\n'));
    if (WRITE) replaceSection(path.join(import.meta.dirname, 'README.md'), 'Browser transfers', lines);
  } finally {
    await chrome.close();
    await host.dispose();
    await fsp.rm(work, { recursive: true, force: true });
  }
}

await main();
