// The host under load: four 1 GiB uploads at once, first alone, then again while 500 more
// devices hold WebSocket connections, a relay stream of the same size runs between two of
// them and one device never reads its socket. Reported:
//   - each upload's speed alone and under load (goal: none below half its speed alone);
//   - the time from a rename to the renamed peer list on every device, idle and under load
//     (a broadcast to all 500; the slow reader must not hold it up);
//   - devices whose connection the host dropped (goal: none but the slow reader, if it is
//     dropped at all), and the host's resident memory.
//
//   node bench/load.mjs [--devices 500] [--size-mib 1024] [--write-readme]
//
// Needs TAVRIN_BIN and KX_WWW_DIST (bench/load.sh sees to both) and curl. Writes about
// 5 GiB of temporary files (sealed chunks) and removes them at the end.
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, api, tempDir, removeDir } from '../tests/integration/lib/host.mjs';
import { replaceSection } from './lib/readme.mjs';
import { MiB, sealedSize, newTid, peakRss, makeRandomFile, sealChunks } from './lib/transfer-setup.mjs';
import { onlineDevice, offerToHost, offerThroughRelay } from './lib/transfer-setup.mjs';
import { uploadParallel, relayOnce } from './lib/transfer-runs.mjs';
import { until, openClient, openAll } from './lib/ws-clients.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const argOf = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const DEVICES = Math.min(2000, Math.max(10, Number(argOf('--devices', 500))));
const SIZE = Math.max(16, Number(argOf('--size-mib', 1024))) * MiB;
const UPLOADS = 4;
const CHUNK = 8 * MiB;
const PROBE_EVERY_MS = 500;
const IDLE_PROBES = 10;

const MBs = (bytes, ms) => bytes / 1e6 / (ms / 1000);
const mib = (bytes) => (bytes / MiB).toFixed(1);
const token = (device) => `X-KX-Token: ${device.token}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (list, q) => {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

function rss(pid) {
  return Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
}

// Offers one file per phone and seals it into 8 MiB chunk files before any clock starts.
async function prepareUploads(work, phones, plainFile, tag) {
  return Promise.all(
    phones.map(async (phone, i) => {
      const tid = newTid(`load-${tag}`);
      const key = await offerToHost(phone, tid, `load-${tag}-${i}.bin`, SIZE);
      const chunks = await sealChunks(phone.kx, key, 0, plainFile, SIZE, CHUNK, work, `${tag}-${i}`);
      return { phone, tid, chunks, name: `load-${tag}-${i}.bin` };
    }),
  );
}

// The uploads at once, one curl each; per upload its speed in MB/s of plain data.
async function runUploads(work, host, uploads, tag) {
  const rates = await Promise.all(
    uploads.map(async (u, i) => {
      const run = await uploadParallel(
        work,
        `${tag}-${i}`,
        1,
        u.chunks,
        (c) => `http://127.0.0.1:${host.port}/api/up/${u.tid}/0?off=${c.off}`,
        [token(u.phone)],
        undefined,
      );
      return MBs(SIZE, run.ms);
    }),
  );
  for (const u of uploads) {
    const st = await api(host.port, `/api/up/${u.tid}/0`, { headers: { 'X-KX-Token': u.phone.token } });
    if (!st.json?.done) throw new Error(`${u.name} not saved: ${st.text}`);
    await fsp.rm(path.join(host.dir, u.name));
    for (const c of u.chunks) await fsp.rm(c.file);
  }
  return rates;
}

// N devices joined and connected; the last one never reads what the host sends it.
async function crowd(host) {
  const tokens = [];
  for (let i = 0; i <= DEVICES; i++) {
    const res = await api(host.port, '/api/join', {
      method: 'POST',
      body: { id: `load-${String(i).padStart(4, '0')}`, name: `Device ${i}`, kind: 'phone', caps: ['e2e'] },
    });
    if (res.status !== 200) throw new Error(`join ${i}: ${res.status} ${res.text}`);
    tokens.push(res.json.token);
  }
  const url = (t) => `ws://127.0.0.1:${host.port}/ws?t=${t}`;
  const clients = await openAll(tokens.slice(0, DEVICES).map(url));
  const slow = openClient(url(tokens[DEVICES]));
  await slow.opened;
  slow.ws._socket.pause();
  return { clients, slow };
}

// Renames device 0 and returns the time until every other device holds the new name.
async function probe(clients, n) {
  const name = `Probe ${n}`;
  const marker = `"name":"${name}"`;
  const others = clients.slice(1);
  for (const c of others) c.watch(marker);
  const sent = performance.now();
  clients[0].ws.send(JSON.stringify({ type: 'name', name }));
  await until(() => others.every((c) => c.closed || c.seen(marker) !== null), `the rename ${n} on every device`, 60000);
  return Math.max(...others.filter((c) => !c.closed).map((c) => c.seen(marker))) - sent;
}

// A relay stream of SIZE bytes from `a` to `b` through the host; resolves to its MB/s.
async function relay(work, host, a, b, plainFile) {
  const tid = newTid('load-relay');
  const key = await offerThroughRelay(a, b, tid, 'relay.bin', SIZE);
  const segments = await sealChunks(a.kx, key, 0, plainFile, SIZE, CHUNK, work, 'relay');
  return async () => MBs(SIZE, await relayOnce(work, host, a, b, tid, segments, sealedSize(SIZE)));
}

