// Browser AES-256-GCM throughput, side by side on one page in headless Chromium:
// WebCrypto, our WebAssembly engine (KXWasm) and noble's script AES-GCM, sealing and
// opening 64 KiB records on the page's thread; then KXWasm.Pool sealing 8 MiB slices with
// 1..cores workers.
//
//   node bench/browser-crypto.mjs [--seconds S] [--write-readme]
//
// Needs KX_WWW_DIST (the built dashboard folder). With --write-readme the figures replace
// the "## Browser crypto" section of bench/README.md.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'package.json'));
const { chromium } = require('playwright-core');
const esbuild = require('esbuild');

const args = process.argv.slice(2);
const seconds = Number(args[args.indexOf('--seconds') + 1]) || 1;
const writeReadme = args.includes('--write-readme');
const dist = path.resolve(process.env.KX_WWW_DIST || path.join(root, 'build/www/dist'));
if (!fs.existsSync(path.join(dist, 'kxaes-wasm.js'))) {
  console.error(`no built dashboard in ${dist}: build first or set KX_WWW_DIST`);
  process.exit(2);
}

// noble's AES-GCM, bundled for the page exactly as a dashboard would ship it.
async function bundleNoble() {
  const out = await esbuild.build({
    stdin: { contents: "import { gcm } from '@noble/ciphers/aes.js'; self.nobleGcm = gcm;", resolveDir: root },
    bundle: true,
    format: 'iife',
    minify: true,
    write: false,
    logLevel: 'silent',
  });
  return out.outputFiles[0].text;
}

function serve(files) {
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://x').pathname.slice(1);
    let body = files[name];
    if (body === undefined && /^[\w.-]+\.js$/.test(name) && fs.existsSync(path.join(dist, name))) {
      body = fs.readFileSync(path.join(dist, name));
    }
    if (body === undefined) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'content-type': name.endsWith('.html') ? 'text/html' : 'text/javascript' });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page. Figures are MB/s (10^6 bytes per second of plain data).
async function measureInPage(seconds) {
  const R = 65536;
  const rand = (n) => {
    const b = new Uint8Array(n);
    for (let i = 0; i < n; i += R) crypto.getRandomValues(b.subarray(i, Math.min(n, i + R)));
    return b;
  };
  const nonceOf = (idx) => {
    const n = new Uint8Array(12);
    new DataView(n.buffer).setBigUint64(4, BigInt(idx));
    return n;
  };
  const key = rand(32);
  const size = 16 * R;
  const aad = new TextEncoder().encode('kx1|' + size);
  const plain = rand(size);
  const ck = await crypto.subtle.importKey('raw', key, 'AES-GCM', false, ['encrypt', 'decrypt']);
  const engine = new KXWasm.Engine(KXWasm.module);
  const alg = (i) => ({ name: 'AES-GCM', iv: nonceOf(i), additionalData: aad, tagLength: 128 });

  // One pass = the 16 records of a 1 MiB slice, one record per call.
  const sealed = engine.seal(key, 0, 0, size, plain);
  const rec = (i) => plain.subarray(i * R, (i + 1) * R);
  const srec = (i) => sealed.subarray(i * (R + 16), (i + 1) * (R + 16));
  const passes = {
    'WebAssembly seal': async () => {
      for (let i = 0; i < 16; i++) engine.seal(key, 0, i, size, rec(i));
    },
    'WebAssembly open': async () => {
      for (let i = 0; i < 16; i++) engine.open(key, 0, i, size, srec(i));
    },
    'WebAssembly seal, 16 records per call': async () => {
      engine.seal(key, 0, 0, size, plain);
    },
    'noble seal': async () => {
      for (let i = 0; i < 16; i++) nobleGcm(key, nonceOf(i), aad).encrypt(rec(i));
    },
    'noble open': async () => {
      for (let i = 0; i < 16; i++) nobleGcm(key, nonceOf(i), aad).decrypt(srec(i));
    },
    'WebCrypto seal': async () => {
      for (let i = 0; i < 16; i++) await crypto.subtle.encrypt(alg(i), ck, rec(i));
    },
    'WebCrypto open': async () => {
      for (let i = 0; i < 16; i++) await crypto.subtle.decrypt(alg(i), ck, srec(i));
    },
  };
  // The machine is shared, so the engines take turns: many short timed slices, round
  // robin, and each engine's median slice. Load then weighs on every engine alike.
  async function rates(table, bytes) {
    for (const pass of Object.values(table)) {
      // Warm up: WebAssembly starts in the baseline compiler and tiers up after some calls.
      for (const t0 = performance.now(); performance.now() - t0 < 250;) await pass();
    }
    const slices = Object.fromEntries(Object.keys(table).map((name) => [name, []]));
    for (let round = 0; round < 15; round++) {
      for (const [name, pass] of Object.entries(table)) {
        let done = 0;
        const t0 = performance.now();
        while (performance.now() - t0 < seconds * 100) {
          await pass();
          done += bytes;
        }
        slices[name].push(done / 1e6 / ((performance.now() - t0) / 1000));
      }
    }
    const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
    return Object.fromEntries(Object.entries(slices).map(([name, xs]) => [name, median(xs)]));
  }
  const single = await rates(passes, size);

  // The pool: an 8 MiB slice split over the workers, as sealSlice does.
  const big = rand(8 * 1024 * 1024);
  const cores = navigator.hardwareConcurrency || 2;
  const pools = [];
  const table = {
    '1 engine on the page': async () => {
      engine.seal(key, 0, 0, big.length, big);
    },
  };
  for (let n = 1; n <= cores; n++) {
    const p = new KXWasm.Pool(n, 'kxworker.js');
    pools.push(p);
    table[`Pool of ${n}`] = () => p.seal(key, 0, 0, big.length, big);
  }
  let pool;
  try {
    pool = await rates(table, big.length);
  } finally {
    for (const p of pools) p.close();
  }
  return { single, pool, cores, userAgent: navigator.userAgent };
}

