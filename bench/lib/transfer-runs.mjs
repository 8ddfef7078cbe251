// The four transfer measurements, each against its reference in the same run and with
// curl as the client on both sides. Every function starts its own host (so its peak
// resident memory belongs to that measurement alone) and returns
//   {host: [run...], ref: [run...], rss}  with run = {ms, cpu, bytes} or {ms, cpu, files}
// (cpu: user + system time of the serving process(es) during the run, in ms).
// Host and reference take turns, and which goes first alternates from run to run, so load
// from others on the machine falls on both alike; dirty pages are written out before each.
import { spawn } from 'node:child_process';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, api, freePort } from '../../tests/integration/lib/host.mjs';
import { curlStart, curlRun, expectCodes, sum } from './curl.mjs';
import {
  MiB,
  sealedSize,
  newTid,
  peakRss,
  sha256File,
  sealChunks,
  onlineDevice,
  offerToHost,
  offerThroughRelay,
  hostWindow,
  hostOffersFiles,
  withCpu,
  childPids,
  settle,
  cpuMs,
} from './transfer-setup.mjs';

const CHUNK = 8 * MiB;
const token = (device) => `X-KX-Token: ${device.token}`;

// Run `run` of a pair: both sides, the host first in odd runs and the reference first in
// even ones, each after the disk has settled, with the CPU time of its processes.
async function pairRun(run, host, ref) {
  const one = async (side) => {
    await settle();
    const { value, cpu } = await withCpu(side.pids(), side.fn);
    return { cpu, ...value };
  };
  if (run % 2 === 1) {
    const h = await one(host);
    return [h, await one(ref)];
  }
  const r = await one(ref);
  return [await one(host), r];
}

// Sends `chunks` with `streams` curl processes at once, chunk i by process i % streams
// (the browser's four upload workers share one chunk list the same way).
export async function uploadParallel(dir, name, streams, chunks, urlOf, headers, method) {
  const started = performance.now();
  const runs = await Promise.all(
    Array.from({ length: streams }, async (_, s) => {
      const mine = chunks.filter((_c, i) => i % streams === s);
      const job = { urls: mine.map(urlOf), uploads: mine.map((c) => c.file), headers, method };
      const run = await (await curlStart(dir, `${name}-${s}`, job)).done;
      expectCodes(`${name}-${s}`, run, mine.length);
      return run;
    }),
  );
  return { ms: performance.now() - started, up: runs.reduce((n, r) => n + sum(r.results, 'up'), 0) };
}

/**
 * One relay stream through `host`: `b` pulls transfer `tid` while `a` posts the sealed
 * `segments` ({off, file}); resolves to the milliseconds from the pull to the last byte
 * once `length` sealed bytes arrived.
 */
export async function relayOnce(work, host, a, b, tid, segments, length) {
  const started = performance.now();
  const recv = await curlStart(work, 'relay-host-recv', {
    urls: [`http://127.0.0.1:${host.port}/api/relay/${tid}/0`],
    headers: [token(b)],
  });
  await a.conn.next((m) => m.type === 'relay-pull' && m.tid === tid && m.off === 0, 30000);
  const send = await curlStart(work, 'relay-host-send', {
    urls: segments.map((s) => `http://127.0.0.1:${host.port}/api/relay/${tid}/0?off=${s.off}`),
    uploads: segments.map((s) => s.file),
    method: 'POST',
    headers: [token(a)],
  });
  const [got, sent] = await Promise.all([recv.done, send.done]);
  const ms = performance.now() - started;
  expectCodes('relay-host-send', sent, segments.length);
  if (got.results[0]?.down !== length) throw new Error(`relay delivered ${got.results[0]?.down} of ${length} bytes`);
  return ms;
}

