// The dashboard's transfers in headless Chromium as a phone has them: one large file picked
// in a page, page -> this PC, this PC -> page (ending in the saved file), page -> page
// through the relay and over WebRTC; each with the page at a LAN address (not a secure
// context: the WebAssembly engine) and at loopback (WebCrypto). Every figure has its plain
// reference measured in the same run and the same browser:
//   upload    the same File PUT unsealed to nginx in 8 MiB slices, 4 requests at a time
//   download  the same bytes fetched from nginx by 8 MiB ranges (4 in flight) with
//             response.blob(), joined and saved as a download
//   WebRTC    two pages moving the same File unsealed over a data channel
// Chromium is driven by a DevTools client that enables no network tracking (lib/cdp.mjs).
// Each page also reports its long tasks (over 50 ms); the page's peak memory is read from /proc.
// Runs inside its own network namespace, made by browser-transfer.sh.
//   node bench/browser-transfer.mjs [--size-mib 256] [--runs 3] [--only up,down,relay,rtc]
//        [--origins lan,loopback] [--memory-mib 1024] [--before-dist <built www/dist>] [--query streamworkers=1]
//        [--write-readme]
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { dashHost, startHost, TEST_HOST_KEY } from '../tests/browser/lib/dash.mjs';
import { api } from '../tests/integration/lib/http.mjs';
import { launchRaw } from './lib/cdp.mjs';
import { startNginx, nginxVersion } from './lib/nginx.mjs';
import { replaceSection } from './lib/readme.mjs';

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const SIZE = Number(opt('--size-mib', 256)) * 1048576;
const RUNS = Number(opt('--runs', 3));
const ONLY = opt('--only', 'up,down,relay,rtc').split(',');
const WRITE = args.includes('--write-readme');
const ORIGINS = [
  { key: 'lan', name: 'LAN address', a: '10.213.0.1', b: '10.213.0.2' },
  { key: 'loopback', name: 'loopback', a: '127.0.0.1', b: '127.0.0.2' },
].filter((o) => opt('--origins', 'lan,loopback').split(',').includes(o.key));
const MEMORY_SIZE = Number(opt('--memory-mib', 0)) * 1048576;
// Another built dashboard (an earlier engine) measured in the same runs, each of its flows
// right before the same flow of this one.
const BEFORE_DIST = opt('--before-dist', '');
// A query for the dashboard's pages (e.g. streamworkers=1), not for those of --before-dist.
const QUERY = opt('--query', '');
const MB = (ms, size) => size / 1e6 / (ms / 1000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Long tasks of the page's main thread, kept from the start (the bench reads the ones that
// began after it marked the start of a transfer).
const PAGE_INIT = `window.__benchLong = [];
try {
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__benchLong.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
} catch (e) {}`;

// The longest task (ms) and the count over 100 ms since `since` (performance.now()).
const longTasks = (page, since) =>
  page.evaluate((since) => {
    const list = window.__benchLong.filter(([at]) => at >= since).map(([, d]) => d);
    return { max: Math.max(0, ...list), over100: list.filter((d) => d > 100).length };
  }, since);

const perfNow = (page) => page.evaluate(() => performance.now());

// Samples the largest renderer's memory every 200 ms until stopped; stop() gives the peak
// and what it was at the start, in bytes.
function memoryWatch(chrome) {
  const start = chrome.memory().renderer;
  let peak = start;
  const take = () => (peak = Math.max(peak, chrome.memory().renderer));
  const timer = setInterval(take, 200);
  return () => {
    clearInterval(timer);
    take();
    return { peak, start };
  };
}

async function measure(chrome, pages, run, size = SIZE) {
  const marks = await Promise.all(pages.map(perfNow));
  const stop = memoryWatch(chrome);
  const ms = await run();
  const mem = stop();
  const longs = await Promise.all(pages.map((p, i) => longTasks(p, marks[i])));
  return {
    mbps: MB(ms, size),
    longMax: Math.max(...longs.map((l) => l.max)),
    over100: longs.reduce((n, l) => n + l.over100, 0),
    memMiB: mem.peak / 1048576,
    growMiB: (mem.peak - mem.start) / 1048576,
  };
}

async function waitDownload(chrome, before, timeoutMs = 600000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const list = chrome.downloads();
    if (list.length > before) {
      const d = list[before];
      if (d.state !== 'completed') throw new Error('download ' + d.state);
      return d.at;
    }
    if (Date.now() > until) throw new Error('no download');
    await sleep(20);
  }
}

