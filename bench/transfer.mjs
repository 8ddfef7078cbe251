// Transfers through the host over loopback, each against its reference in the same run,
// with curl as the client of both:
//   - upload of 1 GiB to this PC in 8 MiB chunks (one stream, then four at once) against
//     nginx taking the same sealed bytes with WebDAV PUT into files;
//   - download of a 1 GiB local file against nginx serving the same file with sendfile;
//   - relay of 1 GiB from one device to another against a one-process socket copy
//     (bench/lib/socket-copy.mjs) of the same bytes;
//   - 10,000 files of 4 KiB sent by the host as bundles against the same files one by one
//     (a second host started with -no-bundle);
// and the host's peak resident memory (VmHWM) in each. Best of --runs (default 3).
//
//   node bench/transfer.mjs [--size-mib 1024] [--files 10000] [--runs 3] [--only upload,download,relay,bundles]
//                           [--write-readme]
// Needs TAVRIN_BIN, KX_WWW_DIST and nginx (bench/transfer.sh sees to all three).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempDir, removeDir } from '../tests/integration/lib/host.mjs';
import { startNginx, nginxVersion } from './lib/nginx.mjs';
import { replaceSection } from './lib/readme.mjs';
import { MiB, makeRandomFile, makeSmallFiles } from './lib/transfer-setup.mjs';
import { benchUpload, benchDownload, benchRelay, benchBundles } from './lib/transfer-runs.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const argOf = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const sizeMiB = Number(argOf('--size-mib', 1024));
const size = sizeMiB * MiB;
const fileCount = Number(argOf('--files', 10000));
const runs = Math.max(1, Number(argOf('--runs', 3)));
const only = argOf('--only', 'upload,download,relay,bundles').split(',');

const GiBs = (bytes, ms) => bytes / 1024 ** 3 / (ms / 1000);
const best = (list, rate) => Math.max(...list.map(rate));
const mib = (bytes) => (bytes / MiB).toFixed(1);
const sizeText = sizeMiB % 1024 === 0 ? `${sizeMiB / 1024} GiB` : `${sizeMiB} MiB`;

// One table row: best host rate, best reference rate, their ratio, the goal and the memory.
function row(what, result, { rate, unit, refName, goal }) {
  const h = best(result.host, rate);
  const r = best(result.ref, rate);
  const ratio = h / r;
  const all = (list) => list.map((x) => rate(x).toFixed(unit === 'files/s' ? 0 : 2)).join(' / ');
  // CPU seconds of the serving process(es) for the whole transfer, least of the runs.
  const cpu = (list) => Math.min(...list.map((x) => x.cpu)) / 1000;
  const hc = cpu(result.host);
  const rc = cpu(result.ref);
  console.log(
    `${what}: host ${all(result.host)} ${unit}; ${refName} ${all(result.ref)} ${unit}; ` +
      `best ${h.toFixed(2)} vs ${r.toFixed(2)} = ${ratio.toFixed(2)} (goal >= ${goal}); CPU s ${hc.toFixed(2)} vs ${rc.toFixed(2)}; ` +
      `host peak RSS ${mib(result.rss)} MiB`,
  );
  return {
    what,
    h,
    r,
    ratio,
    goal,
    unit,
    refName,
    hc,
    rc,
    rss: result.rss,
    hostRuns: all(result.host),
    refRuns: all(result.ref),
  };
}

async function main() {
  const work = await tempDir('tavrin-bench-transfer-');
  const rows = [];
  let nginx;
  const loadBefore = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  try {
    const serve = path.join(work, 'serve');
    fs.mkdirSync(serve);
    const plainFile = path.join(serve, 'file.bin');
    const sha = await makeRandomFile(plainFile, size);
    nginx = await startNginx(work, { serveDir: serve });
    const rateOf = (x) => GiBs(x.bytes, x.ms);
    const common = { work, nginx, plainFile, size, sha, runs };

    if (only.includes('upload')) {
      for (const streams of [1, 4]) {
        const result = await benchUpload({ ...common, streams });
        rows.push(
          row(`Upload ${sizeText}, 8 MiB chunks, ${streams === 1 ? 'one stream' : `${streams} streams`}`, result, {
            rate: rateOf,
            unit: 'GiB/s',
            refName: 'nginx PUT',
            goal: 0.85,
          }),
        );
      }
    }
    if (only.includes('download')) {
      rows.push(
        row(`Download ${sizeText}`, await benchDownload(common), {
          rate: rateOf,
          unit: 'GiB/s',
          refName: 'nginx sendfile',
          goal: 0.7,
        }),
      );
    }
    if (only.includes('relay')) {
      rows.push(
        row(`Relay ${sizeText}, 8 MiB segments`, await benchRelay(common), {
          rate: rateOf,
          unit: 'GiB/s',
          refName: 'socket copy',
          goal: 0.5,
        }),
      );
    }
    if (only.includes('bundles')) {
      const folder = path.join(work, 'small', `${fileCount} files`);
      await makeSmallFiles(folder, fileCount, 4096);
      const result = await benchBundles({ ...common, folder, count: fileCount });
      const r = row(`${fileCount} files of 4 KiB to a browser, as bundles`, result, {
        rate: (x) => x.files / (x.ms / 1000),
        unit: 'files/s',
        refName: '-no-bundle, one by one',
        goal: 10,
      });
      r.refRss = result.refRss;
      rows.push(r);
      // The same runs counted from the host window's request, the offer included.
      const whole = (x) => ({ ...x, ms: x.ms + x.offerMs });
      const w = row(
        `${fileCount} files of 4 KiB, as bundles, the offer included`,
        { ...result, host: result.host.map(whole), ref: result.ref.map(whole) },
        { rate: (x) => x.files / (x.ms / 1000), unit: 'files/s', refName: '-no-bundle, one by one', goal: 10 },
      );
      w.refRss = result.refRss;
      rows.push(w);
    }
  } finally {
    await nginx?.stop();
    await removeDir(work);
  }
  const loadAfter = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  if (args.includes('--write-readme')) writeReadme(rows, { loadBefore, loadAfter });
}

