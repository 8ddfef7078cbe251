// Dashboard pages against the real host for browser tests: a host that serves the built
// dashboard, a headless Chromium where every page gets its own context (its own storage,
// so its own device identity and key), and helpers to make files in a page, start sends,
// wait for transfer states and read back what arrived.
//
//   const host = await dashHost();                 // -accept-all, fixed host key
//   const chrome = await launchChrome();
//   const a = await openDash(chrome, host);        // joined, socket open
//   const [f] = await makeFiles(a, [{ name: 'a.bin', size: 1000 }]);
//   const tid = await sendFrom(a, hostIdOf(a), ['a.bin']);
//   await waitState(a, tid, 'done');
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startHost } from '../../integration/lib/host.mjs';
import { CHROMIUM, CHROMIUM_ARGS, wwwDist } from './harness.mjs';

export { startHost };

// The page's crypto engines and the query switch that picks each (WebCrypto is the default
// on 127.0.0.1, a secure context).
export const ENGINES = [
  { mode: 'webcrypto', query: '' },
  { mode: 'wasm', query: 'wasmcrypto=1' },
  { mode: 'js', query: 'jscrypto=1' },
];

export const TEST_HOST_KEY = 'feedfacefeedfacefeedfacefeedface';

// A host serving the dashboard from the build folder. acceptAll: offers to this PC are
// taken without a host window.
export function dashHost({ acceptAll = true, args = [], ...rest } = {}) {
  const all = ['-web', wwwDist(), '-hostkey', TEST_HOST_KEY, ...(acceptAll ? ['-accept-all'] : []), ...args];
  return startHost({ args: all, ...rest });
}

// Every page gets its own browser context (its own storage, so its own identity). Those
// contexts keep Blobs in memory only, which caps what a page can hold at a few hundred MiB;
// `persistent` uses one on-disk profile instead, and each page then gets an origin of its own
// on another loopback address (127.0.0.2, 127.0.0.3, …) to keep the identities apart.
export async function launchChrome(extraArgs = [], { persistent = false } = {}) {
  const args = [...CHROMIUM_ARGS, ...extraArgs];
  const errors = [];
  const watch = (page) => {
    page.on('pageerror', (e) => errors.push(String(e)));
    return page;
  };
  if (persistent) {
    const profile = await fsp.mkdtemp(path.join(os.tmpdir(), 'kx-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args,
      acceptDownloads: true,
    });
    let next = 1;
    return {
      errors,
      version: () =>
        (spawnSync(CHROMIUM, ['--version'], { encoding: 'utf8' }).stdout || '').replace(/^Chromium /, '').trim(),
      address: () => `127.0.0.${++next}`,
      newPage: async () => watch(await context.newPage()),
      closePage: (page) => page.close(),
      close: async () => {
        await context.close();
        await fsp.rm(profile, { recursive: true, force: true });
      },
    };
  }
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
  return {
    errors,
    version: () => browser.version(),
    address: () => '127.0.0.1',
    newPage: async () => watch(await (await browser.newContext({ acceptDownloads: true })).newPage()),
    closePage: (page) => page.context().close(),
    close: () => browser.close(),
  };
}

// Opens the dashboard (query: e.g. "wasmcrypto=1" or "hostKey=...") and waits until it has
// joined and its socket is open. init: a function run in the page before its own scripts
// (page.addInitScript), e.g. to stand in for a browser facility.
export async function openDash(chrome, host, query = '', { init } = {}) {
  const page = await chrome.newPage();
  if (init) await page.addInitScript(init);
  await page.goto(`http://${chrome.address()}:${host.port}/${query ? '?' + query : ''}`);
  await page.waitForFunction(
    () => {
      const S = window.KXApp && window.KXApp.S;
      return !!(S && S.ws && S.ws.readyState === 1 && S.host && S.myId && S.token);
    },
    null,
    { timeout: 20000 },
  );
  return page;
}