async function openDash(chrome, host, address) {
  const page = await chrome.newPage(`http://${address}:${host.port}/${host.query || ''}`, { init: PAGE_INIT });
  await page.waitFor(
    () => {
      const S = window.KXApp && window.KXApp.S;
      return !!(S && S.ws && S.ws.readyState === 1 && S.host && S.myId && S.token);
    },
    undefined,
    20000,
  );
  return page;
}

const engineOf = (page) => page.evaluate(() => (window.KXCrypto ? window.KXCrypto.mode : '?'));

async function waitDone(page, tid) {
  const got = await page.waitFor(
    (tid) => {
      const tr = window.KXApp.S.transfers[tid];
      return tr && tr.finished ? { state: tr.state, error: tr.error || '', tEnd: tr.tEnd } : null;
    },
    tid,
    600000,
    50,
  );
  if (got.state !== 'done') throw new Error(`transfer ${tid} ended ${got.state}: ${got.error}`);
  return got.tEnd;
}

// Starts sending window.__benchFile from `from` to device `to`; resolves to {tid, t0}.
function startSend(from, to) {
  return from.evaluate((to) => {
    const S = window.KXApp.S;
    const dev = S.peers.find((p) => p.id === to) || { ...S.host, isHost: true };
    const t0 = Date.now();
    const tr = window.KXApp.sendFiles(dev, [{ file: window.__benchFile, rel: 'big.bin' }]);
    return { tid: tr.id, t0 };
  }, to);
}

const flows = {
  async up(ctx, o) {
    const page = await openDash(ctx.chrome, ctx.host, o.a);
    const engine = await engineOf(page);
    await page.pickFile(ctx.file, '__benchFile');
    const hostId = await page.evaluate(() => window.KXApp.S.host.id);
    const r = await measure(
      ctx.chrome,
      [page],
      async () => {
        const { tid, t0 } = await startSend(page, hostId);
        return (await waitDone(page, tid)) - t0;
      },
      ctx.size,
    );
    await page.close();
    await ctx.cleanHost();
    return { ...r, engine };
  },

  async down(ctx, o) {
    const page = await openDash(ctx.chrome, ctx.host, o.a);
    const engine = await engineOf(page);
    const me = await page.evaluate(() => window.KXApp.S.myId);
    const win = await api(ctx.host.port, '/api/join', {
      method: 'POST',
      body: { hostKey: TEST_HOST_KEY, name: 'Bench window' },
    });
    const res = await api(ctx.host.port, '/api/outbox', {
      method: 'POST',
      headers: { 'X-KX-Token': win.json.token },
      body: { to: me, paths: [ctx.file] },
    });
    if (res.status !== 200) throw new Error('outbox: ' + res.text);
    const tid = res.json.tid;
    await page.waitFor((tid) => window.KXApp.S.offerQueue.some((x) => x.id === tid), tid);
    const before = ctx.chrome.downloads().length;
    const r = await measure(
      ctx.chrome,
      [page],
      async () => {
        const t0 = Date.now();
        await page.evaluate((tid) => {
          window.KXApp.acceptOffer(
            window.KXApp.S.offerQueue.find((x) => x.id === tid),
            true,
          );
        }, tid);
        await waitDone(page, tid);
        return (await waitDownload(ctx.chrome, before)) - t0;
      },
      ctx.size,
    );
    await page.close();
    await ctx.cleanDownloads();
    return { ...r, engine };
  },

  relay: (ctx, o) => pageToPage(ctx, o, 'relay'),
  rtc: (ctx, o) => pageToPage(ctx, o, 'rtc'),
};

async function pageToPage(ctx, o, route) {
  const a = await openDash(ctx.chrome, ctx.host, o.a);
  const b = await openDash(ctx.chrome, ctx.host, o.b);
  const engine = await engineOf(a);
  const aid = await a.evaluate(() => window.KXApp.S.myId);
  const bid = await b.evaluate(() => window.KXApp.S.myId);
  await a.waitFor((id) => window.KXApp.S.peers.some((p) => p.id === id), bid, 20000);
  await b.waitFor((id) => window.KXApp.S.peers.some((p) => p.id === id), aid, 20000);
  await b.evaluate(
    ({ aid, relay }) => {
      window.KXApp.setTrusted(aid, true);
      window.__kxTest.forceRelay = relay;
      localStorage.removeItem('kx-routes');
    },
    { aid, relay: route === 'relay' },
  );
  await a.pickFile(ctx.file, '__benchFile');
  let tid;
  const r = await measure(ctx.chrome, [a, b], async () => {
    const sent = await startSend(a, bid);
    tid = sent.tid;
    await b.waitFor((tid) => !!window.KXApp.S.transfers[tid], tid, 30000, 20);
    return (await waitDone(b, tid)) - sent.t0;
  });
  const via = await b.evaluate((tid) => window.KXApp.S.transfers[tid].via, tid);
  await a.close();
  await b.close();
  await ctx.cleanDownloads();
  if (via !== route) throw new Error(`wanted ${route}, the transfer went ${via}`);
  return { ...r, engine };
}