function writeReadme(rows, { loadBefore, loadAfter }) {
  const num = (v, unit) => (unit === 'files/s' ? v.toFixed(0) : v.toFixed(2));
  const met = (x) => (x.ratio >= x.goal ? 'met' : 'not met');
  const memMet = rows.every((x) => x.rss < 64 * MiB && (x.refRss ?? 0) < 64 * MiB);
  const lines = [
    '## Transfers',
    '',
    `Command: \`bash bench/transfer.sh --write-readme\` (\`BUILD=<build folder>\`, default \`build\`; the figures below`,
    'come from a RelWithDebInfo build, -O2; about 6 minutes). Loopback, 2 cores shared with other builds and tests:',
    `load average ${loadBefore} before and ${loadAfter} after the run, so single runs swing by 2-3x and every figure`,
    `is the best of ${runs} runs. Host and reference take turns (which goes first alternates), and dirty pages are`,
    'written out (`sync`) before each timed run. The client is curl for both sides (one process per stream, one',
    'kept-alive connection, no "Expect: 100-continue"); what the host receives was sealed by the sending device',
    '(kxcrypto.js in Node) before the clock starts. Rates count file bytes. "CPU s" is the user + system time of',
    'the serving process(es) for one whole transfer (least of the runs), which the load disturbs much less than',
    'the wall clock.',
    '',
    `References, in the same run: ${nginxVersion()} (Debian package, started by the script as its own process`,
    'with its own configuration and prefix in a temporary folder, `worker_processes auto`, otherwise defaults)',
    'taking the same sealed 8 MiB chunks as WebDAV PUTs (one file each, written through its temporary file) and',
    'serving the same file with `sendfile on`; for the relay, `bench/lib/socket-copy.mjs`, one Node process that',
    "copies the sender's POST bodies straight into the receiver's open GET (the same curl commands as for the",
    'host). A 1 MiB `client_body_buffer_size` for nginx was tried and made its uploads no faster. Small files:',
    'the host window sends a folder of 4 KiB files to a browser that takes bundles; the reference is a second',
    "host started with `-no-bundle`, the switch the program has for this, and the browser fetches the offer's",
    'entries one after another, as the dashboard does. The first of those rows counts from the accepted offer',
    "to the last byte (in real use a person accepts in between), the second from the host window's request,",
    'the offer included.',
    '',
    "The absolute rates are far below this machine's when it is quiet (nginx with one curl client was seen at",
    'about 1.0 GiB/s up and 1.4 GiB/s down then); the ratios and the CPU times are the figures to',
    'compare. The download reference sends with sendfile and copies nothing itself, where the host reads, seals',
    'and writes every byte, hence its CPU time; the upload reference writes what arrives, where the host also',
    'opens every record.',
    '',
    '| Transfer | Host | Reference | Ratio | Goal | CPU s, host / reference | Host peak RSS (MiB) |',
    '|---|---|---|---|---|---|---|',
    ...rows.map(
      (x) =>
        `| ${x.what} | ${num(x.h, x.unit)} ${x.unit} | ${num(x.r, x.unit)} ${x.unit} (${x.refName}) | ` +
        `${x.ratio.toFixed(2)} | ≥ ${x.goal} (${met(x)}) | ${x.hc.toFixed(2)} / ${x.rc.toFixed(2)} | ` +
        `${mib(x.rss)}${x.refRss ? ` (-no-bundle: ${mib(x.refRss)})` : ''} |`,
    ),
    '',
    'All runs (host; reference):',
    ...rows.map((x) => `- ${x.what}: ${x.hostRuns}; ${x.refRuns} ${x.unit}`),
    '',
    `Memory goal: under 64 MiB resident (VmHWM of the host process, one fresh host per row) whatever the file`,
    `size; ${memMet ? 'met in every row above' : 'NOT met in every row above'}.`,
    '',
    'Found and fixed while measuring: the host answered a small file sent one by one only after about 40 ms',
    '(22 files per second): a streamed reply goes out as its head and then its body in two writes, and with',
    "Nagle's algorithm on the body waited for the client's delayed ACK of the head. Sockets now have",
    'TCP_NODELAY (host/http/server.cpp); one by one went to about 1500 files per second in the same conditions.',
    '',
  ];
  replaceSection(path.join(root, 'bench/README.md'), 'Transfers', lines);
}

await main();
