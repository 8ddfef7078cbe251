// Headless Chromium driven over the DevTools protocol by a client of our own on the `ws`
// package, for timing pages. Drivers such as Playwright switch on network tracking with no
// size limit, and Chromium then copies every request body the page builds in memory into
// a message for the driver, which slows sealed uploads ten-fold. This client enables no
// Network domain: only Target, Runtime, Page (for the init script), DOM (for the file
// picker) and the browser's download events.
//
//   const chrome = await launchRaw({ downloads: dir });
//   const page = await chrome.newPage('http://10.213.0.1:53530/');
//   await page.evaluate((x) => x + 1, 1);            // 2
//   await page.pickFile('/path/to/file', 'window.__file');
//   chrome.downloads()                               // [{guid, at (ms), state}]
//   await chrome.close();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { CHROMIUM_ARGS } from '../../tests/browser/lib/harness.mjs';

export const CHROMIUM = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function activePort(profile, proc, deadlineMs = 20000) {
  const file = path.join(profile, 'DevToolsActivePort');
  const until = Date.now() + deadlineMs;
  for (;;) {
    const text = await fsp.readFile(file, 'utf8').catch(() => '');
    const [port, wsPath] = text.split('\n');
    if (port && wsPath) return `ws://127.0.0.1:${port.trim()}${wsPath.trim()}`;
    if (proc.exitCode !== null || Date.now() > until) throw new Error('chromium did not open its DevTools port');
    await sleep(50);
  }
}

export async function launchRaw({ args = [], downloads } = {}) {
  const profile = await fsp.mkdtemp(path.join(os.tmpdir(), 'kx-raw-chromium-'));
  const proc = spawn(
    CHROMIUM,
    [...CHROMIUM_ARGS, '--remote-debugging-port=0', `--user-data-dir=${profile}`, ...args, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore'] },
  );
  const ws = new WebSocket(await activePort(profile, proc), { perMessageDeflate: false, maxPayload: 1 << 30 });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  let next = 0;
  const waiting = new Map();
  const listeners = new Set();
  ws.on('message', (data) => {
    const msg = JSON.parse(data.toString());
    if (msg.id !== undefined) {
      const w = waiting.get(msg.id);
      waiting.delete(msg.id);
      if (!w) return;
      if (msg.error) w.reject(new Error(`${w.method}: ${msg.error.message}`));
      else w.resolve(msg.result);
      return;
    }
    for (const fn of listeners) fn(msg);
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const id = ++next;
      waiting.set(id, { resolve, reject, method });
      ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
    });

  const done = [];
  if (downloads) {
    await send('Browser.setDownloadBehavior', {
      behavior: 'allowAndName',
      downloadPath: downloads,
      eventsEnabled: true,
    });
    listeners.add((msg) => {
      if (msg.method === 'Browser.downloadProgress' && msg.params.state !== 'inProgress')
        done.push({ guid: msg.params.guid, state: msg.params.state, at: Date.now() });
    });
  }

  const version = (await send('Browser.getVersion')).product.replace(/^\w*Chrome\//, '');

  async function newPage(url, { init } = {}) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const call = (method, params) => send(method, params, sessionId);
    await call('Page.enable');
    if (init) await call('Page.addScriptToEvaluateOnNewDocument', { source: init });
    await call('Page.navigate', { url });
    const page = {
      targetId,
      async evaluate(fn, arg) {
        const expression = `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`;
        const r = await call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
        if (r.exceptionDetails) {
          const ex = r.exceptionDetails;
          throw new Error(`page: ${(ex.exception && ex.exception.description) || ex.text}`);
        }
        return r.result.value;
      },
      // Polls fn(arg) in the page until it returns something truthy; resolves with it.
      async waitFor(fn, arg, timeoutMs = 30000, everyMs = 100) {
        const until = Date.now() + timeoutMs;
        for (;;) {
          const v = await page.evaluate(fn, arg).catch(() => null);
          if (v) return v;
          if (Date.now() > until) throw new Error(`timed out waiting for ${String(fn).slice(0, 120)}`);
          await sleep(everyMs);
        }
      },
      // Picks `file` in a file input of the page, as a person choosing it would, and keeps
      // the File in the page as window[name].
      async pickFile(file, name) {
        await page.evaluate((id) => {
          const input = document.createElement('input');
          input.type = 'file';
          input.id = id;
          input.hidden = true;
          document.body.append(input);
        }, 'kx-bench-pick');
        const { root } = await call('DOM.getDocument', { depth: 0 });
        const { nodeId } = await call('DOM.querySelector', { nodeId: root.nodeId, selector: '#kx-bench-pick' });
        await call('DOM.setFileInputFiles', { files: [file], nodeId });
        await page.evaluate((name) => {
          const input = document.getElementById('kx-bench-pick');
          window[name] = input.files[0];
          input.remove();
        }, name);
      },
      heapUsed: async () => (await call('Runtime.getHeapUsage')).usedSize,
      close: () => send('Target.closeTarget', { targetId }),
    };
    await page.waitFor(() => document.readyState === 'complete');
    return page;
  }

  // The resident memory of the largest renderer process (a page with its workers: each
  // site has its own) and of the browser process, in bytes, read from /proc.
  function memory() {
    const parent = new Map();
    const cmdOf = new Map();
    for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
        cmdOf.set(Number(pid), fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
      } catch {
        /* the process ended meanwhile */
      }
    }
    const ours = (pid) => {
      for (let p = pid, hops = 0; p > 1 && hops < 10; p = parent.get(p), hops++) if (p === proc.pid) return true;
      return false;
    };
    const rssOf = (pid) => {
      try {
        const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
        return Number((/VmRSS:\s+(\d+) kB/.exec(status) || [])[1] || 0) * 1024;
      } catch {
        return 0;
      }
    };
    const out = { renderer: 0, browser: rssOf(proc.pid) };
    for (const [pid, cmd] of cmdOf)
      if (cmd.includes('--type=renderer') && ours(pid)) out.renderer = Math.max(out.renderer, rssOf(pid));
    return out;
  }

  return {
    version: () => version,
    newPage,
    memory,
    downloads: () => done.slice(),
    async close() {
      await send('Browser.close').catch(() => {});
      ws.close();
      const killer = setTimeout(() => proc.kill('SIGKILL'), 5000);
      if (proc.exitCode === null) await new Promise((r) => proc.once('exit', r));
      clearTimeout(killer);
      await fsp.rm(profile, { recursive: true, force: true });
    },
  };
}