// The plain references, each on a page served by nginx at the origin's address.
const refs = {
  async up(ctx, o) {
    const page = await ctx.chrome.newPage(ctx.nginx.url('/files/ref.html', o.a), { init: PAGE_INIT });
    await page.pickFile(ctx.file, '__benchFile');
    const r = await measure(ctx.chrome, [page], () =>
      page.evaluate(async () => {
        const file = window.__benchFile;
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
      }),
    );
    await page.close();
    await fsp.rm(ctx.nginx.upDir, { recursive: true, force: true });
    await fsp.mkdir(ctx.nginx.upDir, { recursive: true });
    return r;
  },

  async down(ctx, o) {
    const page = await ctx.chrome.newPage(ctx.nginx.url('/files/ref.html', o.a), { init: PAGE_INIT });
    const before = ctx.chrome.downloads().length;
    const r = await measure(ctx.chrome, [page], async () => {
      const t0 = Date.now();
      await page.evaluate(async (size) => {
        const CHUNK = 8388608;
        const parts = [];
        let next = 0;
        const worker = async () => {
          while (next < size) {
            const a = next;
            next += CHUNK;
            const res = await fetch('/files/big.bin', {
              headers: { Range: `bytes=${a}-${Math.min(size, a + CHUNK) - 1}` },
              cache: 'no-store',
            });
            if (res.status !== 206) throw new Error('GET ' + res.status);
            parts[a / CHUNK] = await res.blob();
          }
        };
        await Promise.all([worker(), worker(), worker(), worker()]);
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob(parts));
        link.download = 'big.bin';
        document.body.append(link);
        link.click();
        link.remove();
      }, SIZE);
      return (await waitDownload(ctx.chrome, before)) - t0;
    });
    await page.close();
    await ctx.cleanDownloads();
    return r;
  },

  // Two pages, one data channel, no crypto: the sender reads the File 4 MiB at a time and
  // sends 256 KiB messages (or the channel's maximum), pausing above 8 MiB buffered until
  // 1 MiB is left, as the dashboard does.
  async rtc(ctx, o) {
    const a = await ctx.chrome.newPage(ctx.nginx.url('/files/ref.html', o.a), { init: PAGE_INIT });
    const b = await ctx.chrome.newPage(ctx.nginx.url('/files/ref.html', o.b), { init: PAGE_INIT });
    await a.pickFile(ctx.file, '__benchFile');
    const gathered = (pc) =>
      new Promise((resolve) => {
        if (pc.iceGatheringState === 'complete') return resolve();
        pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && resolve());
      });
    const offer = await a.evaluate(`async () => {
      const pc = (window.__pc = new RTCPeerConnection());
      window.__dc = pc.createDataChannel('kx', { ordered: true });
      window.__dc.binaryType = 'arraybuffer';
      await pc.setLocalDescription(await pc.createOffer());
      await (${gathered})(pc);
      return pc.localDescription.toJSON();
    }`);
    if (process.env.KX_BENCH_DEBUG) console.log(offer.sdp);
    const answer = await b.evaluate(
      `async (offer) => {
      const pc = (window.__pc = new RTCPeerConnection());
      window.__got = 0;
      pc.ondatachannel = (ev) => {
        ev.channel.binaryType = 'arraybuffer';
        ev.channel.onmessage = (m) => {
          window.__got += m.data.byteLength;
          if (window.__got >= ${SIZE}) window.__tEnd = Date.now();
        };
      };
      await pc.setRemoteDescription(offer);
      await pc.setLocalDescription(await pc.createAnswer());
      await (${gathered})(pc);
      return pc.localDescription.toJSON();
    }`,
      offer,
    );
    await a.evaluate(async (answer) => {
      await window.__pc.setRemoteDescription(answer);
      const dc = window.__dc;
      if (dc.readyState !== 'open')
        await new Promise((r, j) => ((dc.onopen = r), setTimeout(() => j(new Error('no channel')), 9000)));
    }, answer);
    const r = await measure(ctx.chrome, [a, b], async () => {
      const t0 = await a.evaluate(async () => {
        const t0 = Date.now();
        const dc = window.__dc;
        const file = window.__benchFile;
        const msg = Math.max(16384, Math.min(262144, (window.__pc.sctp && window.__pc.sctp.maxMessageSize) || 65536));
        dc.bufferedAmountLowThreshold = 1 << 20;
        let next = file.slice(0, 4 << 20).arrayBuffer();
        for (let at = 0; at < file.size; at += 4 << 20) {
          const buf = new Uint8Array(await next);
          if (at + (4 << 20) < file.size) next = file.slice(at + (4 << 20), at + (8 << 20)).arrayBuffer();
          for (let i = 0; i < buf.length; i += msg) {
            if (dc.bufferedAmount > 8 << 20) await new Promise((r) => (dc.onbufferedamountlow = r));
            dc.send(buf.subarray(i, i + msg));
          }
        }
        return t0;
      });
      const t1 = await b.waitFor(() => window.__tEnd, undefined, 600000, 50);
      return t1 - t0;
    });
    await a.evaluate(() => window.__pc.close());
    await b.evaluate(() => window.__pc.close());
    await a.close();
    await b.close();
    return r;
  },
};
refs.relay = null; // compared with the slower of the two sealed paths to this PC and back

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((p, q) => p - q);
  return s.length ? s[(s.length - 1) >> 1] + (s.length % 2 ? 0 : (s[s.length >> 1] - s[(s.length - 1) >> 1]) / 2) : NaN;
};

