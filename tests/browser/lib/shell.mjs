// Dashboard pages in headless Chromium against the real host program serving the built
// dashboard from disk (-web). Used by the shell tests and free for the other dashboard tests.
//
//   const env = await startHostAndPage({ pin: '1234' });
//   t.after(() => env.close());
//   await env.page.waitForFunction(() => window.KXApp?.S.token);
import fsp from 'node:fs/promises';
import path from 'node:path';
import { openBrowser, wwwDist } from './harness.mjs';
import { startHost, tempDir, removeDir } from '../../integration/lib/host.mjs';

export { openBrowser, wwwDist } from './harness.mjs';
export { startHost, freePort, waitFor, sleep, tempDir, removeDir } from '../../integration/lib/host.mjs';

// A host serving the built dashboard. `pin` writes a join PIN into a fresh settings folder
// first; `bind` binds one address (a 127.x address keeps pages secure contexts); `dataDir`
// and `port` let a test restart "the same host" (same identity) elsewhere.
export async function startDashHost({ pin, bind, port, dataDir, dir, args = [] } = {}) {
  let ownData = null;
  if (dataDir === undefined) ownData = dataDir = await tempDir('tavrin-dash-data-');
  if (pin !== undefined && pin !== null) {
    await fsp.writeFile(path.join(dataDir, 'tavrin-host.json'), JSON.stringify({ pin: String(pin) }));
  }
  const extra = ['-web', wwwDist(), ...args];
  if (bind) extra.push('-bind', bind);
  const host = await startHost({ args: extra, dataDir, dir, port });
  const address = bind || '127.0.0.1';
  return {
    ...host,
    address,
    origin: `http://${address}:${host.port}`,
    dispose: async () => {
      await host.dispose();
      if (ownData) await removeDir(ownData);
    },
  };
}

// A page of the dashboard: the visitor page by default, the host window with `hostKey: true`
// (the host's own key) or a given key; `query` adds parameters; `storage` (name -> stored
// text, without the "kx-" prefix) is written into the origin's storage before the page runs.
export async function openDashPage(browser, host, { hostKey, query = {}, storage, origin } = {}) {
  const page = await browser.newPage();
  const params = new URLSearchParams(query);
  if (hostKey) params.set('hostKey', hostKey === true ? host.hostKey : hostKey);
  const base = origin || host.origin;
  if (storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('kx-test-seeded')) return;
      sessionStorage.setItem('kx-test-seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem('kx-' + k, v);
    }, storage);
  }
  const qs = params.toString();
  await page.goto(`${base}/${qs ? '?' + qs : ''}`);
  return page;
}

// A browser for one test, closed when the test ends.
export async function withBrowser(t) {
  const browser = await openBrowser();
  t.after(() => browser.close());
  return browser;
}

// Script errors only: failed loads are expected while hosts stop, while probing and when
// the host refuses a request.
export const scriptErrors = (browser) => browser.errors.filter((e) => !e.startsWith('Failed to load resource'));

// The text of an element, and whether it is shown, by id.
export const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
export const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).hidden, id);

// Waits until the page has joined and its socket is open; resolves to the page's state summary.
export async function waitJoined(page, timeout = 20000) {
  await page.waitForFunction(
    () => window.KXApp && window.KXApp.S.token && window.KXApp.S.ws && window.KXApp.S.ws.readyState === 1,
    null,
    { timeout },
  );
  return page.evaluate(() => ({ myId: KXApp.S.myId, myName: KXApp.S.myName, token: KXApp.S.token }));
}

// One host, one browser and one joined page; close() ends all three.
export async function startHostAndPage({ pin, hostKey, query, storage, bind, args, join = true } = {}) {
  const host = await startDashHost({ pin, bind, args });
  let browser = null;
  try {
    browser = await openBrowser();
    const page = await openDashPage(browser, host, { hostKey, query, storage });
    if (join && (pin === undefined || hostKey)) await waitJoined(page);
    return {
      host,
      browser,
      page,
      close: async () => {
        await browser.close();
        await host.dispose();
      },
    };
  } catch (e) {
    if (browser) await browser.close();
    await host.dispose();
    throw e;
  }
}
