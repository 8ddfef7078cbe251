// Crash safety between host apps: host A sends files to host B (B joined A as an app, both
// on loopback) while one of the two is killed with SIGKILL at random moments and started
// again on the same port and folders. A file sent while B is up goes as a push; while B is
// down (it stays away for up to three seconds) it is queued in A's Drop Queue and goes out
// once B is back. The sender behaves as a person at A's window would: a push that ends
// "failed" is sent again; one that a restart of A interrupted is followed in A's new
// window (A resumes it), and sent again only if A never takes it up; a queued drop is
// waited for.
// At the end every file must be in B's save folder exactly once and byte-exact, no part
// file may be left, and both hosts' settings files and A's queue file must parse.
//
//   node bench/soak-push.mjs [--files N] [--senders N] [--kill a|b|both] [--write-readme]
//
// TAVRIN_BIN is the program (default build/tavrin-lite). Runs in a network namespace of
// its own (bench/soak-push.sh): A looks for B on its networks when B stops answering.
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { api, startHost, freePort, tempDir, removeDir } from '../tests/integration/lib/host.mjs';
import { openHostWindow } from '../tests/integration/lib/ws.mjs';
import { adopt } from '../tests/integration/lib/apps.mjs';
import { MiB, R, partFilesIn } from '../tests/integration/lib/sender.mjs';
import { replaceSection } from './lib/readme.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { values: opt } = parseArgs({
  options: {
    files: { type: 'string', default: '300' },
    senders: { type: 'string', default: '4' },
    kill: { type: 'string', default: 'both' },
    'write-readme': { type: 'boolean', default: false },
  },
});
if (!['a', 'b', 'both'].includes(opt.kill)) {
  console.error('--kill: a (the sender), b (the receiver) or both');
  process.exit(2);
}
const FILES = Number(opt.files);
const SENDERS = Number(opt.senders);
const SIZES = [0, 1, R, 3 * R - 5, MiB + 3, 4 * MiB, 9 * MiB + 17, 24 * MiB];
const KILL_EVERY_MS = [500, 2500];
const AWAY_MS = [0, 3000];
const GIVE_UP_MS = 20 * 60 * 1000;
// A restarted A that has not taken up a push again in this time has forgotten it.
const RESUME_WITHIN_MS = 60 * 1000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const between = ([a, b]) => a + Math.floor(Math.random() * (b - a));

const folders = {
  dataA: await tempDir('kx-soakpush-a-'),
  dataB: await tempDir('kx-soakpush-b-'),
  save: await tempDir('kx-soakpush-save-'),
  src: await tempDir('kx-soakpush-src-'),
};
const portA = await freePort();
const portB = await freePort();
const A_ARGS = ['-watch-ms', '300'];
const B_ARGS = ['-accept-all'];

// The live pair: A, its window, B and B's id; `epoch` counts A's starts, so a sender can
// tell that A restarted under the pushes it had going.
const live = { a: null, win: null, b: null, bId: '', epoch: 0, up: false };
// `ended`: the pushes that ended without arriving, by their error.
const tally = { kills: 0, killsA: 0, killsB: 0, pushes: 0, drops: 0, resent: 0, resumed: 0, ended: {} };
let stopped = false;

async function startA() {
  live.a = await startHost({ dataDir: folders.dataA, port: portA, args: A_ARGS });
  live.win = await openHostWindow(live.a);
  live.epoch++;
}
const startB = async () => {
  live.b = await startHost({ dataDir: folders.dataB, dir: folders.save, port: portB, args: B_ARGS });
};

// B joins A as an app (as it does when it finds A) and A's window sees it connected.
// When B was back before A's watch saw it gone, A's window hears no new list: the last one
// it had already shows B connected.
async function pair() {
  try {
    live.bId = (await adopt(live.a, live.b, live.win.conn)).id;
  } catch (e) {
    const lists = live.win.conn.filter((m) => m.type === 'peers');
    const bId = (await api(live.b.port, '/api/info')).json.id;
    if (!(lists.at(-1)?.apps ?? []).some((a) => a.id === bId && a.state === 'connected')) throw e;
    live.bId = bId;
  }
}

async function killer() {
  while (!stopped) {
    await sleep(between(KILL_EVERY_MS));
    if (stopped) break;
    const victim = opt.kill === 'both' ? (Math.random() < 0.5 ? 'a' : 'b') : opt.kill;
    live.up = false;
    await live[victim].stop('SIGKILL');
    await keepLog(victim);
    tally.kills++;
    if (victim === 'a') {
      tally.killsA++;
      await startA();
    } else {
      tally.killsB++;
      await sleep(between(AWAY_MS)); // sends now are queued drops
      await startB();
    }
    for (let tries = 0; ; tries++) {
      try {
        await pair();
        break;
      } catch (e) {
        if (tries > 5) throw e;
        await sleep(500);
      }
    }
    live.up = true;
  }
}

