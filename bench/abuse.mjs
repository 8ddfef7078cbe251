// Abuse of the host by clients on the network, and what it costs. Four abuses, each on a
// fresh host over loopback:
//   - parked offers: offers to the host while no host window is connected, four padded to
//     the 4 MiB message limit and four listing 100,000 files each, sent twice;
//   - large join bodies: 4 MiB bodies to the open /api/join, eight at a time, some chunked;
//   - stalled bodies: 1,000 requests that send their head and part of their body, then
//     nothing (joins, bodies before a 401, and 4 MiB offers from a joined device);
//   - many connections: 4,000 idle TCP connections from two addresses.
// While each abuse is in full effect an ordinary device (trusted beforehand) joins, offers
// an 8 MiB file and uploads it; the file in the save folder is checked byte for byte.
// Reported per abuse: the host's peak resident memory (VmHWM), its resident memory once
// the abuse is over (VmRSS), and whether and how fast the ordinary device got through.
// The same runs against a reference program (REF_BIN: the host as it was before these
// limits) come first when it is given.
//
//   node bench/abuse.mjs [--write-readme] [--only "<abuse name>"]
//
// TAVRIN_BIN is the program (default build/tavrin-lite); KX_WWW_DIST the built dashboard.
import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, api } from '../tests/integration/lib/host.mjs';
import { openHostWindow, connect } from '../tests/integration/lib/ws.mjs';
import { Device } from '../tests/integration/lib/device.mjs';
import { replaceSection } from './lib/readme.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const MiB = 1024 * 1024;
const GOAL = 64 * MiB;
const UPLOAD = 8 * MiB;
const DEVICE_WAIT_MS = 60000;

const mib = (n) => (n / MiB).toFixed(1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const isMsg = (kind, tid) => (m) => m.type === 'msg' && m.data?.kind === kind && m.data?.tid === tid;

function status(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) * 1024;
}

// ---- the ordinary device ----

// Trusts a device through the host window, then leaves no window connected.
async function trustedDevice(host) {
  const device = new Device({ id: 'bench-ordinary-phone', name: 'Phone', kind: 'phone' });
  await device.join(host);
  const win = await openHostWindow(host);
  await win.conn.send({ type: 'trust', id: device.id, on: true });
  await win.conn.next((m) => m.type === 'config' && m.trusted?.includes(device.id), 10000);
  await win.conn.close();
  return device;
}

// Joins, offers an 8 MiB file, uploads it sealed and checks what was saved. Never throws:
// returns {ok, ms, error}.
async function ordinaryUpload(host, device, round) {
  const started = Date.now();
  let conn;
  try {
    await device.join(host);
    conn = await connect(host, device.token);
    await conn.next('hello', DEVICE_WAIT_MS);
    const tid = `bench-ordinary-${round}-${process.pid.toString(16)}`;
    const name = `ordinary-${round}.bin`;
    const data = crypto.randomBytes(UPLOAD);
    await conn.send({
      type: 'to',
      to: device.hostId,
      data: { kind: 'offer', tid, files: [{ name, size: UPLOAD }], mode: 'host' },
    });
    await conn.next(isMsg('accept', tid), DEVICE_WAIT_MS);
    const key = await device.kx.fileKey(device.hostPub, tid, device.id, device.hostId);
    const sealed = Buffer.concat(await device.kx.sealSlice(key, 0, data, 0, UPLOAD, UPLOAD));
    const res = await api(host.port, `/api/up/${tid}/0?off=0`, {
      method: 'PUT',
      headers: { 'X-KX-Token': device.token },
      body: sealed,
      timeoutMs: DEVICE_WAIT_MS,
    });
    if (res.status !== 200 || !res.json?.done)
      throw new Error(`upload answered ${res.status} ${res.text.slice(0, 120)}`);
    const saved = await fsp.readFile(path.join(host.dir, name));
    if (!saved.equals(data)) throw new Error('the saved file differs from what was sent');
    return { ok: true, ms: Date.now() - started };
  } catch (err) {
    return { ok: false, ms: Date.now() - started, error: err.message.split('\n')[0].slice(0, 160) };
  } finally {
    await conn?.close().catch(() => {});
  }
}

// ---- the abuses: each starts and returns a function that ends it ----

function socketFrom(port, localAddress) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port, localAddress });
    s.on('error', () => {});
    s.once('connect', () => resolve(s));
    s.once('close', () => resolve(s));
  });
}

