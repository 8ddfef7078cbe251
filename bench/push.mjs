// A push of one file from one host to another over loopback (the host as the client: it
// reads, seals and PUTs 8 MiB segments, four at once) against an upload of the same size
// to a host by curl in 8 MiB chunks, four streams, sealed before the clock starts (the
// "upload to this PC" row of bench/transfer.mjs), measured in the same run and taking
// turns. Best of --runs (default 3).
//
//   node bench/push.mjs [--size-mib 1024] [--runs 3]
// Needs TAVRIN_BIN, KX_WWW_DIST and nginx, which the upload row starts as its own
// reference (bench/push.sh sees to all three).
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { api, startHost, tempDir, removeDir } from '../tests/integration/lib/host.mjs';
import { openHostWindow } from '../tests/integration/lib/ws.mjs';
import { startNginx } from './lib/nginx.mjs';
import { MiB, makeRandomFile, peakRss, settle } from './lib/transfer-setup.mjs';
import { benchUpload } from './lib/transfer-runs.mjs';

const args = process.argv.slice(2);
const argOf = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const size = Number(argOf('--size-mib', 1024)) * MiB;
const runs = Math.max(1, Number(argOf('--runs', 3)));
const GiBs = (bytes, ms) => bytes / 1024 ** 3 / (ms / 1000);

// Host A pushing `file` to host B: the time from B's acceptance to A's "done" (the "ms"
// of the final report), as {ms, bytes}.
async function pushOnce(a, b, win, appId, file) {
  const sent = await api(a.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': win.join.token },
    body: { to: appId, paths: [file] },
  });
  if (sent.status !== 200) throw new Error(`push not started: ${sent.text}`);
  const end = await win.conn.next(
    (m) => m.type === 'push' && m.tid === sent.json.tid && ['done', 'failed', 'declined', 'pin'].includes(m.state),
    600000,
  );
  if (end.state !== 'done') throw new Error(`push ended ${JSON.stringify(end)}`);
  const saved = path.join(b.dir, path.basename(file));
  if ((await fsp.stat(saved)).size !== size) throw new Error('the pushed file has the wrong size');
  await fsp.rm(saved);
  return { ms: end.ms, bytes: size };
}

async function main() {
  const work = await tempDir('tavrin-bench-push-');
  const loadBefore = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const push = [];
  const upload = [];
  let nginx;
  let a;
  let b;
  try {
    const serve = path.join(work, 'serve');
    fs.mkdirSync(serve);
    const plainFile = path.join(serve, 'file.bin');
    const sha = await makeRandomFile(plainFile, size);
    nginx = await startNginx(work, { serveDir: serve });
    b = await startHost({ args: ['-accept-all', '-no-reconnect'] });
    a = await startHost({ args: ['-no-reconnect'] });
    const win = await openHostWindow(a);
    const connected = await api(a.port, '/api/connect', {
      method: 'POST',
      headers: { 'X-KX-Token': win.join.token },
      body: { url: `127.0.0.1:${b.port}` },
    });
    if (connected.status !== 200) throw new Error(`connect: ${connected.text}`);

    for (let run = 1; run <= runs; run++) {
      // Turns: the push first in odd runs, the upload first in even ones.
      const pushRun = async () => {
        await settle();
        push.push(await pushOnce(a, b, win, connected.json.id, plainFile));
      };
      const uploadRun = async () => {
        const r = await benchUpload({ work, nginx, plainFile, size, sha, runs: 1, streams: 4 });
        upload.push(...r.host);
      };
      if (run % 2 === 1) {
        await pushRun();
        await uploadRun();
      } else {
        await uploadRun();
        await pushRun();
      }
      const last = (list) => GiBs(list.at(-1).bytes, list.at(-1).ms).toFixed(2);
      console.log(`run ${run}: push ${last(push)} GiB/s; upload to this PC ${last(upload)} GiB/s`);
    }
    const rssA = peakRss(a.proc.pid);
    const rssB = peakRss(b.proc.pid);
    const best = (list) => Math.max(...list.map((x) => GiBs(x.bytes, x.ms)));
    const all = (list) => list.map((x) => GiBs(x.bytes, x.ms).toFixed(2)).join(' / ');
    const loadAfter = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(
      `push ${all(push)} GiB/s; upload to this PC ${all(upload)} GiB/s; best ${best(push).toFixed(2)} vs ` +
        `${best(upload).toFixed(2)} = ${(best(push) / best(upload)).toFixed(2)} (goal >= 0.7); ` +
        `peak RSS sender ${(rssA / MiB).toFixed(1)} MiB, receiver ${(rssB / MiB).toFixed(1)} MiB; ` +
        `load ${loadBefore} before, ${loadAfter} after`,
    );
  } finally {
    await a?.dispose();
    await b?.dispose();
    await nginx?.stop();
    await removeDir(work);
  }
}

await main();
