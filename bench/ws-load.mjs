// WebSocket load on the host: N devices join over loopback and each keeps one connection
// open, so every connect and every rename sends the whole peer list to every device.
// For N in the given sizes it reports
//   - the host's resident memory (VmRSS) with all N connected,
//   - the time from the last device's socket opening to the last device holding a peer
//     list with N + 1 entries (the host first),
//   - CPU time and wall time per broadcast, over a series of renames,
// and, as the reference measured in the same run, a plain Node `ws` server that sends a
// message of the same size to the same N clients for each rename.
//
//   node bench/ws-load.mjs [--sizes 100,200,500] [--renames 20] [--write-readme]
//
// Needs the built program (TAVRIN_BIN, default build/tavrin-lite). Loopback only; every
// phase has a time bound, and the hosts and the reference server are stopped at the end.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { until, openClient, openAll } from './lib/ws-clients.mjs';
import { startHost, api, freePort } from '../tests/integration/lib/host.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const argOf = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const TICK_HZ = 100; // Linux USER_HZ: /proc/<pid>/stat counts CPU time in 1/100 s

async function main() {
  const sizes = argOf('--sizes', '100,200,500')
    .split(',')
    .map(Number)
    .filter((n) => n > 0 && n <= 1000);
  const renames = Math.min(50, Math.max(1, Number(argOf('--renames', 20))));
  const rows = [];
  for (const n of sizes) {
    const host = await startHost();
    try {
      rows.push({ n, host: await measureHost(host, n, renames), ref: await measureReference(n, renames) });
    } finally {
      await host.dispose();
    }
    const r = rows.at(-1);
    console.log(
      `${n} devices: host RSS ${mib(r.host.rss)} MiB, last join -> full peer lists ${r.host.joinMs.toFixed(1)} ms, ` +
        `per broadcast ${r.host.cpuMs.toFixed(2)} ms CPU / ${r.host.wallMs.toFixed(1)} ms wall (${kib(r.host.bytes)} KiB each); ` +
        `reference ws server: ${r.ref.cpuMs.toFixed(2)} ms CPU / ${r.ref.wallMs.toFixed(1)} ms wall, RSS ${mib(r.ref.rss)} MiB`,
    );
  }
  if (args.includes('--write-readme')) writeReadme(rows, renames);
}

const mib = (bytes) => (bytes / 1048576).toFixed(1);
const kib = (bytes) => (bytes / 1024).toFixed(0);

function procStatus(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
}

// User plus system CPU time of a process, in milliseconds.
function cpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICK_HZ; // utime, stime
}

async function measureHost(host, n, renames) {
  const pid = host.proc.pid;
  const tokens = [];
  for (let i = 0; i < n; i++) {
    const res = await api(host.port, '/api/join', {
      method: 'POST',
      body: { id: `bench-${String(i).padStart(4, '0')}`, name: `Device ${i}`, kind: 'phone', caps: ['e2e'] },
    });
    if (res.status !== 200) throw new Error(`join ${i}: ${res.status} ${res.text}`);
    tokens.push(res.json.token);
  }
  const url = (t) => `ws://127.0.0.1:${host.port}/ws?t=${t}`;
  const clients = await openAll(tokens.slice(0, n - 1).map(url));
  try {
    // Let the broadcasts of the first n - 1 connects drain: every client holds n - 1 + 1 entries.
    const lastBefore = `"id":"bench-${String(n - 2).padStart(4, '0')}"`;
    for (const c of clients) c.watch(lastBefore);
    await until(() => clients.every((c) => c.seen(lastBefore) !== null), 'drain of the first connects');

    const lastId = `"id":"bench-${String(n - 1).padStart(4, '0')}"`;
    for (const c of clients) c.watch(lastId);
    const last = openClient(url(tokens[n - 1]));
    last.watch(lastId);
    clients.push(last);
    const openedAt = await last.opened;
    await until(() => clients.every((c) => c.seen(lastId) !== null), 'a full peer list on every device');
    const joinMs = Math.max(...clients.map((c) => c.seen(lastId))) - openedAt;
    const rss = procStatus(pid);

    // Renames by one device: each sends the full list to all n devices.
    const before = clients.map((c) => c.count);
    const cpu0 = cpuMs(pid);
    const t0 = performance.now();
    for (let k = 0; k < renames; k++) clients[0].ws.send(JSON.stringify({ type: 'name', name: `Renamed ${k}` }));
    await until(() => clients.every((c, i) => c.count - before[i] >= renames), 'the rename broadcasts');
    const wall = performance.now() - t0;
    const cpu = cpuMs(pid) - cpu0;
    if (clients.some((c) => c.closed)) throw new Error('the host closed bench connections');
    return {
      rss: Math.max(rss, procStatus(pid)),
      joinMs,
      cpuMs: cpu / renames,
      wallMs: wall / renames,
      bytes: clients[0].bytes,
    };
  } finally {
    for (const c of clients) c.ws.terminate();
  }
}