/** Upload of one file of `size` bytes in 8 MiB chunks, `streams` at once; nginx takes WebDAV PUTs. */
export async function benchUpload({ work, nginx, plainFile, size, sha, runs, streams }) {
  const host = await startHost({ args: ['-accept-all'] });
  const dir = path.join(work, `up-${streams}`);
  await fsp.mkdir(dir, { recursive: true });
  const out = { host: [], ref: [] };
  try {
    const phone = await onlineDevice(host, { name: 'Bench phone', kind: 'phone' });
    for (let run = 1; run <= runs; run++) {
      // A new offer per run (a finished file answers "done" at once); sealed before the clock.
      const tid = newTid('up');
      const name = `upload-${streams}-${run}.bin`;
      const key = await offerToHost(phone, tid, name, size);
      const chunks = await sealChunks(phone.kx, key, 0, plainFile, size, CHUNK, dir, 'chunk');
      const sealedBytes = chunks.reduce((n, c) => n + c.bytes, 0);

      const hostSide = async () => {
        const h = await uploadParallel(
          dir,
          'up-host',
          streams,
          chunks,
          (c) => `http://127.0.0.1:${host.port}/api/up/${tid}/0?off=${c.off}`,
          [token(phone)],
          undefined,
        );
        if (h.up !== sealedBytes) throw new Error(`host upload sent ${h.up} of ${sealedBytes} bytes`);
        return { ms: h.ms, bytes: size };
      };
      const refSide = async () => {
        const r = await uploadParallel(
          dir,
          'up-ref',
          streams,
          chunks,
          (c) => nginx.url(`/up/r${run}/c${c.off}`),
          [],
          undefined,
        );
        if (r.up !== sealedBytes) throw new Error(`nginx upload sent ${r.up} of ${sealedBytes} bytes`);
        return { ms: r.ms, bytes: size };
      };
      const [h, r] = await pairRun(
        run,
        { fn: hostSide, pids: () => [host.proc.pid] },
        { fn: refSide, pids: () => childPids(nginx.pid) },
      );

      const status = await api(host.port, `/api/up/${tid}/0`, { headers: { 'X-KX-Token': phone.token } });
      if (!status.json?.done) throw new Error(`host upload not done: ${status.text}`);
      const saved = path.join(host.dir, name);
      if ((await fsp.stat(saved)).size !== size) throw new Error('the saved file has the wrong size');
      if (run === 1 && (await sha256File(saved)) !== sha) throw new Error('the saved file differs from the one sent');
      await fsp.rm(saved);
      const stored = await fsp.readdir(path.join(nginx.upDir, `r${run}`));
      if (stored.length !== chunks.length) throw new Error(`nginx stored ${stored.length} of ${chunks.length} chunks`);
      await fsp.rm(path.join(nginx.upDir, `r${run}`), { recursive: true });
      out.host.push(h);
      out.ref.push(r);
    }
    out.rss = peakRss(host.proc.pid);
  } finally {
    await host.dispose();
    await fsp.rm(dir, { recursive: true, force: true });
  }
  return out;
}

/** Download of one local file of `size` bytes; nginx serves the same file with sendfile. */
export async function benchDownload({ work, nginx, plainFile, size, runs }) {
  const host = await startHost();
  const out = { host: [], ref: [] };
  try {
    const win = await hostWindow(host);
    const phone = await onlineDevice(host, { name: 'Bench phone', kind: 'phone', caps: ['e2e', 'bundle'] });
    const { tid } = await hostOffersFiles(host, win, phone, [plainFile]);
    for (let run = 1; run <= runs; run++) {
      const hostSide = async () => {
        const h = await curlRun(work, 'dl-host', {
          urls: [`http://127.0.0.1:${host.port}/api/dl/${tid}/0`],
          headers: [token(phone)],
        });
        if (h.results[0].down !== sealedSize(size)) throw new Error(`host download gave ${h.results[0].down} bytes`);
        return { ms: h.ms, bytes: size };
      };
      const refSide = async () => {
        const r = await curlRun(work, 'dl-ref', { urls: [nginx.url(`/files/${path.basename(plainFile)}`)] });
        if (r.results[0].down !== size) throw new Error(`nginx download gave ${r.results[0].down} bytes`);
        return { ms: r.ms, bytes: size };
      };
      const [h, r] = await pairRun(
        run,
        { fn: hostSide, pids: () => [host.proc.pid] },
        { fn: refSide, pids: () => childPids(nginx.pid) },
      );
      out.host.push(h);
      out.ref.push(r);
    }
    out.rss = peakRss(host.proc.pid);
  } finally {
    await host.dispose();
  }
  return out;
}