// Two joined pages that see each other, closed when the test ends: {a, b, aid, bid}.
// queryB: the query of the second page.
export async function openPair(t, chrome, host, { queryB = '' } = {}) {
  const a = await openDash(chrome, host);
  const b = await openDash(chrome, host, queryB);
  t.after(async () => {
    await a.context().close();
    await b.context().close();
  });
  const aid = await myIdOf(a);
  const bid = await myIdOf(b);
  await waitPeer(a, bid);
  await waitPeer(b, aid);
  return { a, b, aid, bid };
}

export const hostIdOf = (page) => page.evaluate(() => window.KXApp.S.host.id);
export const myIdOf = (page) => page.evaluate(() => window.KXApp.S.myId);

// Waits until `page` lists device `id` among its peers.
export function waitPeer(page, id) {
  return page.waitForFunction((want) => window.KXApp.S.peers.some((p) => p.id === want), id, { timeout: 20000 });
}

// Makes files of random bytes inside the page (kept as window.__kxFiles[name]) and returns
// {name, rel, size, sha} for each.
export function makeFiles(page, specs) {
  return page.evaluate(async (list) => {
    window.__kxFiles = window.__kxFiles || {};
    const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const out = [];
    for (const s of list) {
      const bytes = new Uint8Array(s.size);
      for (let at = 0; at < bytes.length; at += 65536)
        crypto.getRandomValues(bytes.subarray(at, Math.min(bytes.length, at + 65536)));
      const file = new File([bytes], s.name.split('/').pop(), { type: 'application/octet-stream' });
      window.__kxFiles[s.name] = { file, rel: s.rel || s.name };
      out.push({
        name: s.name,
        rel: s.rel || s.name,
        size: s.size,
        sha: hex(await crypto.subtle.digest('SHA-256', bytes)),
      });
    }
    return out;
  }, specs);
}

// Starts a send of the named files to device `to`; returns the transfer id.
export function sendFrom(page, to, names) {
  return page.evaluate(
    ({ to, names }) => {
      const S = window.KXApp.S;
      const dev = S.peers.find((p) => p.id === to) || (S.host.id === to ? { ...S.host, isHost: true } : null);
      if (!dev) throw new Error('no device ' + to);
      const tr = window.KXApp.sendFiles(
        dev,
        names.map((n) => window.__kxFiles[n]),
      );
      return tr ? tr.id : null;
    },
    { to, names },
  );
}

// Waits until transfer `tid` reaches one of `states` (a string or a list); returns
// {state, error}. A transfer that ends in another state fails at once with its error.
export async function waitState(page, tid, states, timeout = 120000) {
  const want = [].concat(states);
  const handle = await page.waitForFunction(
    ({ tid, want }) => {
      const tr = window.KXApp.S.transfers[tid];
      if (!tr) return false;
      if (want.includes(tr.state) || tr.finished) return { state: tr.state, error: tr.error || '' };
      return false;
    },
    { tid, want },
    { timeout, polling: 100 },
  );
  const got = await handle.jsonValue();
  if (!want.includes(got.state))
    throw new Error(`transfer ${tid} ended "${got.state}" (${got.error}), wanted ${want.join('/')}`);
  return got;
}

// The first incoming transfer of this page (after it exists).
export async function firstIncoming(page, timeout = 30000) {
  const h = await page.waitForFunction(() => Object.keys(window.KXApp.S.incoming)[0] || false, null, { timeout });
  return h.jsonValue();
}

// What the page received for transfer tid: [{name, size, sha}] from the kept object URLs.
export function receivedOf(page, tid) {
  return page.evaluate(async (tid) => {
    const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const out = [];
    for (const r of window.__kxTest.received.filter((x) => x.tid === tid && !x.zip)) {
      const buf = await (await fetch(r.url)).arrayBuffer();
      out.push({ name: r.name, size: buf.byteLength, sha: hex(await crypto.subtle.digest('SHA-256', buf)) });
    }
    return out;
  }, tid);
}

export async function sha256File(path) {
  return crypto
    .createHash('sha256')
    .update(await fsp.readFile(path))
    .digest('hex');
}

export const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