// The reference: a Node ws server in its own process that, for each "name" message,
// sends every client one message as large as the host's peer list for n devices.
async function measureReference(n, renames) {
  const port = await freePort();
  const server = spawn(
    process.execPath,
    [fileURLToPath(import.meta.url), '--reference-server', '--port', String(port)],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  try {
    await new Promise((resolve, reject) => {
      server.stdout.once('data', resolve);
      server.once('exit', (code) => reject(new Error(`reference server exited with ${code}`)));
    });
    const clients = await openAll(Array.from({ length: n }, () => `ws://127.0.0.1:${port}/`));
    try {
      const before = clients.map((c) => c.count);
      const cpu0 = cpuMs(server.pid);
      const t0 = performance.now();
      for (let k = 0; k < renames; k++) clients[0].ws.send(JSON.stringify({ type: 'name', devices: n + 1 }));
      await until(() => clients.every((c, i) => c.count - before[i] >= renames), 'the reference broadcasts');
      const wall = performance.now() - t0;
      return { cpuMs: (cpuMs(server.pid) - cpu0) / renames, wallMs: wall / renames, rss: procStatus(server.pid) };
    } finally {
      for (const c of clients) c.ws.terminate();
    }
  } finally {
    server.kill('SIGKILL');
  }
}

async function referenceServer(port) {
  const wss = new WebSocketServer({ host: '127.0.0.1', port, perMessageDeflate: false });
  // One peer entry as the host writes it (id, name, kind, online, pub, caps, net, v).
  const entry = JSON.stringify({
    id: 'bench-0000',
    name: 'Device 0',
    kind: 'phone',
    online: true,
    pub: 'B'.repeat(88),
    caps: ['e2e'],
    net: 'local',
    v: '1.2',
  });
  wss.on('connection', (ws) => {
    ws.on('message', (data) => {
      const msg = JSON.parse(data);
      const payload = JSON.stringify({
        type: 'peers',
        peers: Array.from({ length: msg.devices }, () => JSON.parse(entry)),
        apps: [],
      });
      for (const client of wss.clients) client.send(payload);
    });
  });
  wss.on('listening', () => process.stdout.write('ready\n'));
}

function verdict({ n, host: h }) {
  const memOk = h.rss < 64 * 1048576;
  const timeOk = h.joinMs < 100;
  return (
    `At ${n} devices: ${mib(h.rss)} MiB resident (${memOk ? 'met' : 'not met'}), ` +
    `${h.joinMs.toFixed(1)} ms to full peer lists (${timeOk ? 'met' : 'not met'}).`
  );
}

function writeReadme(rows, renames) {
  const file = path.join(root, 'bench/README.md');
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const lines = [
    '## WebSocket load',
    '',
    `Command: \`bash bench/ws-load.sh --write-readme\` (\`BUILD=<build folder>\`, default \`build\`). N devices join`,
    'over loopback and each opens one WebSocket; the bench client (one Node process, same 2 cores) counts',
    'messages without parsing them. "Last join" is the time from the last device\'s socket opening to the',
    `last device holding a peer list with N + 1 entries. Per broadcast: ${renames} renames by one device, each`,
    "sending the whole list to all N devices; CPU is the host's user + system time from /proc (10 ms ticks,",
    `averaged). Reference in the same run: a Node \`ws\` server in its own process that sends a message of the`,
    `same size to the same N clients per rename. Load average after the run: ${load}.`,
    '',
    '| Devices | Host RSS (MiB) | Last join → full lists (ms) | List size (KiB) | Host CPU / broadcast (ms) | Reference CPU / broadcast (ms) | CPU ratio | Host wall / broadcast (ms) | Reference wall (ms) |',
    '|---|---|---|---|---|---|---|---|---|',
    ...rows.map(
      ({ n, host: h, ref: r }) =>
        `| ${n} | ${mib(h.rss)} | ${h.joinMs.toFixed(1)} | ${kib(h.bytes)} | ` +
        `${h.cpuMs.toFixed(2)} | ${r.cpuMs.toFixed(2)} | ${(h.cpuMs / Math.max(r.cpuMs, 0.01)).toFixed(2)} | ` +
        `${h.wallMs.toFixed(1)} | ${r.wallMs.toFixed(1)} |`,
    ),
    '',
    'Goal: under 64 MiB resident and under 100 ms from the 500th join to full peer lists.',
    verdict(rows.find((r) => r.n === 500) ?? rows.at(-1)),
    '',
  ];
  const text = fs.readFileSync(file, 'utf8');
  const start = text.indexOf('## WebSocket load');
  let out;
  if (start < 0) out = `${text.trimEnd()}\n\n${lines.join('\n')}`;
  else {
    const next = text.indexOf('\n## ', start + 1);
    out = text.slice(0, start) + lines.join('\n') + (next < 0 ? '' : `\n${text.slice(next + 1)}`);
  }
  fs.writeFileSync(file, out.endsWith('\n') ? out : `${out}\n`);
}

// Last, so that every constant above is initialised.
if (args.includes('--reference-server')) await referenceServer(Number(argOf('--port')));
else await main();