async function main() {
  const work = await fsp.mkdtemp(path.join(os.tmpdir(), 'kx-bench-bt-'));
  const serveDir = path.join(work, 'serve');
  const downloads = path.join(work, 'downloads');
  await fsp.mkdir(serveDir, { recursive: true });
  await fsp.mkdir(downloads, { recursive: true });
  const file = await randomFile(path.join(serveDir, 'big.bin'), SIZE);
  await fsp.writeFile(path.join(serveDir, 'ref.html'), '<!doctype html><title>ref</title><body></body>');
  const listen = ['127.0.0.1', ...new Set(ORIGINS.flatMap((o) => [o.a, o.b]))].filter(
    (a, i, all) => all.indexOf(a) === i,
  );
  const nginx = await startNginx(work, { serveDir, listen });
  const host = await dashHost({ acceptAll: true });
  host.query = QUERY ? '?' + QUERY : '';
  // Candidates carry the addresses themselves, not mDNS names: nothing answers mDNS inside
  // the bench's own network.
  const chrome = await launchRaw({ downloads, args: ['--disable-features=WebRtcHideLocalIpsWithMdns'] });
  const ctx = {
    chrome,
    host,
    nginx,
    file,
    size: SIZE,
    cleanHost: async () => {
      await fsp.rm(host.dir, { recursive: true, force: true });
      await fsp.mkdir(host.dir, { recursive: true });
    },
    cleanDownloads: async () => {
      for (const f of await fsp.readdir(downloads)) await fsp.rm(path.join(downloads, f), { force: true });
    },
  };
  const hostBefore = BEFORE_DIST
    ? await startHost({ args: ['-web', BEFORE_DIST, '-hostkey', TEST_HOST_KEY, '-accept-all'] })
    : null;
  const ctxBefore = hostBefore && {
    ...ctx,
    host: hostBefore,
    cleanHost: async () => {
      await fsp.rm(hostBefore.dir, { recursive: true, force: true });
      await fsp.mkdir(hostBefore.dir, { recursive: true });
    },
  };
  // results[origin][flow] = {dash: [runs], ref: [runs], before: [runs], engine}
  const results = {};
  const loads = [os.loadavg()[0].toFixed(2)];
  let memory = [];
  try {
    for (let run = 1; run <= RUNS; run++) {
      for (const o of ORIGINS) {
        const per = (results[o.key] ??= {});
        for (const flow of ONLY) {
          const slot = (per[flow] ??= { dash: [], ref: [], before: [], engine: '' });
          // The program's runs interleaved with the reference's, reference first.
          if (refs[flow]) {
            slot.ref.push(await refs[flow](ctx, o));
          }
          // WebRTC moves its data on the page in both engines: measured once.
          if (ctxBefore && flow !== 'rtc') slot.before.push(await flows[flow](ctxBefore, o));
          const got = await flows[flow](ctx, o);
          slot.engine = got.engine;
          slot.dash.push(got);
          const ref = slot.ref.at(-1);
          console.log(
            `run ${run} ${o.name} ${flow} (${got.engine}): ${got.mbps.toFixed(1)} MB/s` +
              (ref ? `, reference ${ref.mbps.toFixed(1)} MB/s` : '') +
              (slot.before.length
                ? `, before ${slot.before.at(-1).mbps.toFixed(1)} MB/s (longest task ${slot.before.at(-1).longMax.toFixed(0)} ms, ${slot.before.at(-1).over100} over 100 ms)`
                : '') +
              `; longest task ${got.longMax.toFixed(0)} ms (${got.over100} over 100 ms); page ${got.memMiB.toFixed(0)} MiB`,
          );
        }
      }
      loads.push(os.loadavg()[0].toFixed(2));
    }
    if (MEMORY_SIZE) memory = await memoryRuns(ctx, path.join(work, 'memory.bin'));
  } finally {
    await chrome.close();
    await host.dispose();
    await hostBefore?.dispose();
    await nginx.stop();
    await fsp.rm(work, { recursive: true, force: true });
  }
  const lines = [...report(results, chrome.version(), loads), ...memory];
  console.log(lines.join('\n'));
  if (WRITE) replaceSection(path.join(import.meta.dirname, 'README.md'), 'Browser transfers', lines);
}

