// Crash safety: uploads to this PC while the host is killed with SIGKILL at random moments
// and started again on the same port, settings folder and save folder. Clients behave as
// phones do: they join again after a restart (same id and key), ask what the host holds and
// send only the rest; an offer the host lost is offered again under the same transfer id.
// At the end every file must be in the save folder exactly once and byte-exact, no part
// file may be left, and the settings file must parse.
//
//   node bench/soak-kill.mjs [--uploads N] [--clients N] [--write-readme]
//
// TAVRIN_BIN is the program (default build/tavrin-lite); KX_WWW_DIST the built dashboard.
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { startHost, freePort, tempDir, removeDir } from '../tests/integration/lib/host.mjs';
import { Sender, MiB, R, partFilesIn } from '../tests/integration/lib/sender.mjs';
import { newIdentity } from '../tests/integration/lib/device.mjs';
import { replaceSection } from './lib/readme.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { values: opt } = parseArgs({
  options: {
    uploads: { type: 'string', default: '600' },
    clients: { type: 'string', default: '8' },
    'write-readme': { type: 'boolean', default: false },
  },
});
const UPLOADS = Number(opt.uploads);
const CLIENTS = Number(opt.clients);
// Sizes of every kind a phone sends: empty, one byte, one record, a few, several chunks.
const SIZES = [0, 1, R, R + 1, 3 * R - 5, MiB + 3, 4 * MiB, 9 * MiB + 17, 24 * MiB];
const CHUNK = MiB;
const KILL_EVERY_MS = [400, 2500];
const GIVE_UP_MS = 20 * 60 * 1000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const between = ([a, b]) => a + Math.floor(Math.random() * (b - a));
const stub = { after() {} };

const data = await tempDir('kx-soak-data-');
const save = await tempDir('kx-soak-save-');
const port = await freePort();
let host = null;
let kills = 0;
let stopped = false;

const start = async () => {
  host = await startHost({ dataDir: data, dir: save, port, args: ['-accept-all'] });
};

// Kills the host at random moments and starts it again, until the uploads are through.
async function killer() {
  while (!stopped) {
    await sleep(between(KILL_EVERY_MS));
    if (stopped) break;
    host.proc.kill('SIGKILL');
    await host.stop();
    kills++;
    await start();
  }
}

// One client: its own id and key for the whole run, its files one after the other.
async function client(n, jobs) {
  const identity = newIdentity();
  const id = `soak-${n.toString().padStart(2, '0')}-${crypto.randomBytes(4).toString('hex')}`;
  let sender = null;
  let hostPid = 0;
  for (const job of jobs) {
    for (const end = Date.now() + GIVE_UP_MS; ;) {
      if (Date.now() > end) throw new Error(`${job.name}: not through in ${GIVE_UP_MS / 60000} min`);
      try {
        if (!sender || hostPid !== host.proc.pid) {
          hostPid = host.proc.pid;
          sender = await Sender.join(stub, host, { id, name: `Soak ${n}` }, identity);
        }
        const st = await sender.status(job.tid, 0);
        if (st.status === 404) {
          // Not offered yet, or the host lost the offer: offer it (again) under the same id.
          await withTimeout(sender.offer(job.tid, [{ name: job.name, size: job.bytes.length }]), 10000);
          continue;
        }
        const key = await sender.fileKey(job.tid);
        if (st.status !== 200) throw new Error(`status ${st.status}`);
        if (st.json.done) break;
        for (const [a, b] of gaps(st.json.ranges, job.bytes.length)) {
          for (let off = a; off < b || (job.bytes.length === 0 && off === 0); off += CHUNK) {
            const upTo = Math.min(b, off + CHUNK);
            const res = await sender.put(job.tid, 0, off, await sender.seal(key, 0, job.bytes, off, upTo));
            if (res.status !== 200) throw new Error(`PUT ${res.status}`);
            if (job.bytes.length === 0) break;
          }
        }
      } catch {
        sender?.device.conn?.close().catch(() => {});
        sender = null;
        await sleep(200);
      }
    }
    job.through = true;
    sender?.device.conn?.close().catch(() => {});
    sender = null;
  }
}