async function parkedOffers(host) {
  const attacker = new Device({ id: 'bench-parker', name: 'Parker' });
  await attacker.join(host);
  const conn = await connect(host, attacker.token);
  await conn.next('hello');
  const padding = 'x'.repeat(4 * MiB - 1024);
  const files = Array.from({ length: 100000 }, (_, i) => ({ name: `file-${String(i).padStart(6, '0')}` }));
  for (let round = 0; round < 2; round++) {
    for (let i = 0; i < 4; i++) {
      await conn.send({
        type: 'to',
        to: attacker.hostId,
        data: { kind: 'offer', tid: `pad-${round}-${i}`, files: [{ name: 'a', size: 1 }], padding },
      });
      await conn.send({ type: 'to', to: attacker.hostId, data: { kind: 'offer', tid: `many-${round}-${i}`, files } });
    }
  }
  // Handled once a rename sent after them comes back.
  await conn.send({ type: 'name', name: 'Parker done' });
  await conn.next((m) => m.type === 'peers' && m.peers.some((p) => p.name === 'Parker done'), 120000);
  return () => conn.close();
}

function postBody(port, pathName, size, chunked) {
  const head = '{"id":"bench-large","pad":"';
  const body = Buffer.concat([Buffer.from(head), Buffer.alloc(size - head.length - 2, 'x'), Buffer.from('"}')]);
  return new Promise((resolve) => {
    const headers = { 'Content-Type': 'application/json', ...(chunked ? {} : { 'Content-Length': body.length }) };
    const req = http.request({ host: '127.0.0.1', port, path: pathName, method: 'POST', headers, agent: false });
    req.on('error', () => resolve(0));
    req.on('response', (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    if (chunked) {
      for (let off = 0; off < body.length; off += 256 * 1024) req.write(body.subarray(off, off + 256 * 1024));
      req.end();
    } else req.end(body);
  });
}

async function largeJoinBodies(host) {
  let stop = false;
  const loop = (async () => {
    while (!stop) {
      await Promise.all(Array.from({ length: 8 }, (_, i) => postBody(host.port, '/api/join', 4 * MiB, i >= 6)));
    }
  })();
  await sleep(1500);
  return async () => {
    stop = true;
    await loop;
  };
}

async function stalledBodies(host) {
  const sockets = [];
  const stall = async (localAddress, head, bodyBytes) => {
    const s = await socketFrom(host.port, localAddress);
    sockets.push(s);
    s.write(head);
    if (bodyBytes) s.write(Buffer.alloc(bodyBytes, 'x'));
  };
  const token = (await api(host.port, '/api/join', { method: 'POST', body: { id: 'bench-staller', name: 'Staller' } }))
    .json.token;
  const waits = [];
  for (let i = 0; i < 450; i++) {
    waits.push(
      stall(
        '127.0.0.6',
        'POST /api/join HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 60000\r\n\r\n{"id":"',
        1000,
      ),
    );
    waits.push(stall('127.0.0.6', `POST /api/text HTTP/1.1\r\nHost: x\r\nContent-Length: ${4 * MiB}\r\n\r\n`, 1000));
  }
  // A joined device's offers announce 4 MiB and send 3 MiB of it.
  for (let i = 0; i < 100; i++) {
    waits.push(
      stall(
        '127.0.0.9',
        `POST /api/offer HTTP/1.1\r\nHost: x\r\nX-KX-Token: ${token}\r\nContent-Type: application/json\r\nContent-Length: ${4 * MiB}\r\n\r\n{"files":"`,
        3 * MiB,
      ),
    );
  }
  await Promise.all(waits);
  await sleep(2000);
  return () => {
    for (const s of sockets) s.destroy();
  };
}

async function manyConnections(host) {
  const sockets = [];
  for (const [address, n] of [
    ['127.0.0.7', 3000],
    ['127.0.0.8', 1000],
  ]) {
    for (let i = 0; i < n; i += 100) {
      sockets.push(
        ...(await Promise.all(Array.from({ length: Math.min(100, n - i) }, () => socketFrom(host.port, address)))),
      );
    }
  }
  await sleep(1000);
  return () => {
    for (const s of sockets) s.destroy();
  };
}

const ABUSES = [
  { name: 'parked offers', run: parkedOffers, what: 'to the host, no window: 8 × 4 MiB padded, 8 × 100,000 files' },
  { name: 'large join bodies', run: largeJoinBodies, what: '4 MiB bodies to /api/join, 8 at a time (2 chunked)' },
  { name: 'stalled bodies', run: stalledBodies, what: '900 heads + 1 KB (joins, 401s), 100 offers sending 3 of 4 MiB' },
  { name: 'many connections', run: manyConnections, what: '4,000 idle connections from two addresses' },
];

// ---- running ----

async function measure(program, abuse, round) {
  const host = await startHost({ program, readyMs: 30000 });
  try {
    const device = await trustedDevice(host);
    const base = status(host.proc.pid, 'VmRSS');
    let peak = status(host.proc.pid, 'VmHWM');
    const sampler = setInterval(() => {
      try {
        peak = Math.max(peak, status(host.proc.pid, 'VmHWM'));
      } catch {
        /* gone */
      }
    }, 100);
    const started = Date.now();
    let end;
    let device_;
    try {
      end = await abuse.run(host);
      device_ = await ordinaryUpload(host, device, round);
    } finally {
      await end?.();
    }
    await sleep(1000);
    clearInterval(sampler);
    peak = Math.max(peak, status(host.proc.pid, 'VmHWM'));
    return { base, peak, after: status(host.proc.pid, 'VmRSS'), device: device_, secs: (Date.now() - started) / 1000 };
  } finally {
    await host.dispose();
  }
}

function describeDevice(d) {
  return d.ok ? `yes, ${(d.ms / 1000).toFixed(1)} s` : `no (${d.error})`;
}

async function main() {
  const program = process.env.TAVRIN_BIN ?? path.join(root, 'build', 'tavrin-lite');
  const reference = process.env.REF_BIN;
  const rows = [];
  const only = process.argv.includes('--only') ? process.argv[process.argv.indexOf('--only') + 1] : null;
  for (const [i, abuse] of ABUSES.entries()) {
    if (only && abuse.name !== only) continue;
    const row = { abuse };
    // Reference first, then the program, abuse by abuse.
    if (reference) row.ref = await measure(reference, abuse, `r${i}`);
    row.host = await measure(program, abuse, `h${i}`);
    rows.push(row);
    const show = (label, r) =>
      `${label}: peak ${mib(r.peak)} MiB (from ${mib(r.base)}), after ${mib(r.after)} MiB, ` +
      `ordinary device: ${describeDevice(r.device)}`;
    console.log(`${abuse.name}\n  ${show('host', row.host)}${row.ref ? `\n  ${show('reference', row.ref)}` : ''}`);
  }
  if (process.argv.includes('--write-readme')) writeReadme(rows, Boolean(reference));
}

function writeReadme(rows, withRef) {
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const worst = Math.max(...rows.map((r) => r.host.peak));
  const allThrough = rows.every((r) => r.host.device.ok);
  const lines = [
    '## Abuse',
    '',
    'Command: `bash bench/abuse.sh --write-readme` (`BUILD=<build folder>`, default `build`; `REF_BIN=<program>`',
    'for the reference). Each abuse runs against a fresh host over loopback (`-no-ui`, no discovery); while it is',
    'in full effect an ordinary device, trusted beforehand, joins, offers an 8 MiB file and uploads it sealed, and the',
    'saved file is compared with what was sent. Peak is the host\'s VmHWM over the whole run; "after" its VmRSS a',
    'second after the abuse ended. Reference in the same run: the host before these limits (the main branch at',
    `the time), run first for each abuse. Load average after the run: ${load}.`,
    '',
    '| Abuse | What | Peak (MiB) | After (MiB) | Ordinary device gets through |' +
      (withRef ? ' Reference peak (MiB) | Reference after (MiB) | Reference device | Peak ratio |' : ''),
    '|---|---|---|---|---|' + (withRef ? '---|---|---|---|' : ''),
    ...rows.map(
      ({ abuse, host: h, ref: r }) =>
        `| ${abuse.name} | ${abuse.what} | ${mib(h.peak)} | ${mib(h.after)} | ${describeDevice(h.device)} |` +
        (r
          ? ` ${mib(r.peak)} | ${mib(r.after)} | ${describeDevice(r.device)} | ${(h.peak / r.peak).toFixed(2)} |`
          : ''),
    ),
    '',
    `Goal: peak under 64 MiB, and the ordinary device gets through during every abuse. Worst peak ${mib(worst)} MiB ` +
      `(${worst < GOAL ? 'met' : 'not met'}); the device got through ${allThrough ? 'every time (met)' : 'not every time (not met)'}.`,
    '',
    "What keeps the host's figures there: an offer waiting for a host window keeps only an offer's own fields,",
    'and at most 200 of them or 8 MiB wait; the host remembers at most 256 ended offers and 150,000 offered',
    'files; a join body over 64 KiB is refused from its length before it is read; a body that stops arriving for',
    '30 s ends its connection; bodies and WebSocket messages held at once share 16 MiB beyond their first',
    '16 KiB each; a parsed JSON tree may take at most ten times its text; one address gets at most 1,024',
    'connections and all of them 4,096 (half the descriptors); buffers of 2 MiB and more go back to the system',
    'when freed. The reference keeps every parked message whole (with its padding and its parsed tree), reads',
    'a 4 MiB join body whole before looking at it, and holds every stalled body and connection for ever.',
    '',
  ];
  replaceSection(path.join(root, 'bench/README.md'), 'Abuse', lines);
}

await main();
