// The dashboard's main flows, written once and run in each browser engine: the page loads
// clean, joins (behind a PIN too), sends a text and two picked files to the PC, accepts a
// file from the PC, and carries on a send that a host restart cut. A person's taps and picks
// drive them; the page's state is only read.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, tempDir, removeDir, waitFor } from '../../../integration/lib/host.mjs';
import { api } from '../../../integration/lib/http.mjs';
import { openHostWindow } from '../../../integration/lib/ws.mjs';
import { TEST_HOST_KEY } from '../dash.mjs';
import { launchEngine } from './index.mjs';
import { origins, hookedDashboard } from './lan.mjs';

const MiB = 1024 * 1024;

// A file of random bytes in `dir`; resolves to {path, bytes}.
export async function randomFile(dir, name, size) {
  const bytes = crypto.randomBytes(size);
  const file = path.join(dir, name);
  await fsp.writeFile(file, bytes);
  return { path: file, name, bytes };
}

export const hostArgs = (web) => ['-web', web.dir, '-hostkey', TEST_HOST_KEY, '-accept-all'];

export const pageUrl = (origin, host) => `http://${origin.address}:${host.port}/`;

// Waits until the page has joined and its socket is open; resolves to its device id.
export async function joined(page) {
  return page.waitFor(
    () => {
      const S = window.KXApp && window.KXApp.S;
      return !!(S && S.ws && S.ws.readyState === 1 && S.host && S.token) && S.myId;
    },
    null,
    { what: 'the page to join' },
  );
}

// Taps a device's bubble on the radar, which opens its send sheet.
export async function openSheetOf(page, id) {
  await page.click(await page.find(`#devices .bubble[data-id="${id}"]`));
  await page.find('#sheet .sh-panel');
}

// The bytes the page received for transfer tid, as it hands them to the browser to save.
export async function receivedBytes(page, tid) {
  const list = await page.waitFor(
    async (tid) => {
      const got = (window.__kxTest.received || []).filter((r) => r.tid === tid && !r.zip);
      if (!got.length) return null;
      const out = [];
      for (const r of got) {
        const bytes = new Uint8Array(await (await fetch(r.url)).arrayBuffer());
        let s = '';
        for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
        out.push({ name: r.name, b64: btoa(s) });
      }
      return out;
    },
    tid,
    { what: `what transfer ${tid} received`, timeout: 60000 },
  );
  return list.map((r) => ({ name: r.name, bytes: Buffer.from(r.b64, 'base64') }));
}

// Waits until an offer is shown on the page and taps Accept; resolves to the transfer id.
export async function acceptShownOffer(page) {
  const tid = await page.waitFor(() => (window.KXApp.S.offerQueue[0] || {}).id, null, { what: 'an offer' });
  await page.clickText('#offerModal .btn, #incomingSlot .btn', 'Accept');
  return tid;
}

// Every visible control that the visible toast overlaps (by their boxes on screen).
export function controlsUnderToast(page) {
  return page.eval(() => {
    const toast = document.getElementById('toast');
    if (!toast || toast.hidden) return null;
    const t = toast.getBoundingClientRect();
    return [...document.querySelectorAll('button, a[href], input, select, textarea, .bubble')]
      .filter((c) => c.getClientRects().length && !c.closest('[hidden]'))
      .filter((c) => {
        const r = c.getBoundingClientRect();
        return r.left < t.right && r.right > t.left && r.top < t.bottom && r.bottom > t.top;
      })
      .map((c) => c.id || c.textContent.trim().slice(0, 30));
  });
}

const savedFiles = async (dir) =>
  (await fsp.readdir(dir)).filter((n) => !n.startsWith('.') && !n.endsWith('.kxpart')).sort();