// The reference relay: a socket-copy process, a receiving curl and a sending curl.
async function relayReference(work, segments, length) {
  const port = await freePort();
  const proxy = spawn(
    process.execPath,
    [path.join(import.meta.dirname, 'socket-copy.mjs'), '--port', String(port), '--length', String(length)],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  let said = '';
  const heard = (word) =>
    new Promise((resolve, reject) => {
      const check = () => {
        if (said.includes(word)) {
          proxy.stdout.off('data', onData);
          resolve();
        }
      };
      const onData = (s) => {
        said += s;
        check();
      };
      proxy.stdout.setEncoding('utf8').on('data', onData);
      proxy.once('exit', (code) => reject(new Error(`socket copy exited with ${code}`)));
      check();
    });
  try {
    await heard('listening');
    const cpu0 = cpuMs(proxy.pid);
    const started = performance.now();
    const recv = await curlStart(work, 'relay-ref-recv', { urls: [`http://127.0.0.1:${port}/file`] });
    await heard('receiver');
    const send = await curlStart(work, 'relay-ref-send', {
      urls: segments.map((s) => `http://127.0.0.1:${port}/seg?off=${s.off}`),
      uploads: segments.map((s) => s.file),
      method: 'POST',
    });
    const [got, sent] = await Promise.all([recv.done, send.done]);
    const ms = performance.now() - started;
    expectCodes('relay-ref-send', sent, segments.length);
    if (got.results[0]?.down !== length)
      throw new Error(`socket copy delivered ${got.results[0]?.down} of ${length} bytes`);
    return { ms, cpu: cpuMs(proxy.pid) - cpu0 };
  } finally {
    proxy.kill('SIGKILL');
  }
}

/** Relay of one file of `size` bytes from one device to another, sender posting 8 MiB segments. */
export async function benchRelay({ work, plainFile, size, runs }) {
  const host = await startHost();
  const dir = path.join(work, 'relay');
  await fsp.mkdir(dir, { recursive: true });
  const out = { host: [], ref: [] };
  try {
    const a = await onlineDevice(host, { name: 'Bench sender', kind: 'phone' });
    const b = await onlineDevice(host, { name: 'Bench receiver', kind: 'phone' });
    const tid = newTid('relay');
    const key = await offerThroughRelay(a, b, tid, 'relay.bin', size);
    const segments = await sealChunks(a.kx, key, 0, plainFile, size, CHUNK, dir, 'seg');
    const length = sealedSize(size);
    for (let run = 1; run <= runs; run++) {
      const hostSide = async () => ({ ms: await relayOnce(work, host, a, b, tid, segments, length), bytes: size });
      const refSide = async () => ({ ...(await relayReference(dir, segments, length)), bytes: size });
      const [h, r] = await pairRun(run, { fn: hostSide, pids: () => [host.proc.pid] }, { fn: refSide, pids: () => [] });
      out.host.push(h);
      out.ref.push(r);
    }
    out.rss = peakRss(host.proc.pid);
  } finally {
    await host.dispose();
    await fsp.rm(dir, { recursive: true, force: true });
  }
  return out;
}

// One offer of the folder `folder` from the host to a device, then every entry fetched in
// turn. `ms`: from the accepted offer to the last byte (the transfer itself; in real use a
// person accepts in between); `offerMs`: the host window's request to the accepted offer.
async function sendFolder(work, host, win, phone, folder, name) {
  const asked = performance.now();
  const { tid, files } = await hostOffersFiles(host, win, phone, [folder]);
  const started = performance.now();
  const run = await curlRun(work, name, {
    urls: files.map((_f, i) => `http://127.0.0.1:${host.port}/api/dl/${tid}/${i}`),
    headers: [token(phone)],
  });
  const ms = performance.now() - started;
  const want = files.reduce((n, f) => n + sealedSize(f.size), 0);
  if (sum(run.results, 'down') !== want) throw new Error(`${name}: ${sum(run.results, 'down')} of ${want} bytes`);
  // Messages kept by the test clients would pile up over the runs.
  win.conn.skipAll();
  phone.conn.skipAll();
  return { ms, offerMs: started - asked, entries: files.length };
}

/** `count` small files in `folder` sent by the host as bundles, against a host started with -no-bundle. */
export async function benchBundles({ work, folder, count, runs }) {
  const bundled = await startHost();
  const single = await startHost({ args: ['-no-bundle'] });
  const out = { host: [], ref: [] };
  try {
    const sides = [];
    for (const host of [bundled, single]) {
      const win = await hostWindow(host);
      const phone = await onlineDevice(host, { name: 'Bench phone', kind: 'phone', caps: ['e2e', 'bundle'] });
      sides.push({ host, win, phone });
    }
    const [b, s] = sides;
    for (let run = 1; run <= runs; run++) {
      const [h, r] = await pairRun(
        run,
        { fn: () => sendFolder(work, b.host, b.win, b.phone, folder, 'bundle-host'), pids: () => [b.host.proc.pid] },
        { fn: () => sendFolder(work, s.host, s.win, s.phone, folder, 'bundle-single'), pids: () => [s.host.proc.pid] },
      );
      if (r.entries !== count) throw new Error(`-no-bundle offered ${r.entries} entries for ${count} files`);
      out.host.push({ ...h, files: count });
      out.ref.push({ ...r, files: count });
    }
    out.rss = peakRss(bundled.proc.pid);
    out.refRss = peakRss(single.proc.pid);
  } finally {
    await bundled.dispose();
    await single.dispose();
  }
  return out;
}
