// Setting the stage for the transfer benchmarks, all outside the timed part: devices that
// join the host the way a dashboard page does, accepted offers in each direction, the test
// data, and the sealed chunks a sender would upload (sealed here, before any clock starts,
// with the dashboard's own kxcrypto.js).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { api } from '../../tests/integration/lib/host.mjs';
import { openHostWindow } from '../../tests/integration/lib/ws.mjs';
import { Device } from '../../tests/integration/lib/device.mjs';

export const MiB = 1024 * 1024;
export const GiB = 1024 * MiB;
export const RECORD = 65536;
export const sealedSize = (size) => size + 16 * Math.max(1, Math.ceil(size / RECORD));

const WAIT_MS = 60000;
const isMsg = (kind, tid) => (m) => m.type === 'msg' && m.data?.kind === kind && m.data?.tid === tid;
let tidCount = 0;
export const newTid = (what) => `bench-${what}-${process.pid.toString(16)}-${++tidCount}`;

/** Peak resident memory of a process since it started (VmHWM), in bytes. */
export function peakRss(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024;
}

/** User plus system CPU time of a process so far, in milliseconds (0 once it is gone). */
export function cpuMs(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // utime, stime in 1/100 s
  } catch {
    return 0;
  }
}

/** The ids of the running children of a process (nginx's workers). */
export function childPids(ppid) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === ppid) out.push(Number(name));
    } catch {
      /* gone meanwhile */
    }
  }
  return out;
}

/** CPU time used by `pids` while `fn` runs; resolves to {value: fn's result, cpu}. */
export async function withCpu(pids, fn) {
  const before = pids.reduce((n, p) => n + cpuMs(p), 0);
  const value = await fn();
  return { value, cpu: pids.reduce((n, p) => n + cpuMs(p), 0) - before };
}

/**
 * Writes dirty pages to disk before a timed run, so that neither side pays for the
 * writing-back of what an earlier step (sealing, the other side's run) left behind.
 */
export function settle() {
  return new Promise((resolve) => spawn('sync', [], { stdio: 'ignore' }).once('close', resolve));
}

/** Writes `size` random bytes to `file` in 8 MiB pieces; returns their SHA-256. */
export async function makeRandomFile(file, size) {
  const hash = crypto.createHash('sha256');
  const fh = await fsp.open(file, 'w');
  try {
    for (let off = 0; off < size; off += 8 * MiB) {
      const piece = crypto.randomBytes(Math.min(8 * MiB, size - off));
      hash.update(piece);
      await fh.write(piece, 0, piece.length, off);
    }
  } finally {
    await fh.close();
  }
  return hash.digest('hex');
}

export async function sha256File(file) {
  const hash = crypto.createHash('sha256');
  for await (const piece of fs.createReadStream(file, { highWaterMark: 8 * MiB })) hash.update(piece);
  return hash.digest('hex');
}

/** Makes `count` files of `size` random bytes each in `dir`. */
export async function makeSmallFiles(dir, count, size) {
  await fsp.mkdir(dir, { recursive: true });
  const all = crypto.randomBytes(count * size);
  for (let i = 0; i < count; i++) {
    await fsp.writeFile(path.join(dir, `f${String(i).padStart(5, '0')}.bin`), all.subarray(i * size, (i + 1) * size));
  }
}

/**
 * Seals file `fi` (plain bytes in `plainFile`, `size` long) under `key` with the device's
 * engine into one file per chunk of `chunk` plain bytes, named <prefix>-<n> in `dir`.
 * Returns [{off, file, bytes}] in order.
 */
export async function sealChunks(kx, key, fi, plainFile, size, chunk, dir, prefix) {
  const blob = await fs.openAsBlob(plainFile);
  const out = [];
  for (let off = 0, n = 0; off < size || (size === 0 && n === 0); off += chunk, n++) {
    const end = Math.min(size, off + chunk);
    const sealed = Buffer.concat(await kx.sealSlice(key, fi, blob, off, end, size));
    const file = path.join(dir, `${prefix}-${String(n).padStart(4, '0')}`);
    await fsp.writeFile(file, sealed);
    out.push({ off, file, bytes: sealed.length });
  }
  return out;
}

/** A browser device that joined `host` and holds its WebSocket open. */
export async function onlineDevice(host, fields) {
  const device = new Device(fields);
  await device.join(host);
  device.conn = await device.connect(host);
  await device.conn.next('hello');
  return device;
}

/** The device offers one file of `size` bytes to the host (started with -accept-all); returns the file key. */
export async function offerToHost(device, tid, name, size) {
  await device.conn.send({
    type: 'to',
    to: device.hostId,
    data: { kind: 'offer', tid, files: [{ name, size }], mode: 'host' },
  });
  await device.conn.next(isMsg('accept', tid), WAIT_MS);
  return device.kx.fileKey(device.hostPub, tid, device.id, device.hostId);
}

/** Sender `a` offers one file to receiver `b`, which accepts it through the relay; returns a's file key. */
export async function offerThroughRelay(a, b, tid, name, size) {
  await a.conn.send({ type: 'to', to: b.id, data: { kind: 'offer', tid, files: [{ name, size }], mode: 'p2p' } });
  await b.conn.next(isMsg('offer', tid), WAIT_MS);
  await b.conn.send({ type: 'to', to: a.id, data: { kind: 'accept', tid, via: 'relay' } });
  await a.conn.next(isMsg('accept', tid), WAIT_MS);
  return a.kx.fileKey(b.pub, tid, a.id, b.id);
}

/** The host's own window, joined and connected (it may send local files). */
export async function hostWindow(host) {
  const { join, conn } = await openHostWindow(host);
  return { token: join.token, conn };
}

/**
 * The host window sends local `paths` to `device` (POST /api/outbox); the device accepts.
 * Resolves once the host has taken the accept, with {tid, files (the offer's entries)}.
 */
export async function hostOffersFiles(host, win, device, paths) {
  const res = await api(host.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': win.token },
    body: { to: device.id, paths },
    timeoutMs: WAIT_MS,
  });
  if (res.status !== 200) throw new Error(`outbox: ${res.status} ${res.text}`);
  const { tid } = res.json;
  const offer = await device.conn.next(isMsg('offer', tid), WAIT_MS);
  await device.conn.send({ type: 'to', to: device.hostId, data: { kind: 'accept', tid } });
  await win.conn.next(isMsg('accept', tid), WAIT_MS);
  return { tid, files: offer.data.files };
}