// Registers the flows for one engine; withLoopback also runs them on 127.0.0.1 (a secure
// context, so WebCrypto).
export function engineFlows(engineName, { withLoopback = false } = {}) {
  let engine;
  let web;
  let files;
  before(async () => {
    web = await hookedDashboard();
    files = await tempDir('kx-engine-files-');
    engine = await launchEngine(engineName);
  });
  after(async () => {
    await engine?.close();
    await web?.remove();
    if (files) await removeDir(files);
  });

  for (const origin of origins({ withLoopback })) {
    describe(`${engineName} at the ${origin.name}`, () => {
      let host;
      before(async () => {
        host = await startHost({ args: hostArgs(web) });
      });
      after(() => host?.dispose());

      const openPage = async (t, on = host) => {
        const page = await engine.open(pageUrl(origin, on));
        t.after(() => page.close());
        return page;
      };

      test('loads with no script error, joins, and says what the engine offers', async (t) => {
        const page = await openPage(t);
        await joined(page);
        const offered = await page.eval(() => ({
          crypto: globalThis.KXCrypto && globalThis.KXCrypto.mode,
          workers: globalThis.KXCrypto && globalThis.KXCrypto.workers(),
          secureContext: window.isSecureContext,
          originPrivateFileSystem: !!(navigator.storage && navigator.storage.getDirectory),
          wakeLock: 'wakeLock' in navigator,
          webrtc: typeof RTCPeerConnection === 'function',
          online: navigator.onLine,
          visibility: document.visibilityState,
        }));
        t.diagnostic(`${engineName} ${engine.version} at ${origin.address}: ${JSON.stringify(offered)}`);
        assert.equal(offered.secureContext, origin.secure);
        assert.equal(offered.crypto, origin.secure ? 'webcrypto' : 'wasm');
        assert.deepEqual(await page.errors(), []);
      });

      test('joins behind a PIN: a wrong PIN is refused, the right one lets the page in', async (t) => {
        const dataDir = await tempDir('kx-engine-pin-');
        t.after(() => removeDir(dataDir));
        await fsp.writeFile(path.join(dataDir, 'tavrin-host.json'), JSON.stringify({ pin: '4821' }));
        const pinned = await startHost({ dataDir, args: hostArgs(web) });
        t.after(() => pinned.dispose());
        const page = await openPage(t, pinned);
        await page.find('#joinPin');
        await page.type('#joinPin', '1111');
        await page.click('#btnJoin');
        await page.find('#joinErr', 'Wrong PIN');
        await page.type('#joinPin', '4821');
        await page.click('#btnJoin');
        await joined(page);
        assert.deepEqual(await page.errors(), []);
      });

      test('a text with accented letters and an emoji reaches the PC as typed', async (t) => {
        const win = await openHostWindow(host);
        t.after(() => win.conn.close());
        const page = await openPage(t);
        await joined(page);
        await openSheetOf(page, await hostId(page));
        await page.clickText('#sheet .tile', 'Text / link');
        const text = `Grüße aus Łódź, ça va? 👋🏽 ${engineName}`;
        await page.type('#sheet textarea', text);
        await page.clickText('#sheet .sh-foot .btn', 'Send');
        // A loaded machine may take a while to seal and send; a failure says what the page showed.
        const got = await win.conn
          .next((m) => m.data && m.data.kind === 'text', 60000)
          .catch(async (e) => {
            throw new Error(`${e.message}\nthe page: ${await pageStateOf(page)}`);
          });
        assert.equal(got.data.text, text);
        assert.equal(got.data.e2e, true);
        assert.deepEqual(await page.errors(), []);
      });

      test('two files picked through the Files tile arrive byte-exact; the toast covers no control', async (t) => {
        const page = await openPage(t);
        await joined(page);
        const picked = [
          await randomFile(files, `first-${engineName}-${origin.secure ? 's' : 'l'}.bin`, 3 * MiB + 17),
          await randomFile(files, `second-${engineName}-${origin.secure ? 's' : 'l'}.txt`, 70000),
        ];
        // A short screen (browser bars, a small phone): "Send again" ends up near the bottom.
        await page.resize(390, 520);
        await openSheetOf(page, await hostId(page));
        await page.pickFiles(
          '#sheet .tile',
          'Files',
          picked.map((f) => f.path),
        );
        for (const f of picked) {
          const saved = path.join(host.dir, f.name);
          await waitFor(async () => (await savedFiles(host.dir)).includes(f.name), 60000, { what: f.name });
          assert.ok((await fsp.readFile(saved)).equals(f.bytes), `${f.name} arrived byte-exact`);
        }
        // The send ends with "Sent ✓" while "Send again" has just appeared under the radar.
        await page.find('#toast', 'Sent');
        await page.find('#sendAgain');
        await new Promise((resolve) => setTimeout(resolve, 400)); // the toast's entry animation
        assert.deepEqual(await controlsUnderToast(page), []);
        assert.deepEqual(await page.errors(), []);
      });

      test('a file from the PC is accepted on the page and saved byte-exact', async (t) => {
        const page = await openPage(t);
        const myId = await joined(page);
        const win = await openHostWindow(host);
        t.after(() => win.conn.close());
        const sent = await randomFile(files, `from-pc-${engineName}-${origin.secure ? 's' : 'l'}.bin`, 2 * MiB + 5);
        const offer = await api(host.port, '/api/outbox', {
          method: 'POST',
          headers: { 'X-KX-Token': win.join.token },
          body: { to: myId, paths: [sent.path] },
        });
        assert.equal(offer.status, 200, offer.text);
        const tid = await acceptShownOffer(page);
        assert.equal(tid, offer.json.tid);
        const [got] = await receivedBytes(page, tid);
        assert.equal(got.name, sent.name);
        assert.ok(got.bytes.equals(sent.bytes), 'the saved file is the sent file');
        assert.deepEqual(await page.errors(), []);
      });

      test('a send cut by a host restart carries on and arrives byte-exact', async (t) => {
        const dataDir = await tempDir('kx-engine-restart-data-');
        const dir = await tempDir('kx-engine-restart-save-');
        t.after(async () => {
          await removeDir(dataDir);
          await removeDir(dir);
        });
        const first = await startHost({ dataDir, dir, args: hostArgs(web) });
        let second = null;
        t.after(async () => {
          await first.dispose();
          await second?.dispose();
        });
        const page = await openPage(t, first);
        await joined(page);
        const big = await randomFile(files, `restart-${engineName}-${origin.secure ? 's' : 'l'}.bin`, 64 * MiB);
        await openSheetOf(page, await hostId(page));
        await page.pickFiles('#sheet .tile', 'Files', [big.path]);
        // Freeze the host as soon as part of the file is on disk, then end it as a crash would.
        await waitFor(async () => (await partBytes(dir)) >= 4 * MiB, 60000, {
          what: 'part of the file on disk',
          intervalMs: 10,
        });
        first.proc.kill('SIGSTOP');
        const held = await partBytes(dir);
        first.proc.kill('SIGKILL');
        await first.stop();
        assert.ok(held < big.bytes.length, 'the host was stopped before the file was complete');
        second = await startHost({ dataDir, dir, port: first.port, args: hostArgs(web) });
        await waitFor(async () => (await savedFiles(dir)).includes(big.name), 120000, { what: 'the whole file' }).catch(
          async (e) => {
            throw new Error(`${e.message}; the page's transfers: ${await transfersOf(page)}`);
          },
        );
        assert.ok((await fsp.readFile(path.join(dir, big.name))).equals(big.bytes), 'the file arrived byte-exact');
        assert.deepEqual(await page.errors(), []);
      });
    });
  }
}

export const hostId = (page) =>
  page.waitFor(() => window.KXApp.S.host && window.KXApp.S.host.id, null, { what: 'the host' });

// What the page shows and caught, in a line, for a failure's message.
const pageStateOf = (page) =>
  page
    .eval(() =>
      JSON.stringify({
        toast: (document.getElementById('toast') || {}).textContent,
        sheetText: (document.querySelector('#sheet textarea') || {}).value,
        socket: window.KXApp.S.ws && window.KXApp.S.ws.readyState,
        errors: window.__kxErrors,
      }),
    )
    .catch((e) => String(e));

// The page's transfers in a line, for a failure's message.
const transfersOf = (page) =>
  page
    .eval(() =>
      JSON.stringify(
        Object.values(window.KXApp.S.transfers).map((tr) => ({ state: tr.state, error: tr.error, pct: tr.pct })),
      ),
    )
    .catch((e) => String(e));

// Bytes held in the part files of a save folder.
async function partBytes(dir) {
  let sum = 0;
  for (const n of await fsp.readdir(dir).catch(() => [])) {
    if (n.endsWith('.kxpart')) sum += (await fsp.stat(path.join(dir, n)).catch(() => ({ size: 0 }))).size;
  }
  return sum;
}