function gaps(ranges, size) {
  const out = [];
  let at = 0;
  for (const [a, b] of ranges || []) {
    if (a > at) out.push([at, a]);
    at = Math.max(at, b);
  }
  if (at < size || size === 0) out.push([at, size]);
  return out;
}

function withTimeout(promise, ms) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('timed out')), ms);
    }),
  ]);
}

const jobs = Array.from({ length: UPLOADS }, (_, i) => {
  const size = SIZES[i % SIZES.length];
  return {
    tid: crypto.randomBytes(8).toString('hex'),
    name: `soak-${i.toString().padStart(3, '0')}.bin`,
    bytes: crypto.randomBytes(size),
    through: false,
  };
});
const totalBytes = jobs.reduce((n, j) => n + j.bytes.length, 0);

await start();
const t0 = Date.now();
const killing = killer();
try {
  await Promise.all(
    Array.from({ length: CLIENTS }, (_, n) =>
      client(
        n,
        jobs.filter((_, i) => i % CLIENTS === n),
      ),
    ),
  );
} finally {
  stopped = true;
  await killing;
}
const seconds = (Date.now() - t0) / 1000;

// What the save folder holds now.
const names = (await fsp.readdir(save)).filter((n) => !n.startsWith('.'));
const lost = [];
const damaged = [];
for (const job of jobs) {
  const file = path.join(save, job.name);
  const got = await fsp.readFile(file).catch(() => null);
  if (!got) lost.push(job.name);
  else if (!got.equals(job.bytes)) damaged.push(job.name);
}
const extra = names.filter((n) => !n.endsWith('.kxpart') && !jobs.some((j) => j.name === n));
const parts = await partFilesIn(save);
let settingsOk = true;
try {
  JSON.parse(await fsp.readFile(path.join(data, 'tavrin-host.json'), 'utf8'));
} catch {
  settingsOk = false;
}
await host.dispose();
await removeDir(data);
await removeDir(save);

const result = {
  kills,
  files: jobs.length,
  bytes: totalBytes,
  seconds,
  lost: lost.length,
  damaged: damaged.length,
  copies: extra.length,
  parts: parts.length,
  settingsOk,
};
console.log(JSON.stringify(result));
const failed = lost.length || damaged.length || extra.length || parts.length || !settingsOk;
if (failed) {
  console.log('lost', lost, 'damaged', damaged, 'copies', extra, 'part files', parts);
}

if (opt['write-readme']) {
  const md = [
    '## Crash safety (kill -9 soak)',
    '',
    `Command: \`bash bench/soak-kill.sh --uploads ${UPLOADS} --clients ${CLIENTS}\`. ${CLIENTS} clients upload`,
    `${jobs.length} files of mixed sizes (0 B to 24 MiB, ${(totalBytes / MiB).toFixed(1)} MiB in all) while the host is`,
    `killed with SIGKILL every ${KILL_EVERY_MS[0] / 1000}–${KILL_EVERY_MS[1] / 1000} s and started again.`,
    '',
    '| Kills survived | Files | MiB | Lost | Damaged | Extra copies | Part files left | Settings parse | Time |',
    '|---|---|---|---|---|---|---|---|---|',
    `| ${kills} | ${jobs.length} | ${(totalBytes / MiB).toFixed(1)} | ${lost.length} | ${damaged.length} | ${extra.length} | ${parts.length} | ${settingsOk ? 'yes' : 'no'} | ${seconds.toFixed(0)} s |`,
    '',
    `Goal: nothing lost, damaged, duplicated or left behind: ${failed ? 'not met' : 'met'}.`,
    '',
    'What made it hold. The first request of a receive waits until the stored settings name',
    'its part file, so no part file is made that a restarted host does not know. A finished',
    'offer stays stored (the newest 256, at most 150,000 files), so a sender that did not hear',
    'the last answer before the kill asks again and hears "done": before that, the host forgot',
    'the offer when its last file was saved, the sender offered the file again and it was',
    'saved twice ("name (1).ext"), and a page would have shown a saved file as failed.',
  ];
  replaceSection(path.join(root, 'bench/README.md'), 'Crash safety (kill -9 soak)', md);
}
process.exit(failed ? 1 : 0);