// The state `win` (A's window) last heard for push `tid`, or '' when none. A window that
// closed in a kill keeps what it heard before.
function lastPush(win, tid) {
  const seen = win.conn.filter((m) => m.type === 'push' && m.tid === tid);
  return seen.length ? seen[seen.length - 1] : {};
}
const pushState = (win, tid) => lastPush(win, tid).state ?? '';
// With SOAK_LOGS=<folder>, what each start of A and B printed goes to a.log and b.log there.
async function keepLog(which) {
  if (!process.env.SOAK_LOGS) return;
  const host = live[which];
  const text = `--- ${which} start ---\n${host.stdout()}${host.stderr()}\n`;
  await fsp.appendFile(path.join(process.env.SOAK_LOGS, `${which}.log`), text);
}
const countEnd = (why) => (tally.ended[why] = (tally.ended[why] ?? 0) + 1);
// What A logged when push `tid` was declined: the answer's status and state.
function whyDeclined(a, tid) {
  const line = a
    .stdout()
    .concat(a.stderr())
    .split('\n')
    .find((l) => l.includes(`push declined ${tid} `));
  return line && `declined (${line.slice(line.indexOf(tid) + tid.length + 1).trim()})`;
}

async function queueState(qid) {
  if (!live.win) throw new Error('A is restarting');
  const res = await api(portA, '/api/queue', { headers: { 'X-KX-Token': live.win.join.token } });
  if (res.status !== 200) throw new Error(`queue ${res.status}`);
  return (res.json.items ?? []).find((i) => i.qid === qid)?.state ?? 'gone';
}

// One file from A to B, until A reports it delivered.
async function send(job) {
  for (const end = Date.now() + GIVE_UP_MS; ;) {
    if (Date.now() > end) throw new Error(`${job.name}: not through in ${GIVE_UP_MS / 60000} min`);
    try {
      const { epoch, win } = live;
      const res = await api(portA, '/api/outbox', {
        method: 'POST',
        headers: { 'X-KX-Token': win.join.token },
        body: { to: live.bId, paths: [job.path] },
      });
      if (res.status !== 200) throw new Error(`outbox ${res.status}`);
      if (job.sends++ > 0) tally.resent++;
      if (res.json.queued) {
        tally.drops++;
        for (;;) {
          await sleep(300);
          // A down or restarting: the drop is in its queue file, so ask again later.
          const state = await queueState(res.json.qid).catch(() => 'unknown');
          if (state === 'delivered') return;
          if (state === 'failed' || state === 'gone') {
            countEnd(`queued drop ${state}`);
            break; // send it again
          }
        }
      } else {
        tally.pushes++;
        // The window (of one start of A) this push was last heard in, and since when A's
        // newer start has not taken it up.
        let heardIn = { epoch, win, a: live.a };
        let unheardSince = 0;
        for (;;) {
          await sleep(300);
          if (live.epoch !== heardIn.epoch) {
            if (live.win && pushState(live.win, res.json.tid)) {
              heardIn = { epoch: live.epoch, win: live.win, a: live.a };
              unheardSince = 0;
              tally.resumed++;
            } else {
              unheardSince ||= Date.now();
              if (Date.now() - unheardSince > RESUME_WITHIN_MS) {
                countEnd('forgotten by A');
                // Named, to be looked up in the logs (SOAK_LOGS).
                console.error(
                  `forgotten by A: push ${res.json.tid} (${job.name}), unheard since ${new Date(unheardSince).toISOString()}`,
                );
                break;
              }
            }
          }
          const last = lastPush(heardIn.win, res.json.tid);
          if (last.state === 'done') return;
          if (['failed', 'declined', 'pin'].includes(last.state)) {
            countEnd(last.error || whyDeclined(heardIn.a, res.json.tid) || last.state);
            break;
          }
        }
      }
    } catch {
      await sleep(300); // A is down or restarting
    }
  }
}

const jobs = [];
for (let i = 0; i < FILES; i++) {
  const bytes = crypto.randomBytes(SIZES[i % SIZES.length]);
  const name = `drop-${i.toString().padStart(3, '0')}.bin`;
  await fsp.writeFile(path.join(folders.src, name), bytes);
  jobs.push({ name, path: path.join(folders.src, name), bytes, sends: 0 });
}
const totalBytes = jobs.reduce((n, j) => n + j.bytes.length, 0);