async function randomFile(file, size) {
  const fh = await fsp.open(file, 'w');
  for (let at = 0; at < size; at += 8388608) await fh.write(crypto.randomBytes(Math.min(8388608, size - at)));
  await fh.close();
  return file;
}

// One upload and one download of a MEMORY_SIZE file with the page at the first origin (a
// phone's), for the page's memory.
async function memoryRuns(ctx, file) {
  await randomFile(file, MEMORY_SIZE);
  const big = { ...ctx, file, size: MEMORY_SIZE };
  const out = [];
  for (const o of ORIGINS.slice(0, 1)) {
    for (const flow of ['up', 'down']) {
      const got = await flows[flow](big, o);
      console.log(
        `${MEMORY_SIZE / 1048576} MiB ${o.name} ${flow}: page ${got.memMiB.toFixed(0)} MiB, ${got.mbps.toFixed(1)} MB/s`,
      );
      out.push(
        `${o.name} ${FLOW_NAMES[flow]}: page peak ${got.memMiB.toFixed(0)} MiB, ${got.growMiB.toFixed(0)} MiB above its start (${got.mbps.toFixed(1)} MB/s, longest task ${got.longMax.toFixed(0)} ms)`,
      );
    }
  }
  await fsp.rm(file, { force: true });
  return [
    `Memory with a ${MEMORY_SIZE / 1048576} MiB file (\`--memory-mib ${MEMORY_SIZE / 1048576}\`, one run after the table's): ${out.join('; ')}.`,
    '',
  ];
}

// Where each path's time goes, from the measurements behind the engine's design; kept here so
// a rewritten section keeps it.
const LIMITS = [
  "What bounds the paths. The references never bring their bytes into the page: the browser process streams File slices to the socket, or response bodies into Blobs. A sealing page has to read every byte into its own process, seal or open it, and hand the result back to the browser process as a request body or a Blob; those copies between the page's process and the browser process (about 30-55 MB/s for request bodies held in memory, whatever their type, on these machines) and the AES-GCM work (our WebAssembly engine about 117 MB/s and WebCrypto about 155 MB/s per core, `bench/browser-crypto.sh`) share two cores with the browser process and the host. Two Web Workers per page (`www/kxstream.js`) can do that work: each reads, seals and sends its chunk, or fetches, opens and folds its stream into 16 MiB Blobs, so the page's own thread only keeps the books (uploads to this PC by default, relay segments and receiving with `?streamworkers=1`); browsers without workers, or pages on the script engine, do it on the page. WebRTC needs the data channel on the page's thread, so it still seals and opens there, one 4 MiB slice ahead.",
  '',
];

const REF_NAMES = {
  up: 'nginx PUT of File slices',
  down: 'nginx ranges, response.blob(), saved',
  relay: 'slower sealed path above',
  rtc: 'unsealed data channel',
};
const GOALS = { up: 0.4, down: 0.4, relay: 0.7, rtc: 0.7 };
const FLOW_NAMES = {
  up: 'page -> this PC',
  down: 'this PC -> page (saved)',
  relay: 'page -> page, relay',
  rtc: 'page -> page, WebRTC',
};