async function main() {
  const work = await tempDir('tavrin-load-');
  const host = await startHost({ args: ['-accept-all'] });
  const loadBefore = os.loadavg()[0];
  try {
    const plainFile = path.join(work, 'plain.bin');
    await makeRandomFile(plainFile, SIZE);
    const phones = [];
    for (let i = 0; i < UPLOADS; i++) phones.push(await onlineDevice(host, { name: `Uploader ${i}`, kind: 'phone' }));
    const relayFrom = await onlineDevice(host, { name: 'Relay sender', kind: 'phone' });
    const relayTo = await onlineDevice(host, { name: 'Relay receiver', kind: 'phone' });

    const alone = await runUploads(work, host, await prepareUploads(work, phones, plainFile, 'alone'), 'alone');
    console.log(`uploads alone: ${alone.map((r) => r.toFixed(1)).join(' / ')} MB/s`);

    const { clients, slow } = await crowd(host);
    const joinedRss = rss(host.proc.pid);
    const idle = [];
    for (let n = 0; n < IDLE_PROBES; n++) {
      idle.push(await probe(clients, n));
      await sleep(PROBE_EVERY_MS);
    }
    console.log(
      `${DEVICES} devices + a slow reader: RSS ${mib(joinedRss)} MiB, rename to all idle ${quantile(idle, 0.5).toFixed(1)} ms`,
    );

    const uploads = await prepareUploads(work, phones, plainFile, 'loaded');
    const relayRun = await relay(work, host, relayFrom, relayTo, plainFile);
    const loaded = [];
    let busy = true;
    const probes = (async () => {
      for (let n = IDLE_PROBES; busy; n++) {
        loaded.push(await probe(clients, n));
        await sleep(PROBE_EVERY_MS);
      }
    })();
    const [under, relayRate] = await Promise.all([
      runUploads(work, host, uploads, 'loaded').finally(() => (busy = false)),
      relayRun(),
    ]);
    await probes;
    const result = {
      devices: DEVICES,
      alone,
      under,
      worst: Math.min(...under.map((r, i) => r / alone[i])),
      relayRate,
      idle,
      loaded,
      dropped: clients.filter((c) => c.closed).length,
      slowDropped: slow.closed,
      joinedRss,
      peakRss: peakRss(host.proc.pid),
      loadBefore,
      loadAfter: os.loadavg()[0],
    };
    console.log(
      `under load: ${under.map((r) => r.toFixed(1)).join(' / ')} MB/s (worst ${result.worst.toFixed(2)} of alone), ` +
        `relay ${relayRate.toFixed(1)} MB/s, rename to all ${quantile(loaded, 0.5).toFixed(1)} ms median / ` +
        `${Math.max(...loaded).toFixed(1)} ms max, dropped ${result.dropped}, slow reader dropped ${slow.closed}, ` +
        `peak RSS ${mib(result.peakRss)} MiB`,
    );
    for (const c of [...clients, slow]) c.ws.terminate();
    if (args.includes('--write-readme')) writeReadme(result);
    if (result.worst < 0.5 || result.dropped > 0) process.exitCode = 1;
  } finally {
    await host.dispose();
    await removeDir(work);
  }
}

function writeReadme(r) {
  const ms = (x) => x.toFixed(1);
  const rates = (list) => list.map((x) => x.toFixed(0)).join(' / ');
  const md = [
    '## Load',
    '',
    `Command: \`bash bench/load.sh --write-readme\` (\`--devices\`, \`--size-mib\`). Four uploads of ${mib(SIZE)} MiB`,
    'to this PC at once (curl, one connection each, 8 MiB sealed chunks), first alone, then again while',
    `${r.devices} more devices hold WebSocket connections (one bench process counts their messages), a relay`,
    'stream of the same size runs between two devices, and one device never reads its socket. Every',
    `${PROBE_EVERY_MS} ms one device renames itself; "rename to all" is the time until every other device holds`,
    'the new peer list (a broadcast of the whole list to every device). Reference: the same four uploads',
    `alone in the same run. Load average before/after: ${r.loadBefore.toFixed(1)} / ${r.loadAfter.toFixed(1)}.`,
    '',
    '| | Uploads alone (MB/s) | Uploads under load (MB/s) | Worst ratio | Relay (MB/s) | Rename to all, idle (median / max ms) | Rename to all, under load (median / max ms) | Devices dropped | Host RSS with all joined / peak (MiB) |',
    '|---|---|---|---|---|---|---|---|---|',
    `| ${r.devices} devices | ${rates(r.alone)} | ${rates(r.under)} | ${r.worst.toFixed(2)} | ${r.relayRate.toFixed(0)} | ` +
      `${ms(quantile(r.idle, 0.5))} / ${ms(Math.max(...r.idle))} | ${ms(quantile(r.loaded, 0.5))} / ${ms(Math.max(...r.loaded))} | ` +
      `${r.dropped}${r.slowDropped ? ' (the slow reader was dropped)' : ''} | ${mib(r.joinedRss)} / ${mib(r.peakRss)} |`,
    '',
    `Goals: no upload below half its speed alone: ${r.worst >= 0.5 ? 'met' : 'missed'} (worst ${r.worst.toFixed(2)}); ` +
      `every device keeps its connection and gets every list: ${r.dropped === 0 ? 'met' : 'missed'}; the slow reader ` +
      `delays no one: renames reached every other device in ${ms(Math.max(...r.loaded))} ms at most while it read nothing.`,
  ];
  replaceSection(path.join(root, 'bench/README.md'), 'Load', md);
}

await main();