await startA();
await startB();
await pair();
live.up = true;
const t0 = Date.now();
const killing = killer();
try {
  const queue = [...jobs];
  await Promise.all(
    Array.from({ length: SENDERS }, async () => {
      for (let job = queue.shift(); job; job = queue.shift()) await send(job);
    }),
  );
} finally {
  stopped = true;
  await killing;
}
const seconds = (Date.now() - t0) / 1000;
// Let B finish writing what it has been told is done before looking.
await sleep(1000);

const names = (await fsp.readdir(folders.save)).filter((n) => !n.startsWith('.'));
const lost = [];
const damaged = [];
for (const job of jobs) {
  const got = await fsp.readFile(path.join(folders.save, job.name)).catch(() => null);
  if (!got) lost.push(job.name);
  else if (!got.equals(job.bytes)) damaged.push(job.name);
}
const copies = names.filter((n) => !n.endsWith('.kxpart') && !jobs.some((j) => j.name === n));
const parts = await partFilesIn(folders.save);
// The queue file exists once something was queued; the settings files always.
const parses = async (file, mayBeMissing = false) => {
  const text = await fsp.readFile(file, 'utf8').catch(() => null);
  if (text === null) return mayBeMissing;
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
};
const filesOk =
  (await parses(path.join(folders.dataA, 'tavrin-host.json'))) &&
  (await parses(path.join(folders.dataB, 'tavrin-host.json'))) &&
  (await parses(path.join(folders.dataA, 'tavrin-queue.json'), tally.drops === 0));
await keepLog('a');
await keepLog('b');
await live.a.dispose();
await live.b.dispose();
for (const d of Object.values(folders)) await removeDir(d);

const result = { ...tally, files: jobs.length, bytes: totalBytes, seconds, lost, damaged, copies, parts, filesOk };
console.log(JSON.stringify(result));
const failed = lost.length || damaged.length || copies.length || parts.length || !filesOk;

if (opt['write-readme']) {
  const heading = `Crash safety between host apps (kill -9 soak${opt.kill === 'both' ? '' : `, ${opt.kill === 'a' ? 'sender' : 'receiver'} only`})`;
  const md = [
    `## ${heading}`,
    '',
    `Command: \`bash bench/soak-push.sh --files ${FILES} --senders ${SENDERS} --kill ${opt.kill}\`. Host A sends ${jobs.length} files`,
    `(0 B to 24 MiB, ${(totalBytes / MiB).toFixed(1)} MiB in all, ${SENDERS} at a time) to host B while ${opt.kill === 'both' ? 'one of the two' : opt.kill === 'a' ? 'A' : 'B'} is`,
    `killed with SIGKILL every ${KILL_EVERY_MS[0] / 1000}–${KILL_EVERY_MS[1] / 1000} s and started again (B stays away for up to`,
    `${AWAY_MS[1] / 1000} s, so sends in that time are queued drops). A push that failed is sent again; one that a restart`,
    `of A interrupted is followed until A resumes it, and sent again only if A has not taken it up within ${RESUME_WITHIN_MS / 1000} s.`,
    '',
    '| Kills (A / B) | Pushes | Queued drops | Resumed by A | Sent again | Files | MiB | Lost | Damaged | Extra copies | Part files left | Files parse | Time |',
    '|---|---|---|---|---|---|---|---|---|---|---|---|---|',
    `| ${tally.killsA} / ${tally.killsB} | ${tally.pushes} | ${tally.drops} | ${tally.resumed} | ${tally.resent} | ${jobs.length} | ${(totalBytes / MiB).toFixed(1)} | ${lost.length} | ${damaged.length} | ${copies.length} | ${parts.length} | ${filesOk ? 'yes' : 'no'} | ${seconds.toFixed(0)} s |`,
    '',
    `Goal: nothing lost, damaged, duplicated or left behind: ${failed ? 'not met' : 'met'}.`,
    '',
    `Pushes and drops that ended without arriving (each was sent again): ${
      Object.entries(tally.ended)
        .map(([why, n]) => `${n} × ${why.replace(/http:\/\/127\.0\.0\.1:\d+/, '')}`)
        .join('; ') || 'none'
    }.`,
  ];
  if (copies.length || parts.length) {
    md.push(
      '',
      'A push is stored when it starts, resumed under its transfer id after a restart of A, and waits',
      '"away" while B is down.',
    );
    if (copies.length && tally.resent)
      md.push('A copy is left when the sender sends a file again while its first push still arrives.');
    if (copies.length && !tally.resent)
      md.push('Copies were left although no file was sent again: B saved a file a second time, a fault not found yet.');
    if (parts.length) md.push('The cause of a part file left beside a file that arrived whole is not found yet.');
  }
  md.push('');
  replaceSection(path.join(root, 'bench/README.md'), heading, md);
}
process.exit(failed ? 1 : 0);