function report(results, version, loads) {
  const rows = [];
  for (const o of ORIGINS) {
    const per = results[o.key] || {};
    const med = (flow, side) => median((per[flow] ? per[flow][side] : []).map((x) => x.mbps));
    for (const flow of ONLY) {
      const slot = per[flow];
      if (!slot) continue;
      const dash = med(flow, 'dash');
      const ref = flow === 'relay' ? Math.min(med('up', 'dash'), med('down', 'dash')) : med(flow, 'ref');
      const ratio = dash / ref;
      const fmt = (list) => list.map((x) => x.mbps.toFixed(1)).join(' / ');
      const before = slot.before.length
        ? ` ${med(flow, 'before').toFixed(1)} (${fmt(slot.before)}), now ${(dash / med(flow, 'before')).toFixed(2)} x; longest task ${Math.max(...slot.before.map((x) => x.longMax)).toFixed(0)} ms, ${slot.before.reduce((n, x) => n + x.over100, 0)} over 100 ms |`
        : BEFORE_DIST
          ? ' unchanged |'
          : '';
      rows.push(
        `| ${o.name} | ${FLOW_NAMES[flow]} | ${slot.engine} | ${dash.toFixed(1)} (${fmt(slot.dash)}) |${before} ${REF_NAMES[flow]}: ${Number.isFinite(ref) ? ref.toFixed(1) : '-'}${slot.ref.length ? ` (${fmt(slot.ref)})` : ''} | ${Number.isFinite(ratio) ? ratio.toFixed(2) : '-'} (goal ${GOALS[flow]}${ratio >= GOALS[flow] ? ', met' : ', missed'}) | ${Math.max(...slot.dash.map((x) => x.longMax)).toFixed(0)} ms, ${slot.dash.reduce((n, x) => n + x.over100, 0)} | ${Math.max(...slot.dash.map((x) => x.memMiB)).toFixed(0)} (+${Math.max(...slot.dash.map((x) => x.growMiB)).toFixed(0)}) |`,
      );
    }
  }
  return [
    '## Browser transfers',
    '',
    `Command: \`bash bench/browser-transfer.sh --memory-mib 1024 --write-readme\` (\`BUILD=<build folder>\`, default \`build\`; \`--size-mib\`, \`--runs\`, \`--only up,down,relay,rtc\`, \`--origins lan,loopback\`, \`--before-dist\` to measure another built dashboard in the same runs). The script runs in a network namespace of its own whose interfaces carry 10.213.0.1 and 10.213.0.2 (private addresses: a page there is not a secure context and uses the WebAssembly engine, as on a phone) besides 127.0.0.1 and 127.0.0.2, and drives headless Chromium ${version} through a DevTools client that enables no network tracking (\`bench/lib/cdp.mjs\`). One ${SIZE / 1048576} MiB file of random bytes on disk, picked in the page through a file input; ${RUNS} runs, the program's run right after its reference's in each; median MB/s of plain data with every run in brackets. page -> this PC: from the send (the host accepts at once) to the host's confirmation of the file. this PC -> page: from the accept to the saved download. page -> page: from the send to the receiving page's "done". References in the same run, on a page served by ${nginxVersion()} at the same address: the File PUT unsealed in 8 MiB slices, 4 requests at a time; the same bytes fetched by 8 MiB ranges, 4 in flight, with response.blob(), joined and saved as a download; two pages moving the File unsealed over a data channel (4 MiB reads, 256 KiB messages, 8 MiB / 1 MiB buffer marks). The relay is compared with the slower of the two sealed paths through this PC in the same run. Long tasks: the longest task on the pages' main threads during the transfer and the number over 100 ms (PerformanceObserver "longtask"); memory: the peak resident memory of the largest renderer process (one page with its workers) and its growth over the transfer. Load average (1 min) at the start and after each run: ${loads.join(', ')} (shared 2-core machine).`,
    ...(BEFORE_DIST
      ? [
          '',
          "Earlier engine: the dashboard before its data moved into workers (`--before-dist` names that build's www/dist), served by a second host in the same runs, each of its flows right before the same flow of the current one.",
        ]
      : []),
    '',
    `| Origin | Path | Engine | MB/s |${BEFORE_DIST ? ' Earlier engine MB/s |' : ''} Reference MB/s | Ratio | Longest task, count > 100 ms | Page peak MiB (growth) |`,
    `|---|---|---|---|${BEFORE_DIST ? '---|' : ''}---|---|---|---|`,
    ...rows,
    '',
    ...LIMITS,
  ];
}

await main();