function report(r, command) {
  const f = (x) => x.toFixed(1);
  const s = r.single;
  const lines = [];
  lines.push('## Browser crypto', '');
  lines.push(
    `Command: \`${command}\` (headless Chromium ${r.userAgent.match(/Chrome\/([\d.]+)/)?.[1] ?? ''}, ` +
      `${r.cores} cores; median of 15 interleaved ${(seconds / 10).toFixed(1)}-second slices per engine, MB/s of plain data, one page thread). ` +
      `Load average before/after the run: ${r.load.map((x) => x.toFixed(1)).join(' / ')} ` +
      '(other builds on the shared machine slow every engine alike; compare ratios within one run).',
    '',
  );
  lines.push('64 KiB records, one record per call, all three engines measured in the same run:', '');
  lines.push(
    '| Operation | WebAssembly (KXWasm) | noble (script) | WebCrypto | WebAssembly / noble | WebAssembly / WebCrypto |',
  );
  lines.push('|---|---|---|---|---|---|');
  for (const op of ['seal', 'open']) {
    const w = s[`WebAssembly ${op}`],
      n = s[`noble ${op}`],
      c = s[`WebCrypto ${op}`];
    lines.push(`| ${op} | ${f(w)} | ${f(n)} | ${f(c)} | ${(w / n).toFixed(2)} | ${(w / c).toFixed(2)} |`);
  }
  lines.push(
    '',
    `WebAssembly sealing 16 records (1 MiB) per call: ${f(s['WebAssembly seal, 16 records per call'])} MB/s ` +
      `(${(s['WebAssembly seal, 16 records per call'] / s['noble seal']).toFixed(2)} x noble, same run).`,
    '',
  );
  lines.push(
    'Worker pool (KXWasm.Pool, kxworker.js) sealing 8 MiB slices; reference: one engine on the page in the same run:',
    '',
  );
  lines.push('| Sealer | MB/s | ratio to one engine on the page |', '|---|---|---|');
  const base = r.pool['1 engine on the page'];
  for (const [name, v] of Object.entries(r.pool)) lines.push(`| ${name} | ${f(v)} | ${(v / base).toFixed(2)} |`);
  return lines.join('\n') + '\n';
}

function replaceSection(file, text) {
  const md = fs.readFileSync(file, 'utf8');
  const start = md.indexOf('## Browser crypto');
  if (start < 0) return fs.writeFileSync(file, md.trimEnd() + '\n\n' + text);
  const next = md.indexOf('\n## ', start + 1);
  const rest = next < 0 ? '' : md.slice(next + 1);
  fs.writeFileSync(file, md.slice(0, start) + text + (rest ? '\n' + rest : ''));
}

const files = {
  'bench.html':
    '<!doctype html><meta charset="utf-8"><title>bench</title>' +
    '<script src="kxaes-wasm.js"></script><script src="kxwasm.js"></script><script src="noble-gcm.js"></script>',
  'noble-gcm.js': await bundleNoble(),
};
const server = await serve(files);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-bench-chromium-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/bench.html`);
  const loadBefore = os.loadavg()[0];
  const result = await page.evaluate(measureInPage, seconds);
  result.load = [loadBefore, os.loadavg()[0]];
  const text = report(result, 'bash bench/browser-crypto.sh' + (seconds !== 1 ? ` --seconds ${seconds}` : ''));
  process.stdout.write(text);
  if (writeReadme) replaceSection(path.join(root, 'bench/README.md'), text);
} finally {
  if (context) await context.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
