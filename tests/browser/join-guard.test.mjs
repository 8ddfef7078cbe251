// The dashboard's side of who may join as whom, in headless Chromium against the real
// host: the PIN screen says how long to wait after too many wrong PINs, the host window
// opens on a one-time code (and stays the host window across a reload, with a working
// bridge), a spent code says so, and a page whose id another key holds takes a new one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startDashHost, openDashPage, waitJoined, withBrowser, scriptErrors, text, shown } from './lib/shell.mjs';
import { api } from '../integration/lib/host.mjs';
import { Device } from '../integration/lib/device.mjs';

const WRONG_PINS_BEFORE_WAIT = 5;
const LINK_USED = 'This window link has expired. Open Tavrin again from its icon.';

async function windowCode(host) {
  const res = await api(host.port, '/api/window-code', { method: 'POST', headers: { 'X-KX-HostKey': host.hostKey } });
  assert.equal(res.status, 200, res.text);
  return res.json.code;
}

test('after too many wrong PINs the PIN screen says how long to wait', async (t) => {
  const host = await startDashHost({ pin: '1234' });
  t.after(() => host.dispose());
  const browser = await withBrowser(t);
  const page = await openDashPage(browser, host);
  await page.waitForSelector('#joinScreen:not([hidden])');
  for (let i = 1; i < WRONG_PINS_BEFORE_WAIT; i++) {
    await page.fill('#joinPin', String(1000 + i));
    await page.click('#btnJoin');
    await page.waitForFunction(() => document.getElementById('joinErr').textContent === 'Wrong PIN');
    await page.evaluate(() => {
      document.getElementById('joinErr').textContent = '';
    });
  }
  await page.fill('#joinPin', '9999');
  await page.click('#btnJoin');
  await page.waitForFunction(() => document.getElementById('joinErr').textContent.startsWith('Too many'));
  assert.equal(await text(page, 'joinErr'), 'Too many wrong PINs. Try again in 30 seconds.');
  // Even the right PIN waits now; the screen keeps saying so.
  await page.fill('#joinPin', '1234');
  await page.click('#btnJoin');
  await page.waitForFunction(() =>
    /^Too many wrong PINs\. Try again in \d+ seconds?\.$/.test(document.getElementById('joinErr').textContent),
  );
  assert.equal(await page.evaluate(() => KXApp.S.token), null);
  assert.deepEqual(scriptErrors(browser), []);
});

test('the host window opens on a one-time code and stays the host window after a reload', async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const browser = await withBrowser(t);
  const code = await windowCode(host);
  const page = await openDashPage(browser, host, { query: { code } });
  await waitJoined(page);
  await page.waitForFunction(() => KXApp.S.config !== null);
  const s = await page.evaluate(() => ({
    myId: KXApp.S.myId,
    hostId: KXApp.S.host.id,
    key: sessionStorage.getItem('kx-hostKey'),
    search: location.search,
  }));
  assert.equal(s.myId, s.hostId, 'joined as the host itself');
  assert.equal(s.key, host.hostKey, 'the key is kept in this tab only');
  assert.equal(s.search, '', 'the spent code left the address bar');
  assert.equal(await page.evaluate(() => localStorage.getItem('kx-hostKey')), null, 'never in local storage');
  // The bridge speaks with the key it got: a refused key would answer "not allowed".
  const opened = await page.evaluate(() => window.kxNative.openPath('/nonexistent/tavrin/file.txt'));
  assert.deepEqual(opened, { ok: false, error: 'That file is no longer there' });

  await page.reload();
  await waitJoined(page);
  await page.waitForFunction(() => KXApp.S.config !== null);
  assert.equal(await page.evaluate(() => KXApp.S.myId === KXApp.S.host.id), true, 'still the host window');
  const afterReload = await page.evaluate(() => window.kxNative.openPath('/nonexistent/tavrin/file.txt'));
  assert.deepEqual(afterReload, { ok: false, error: 'That file is no longer there' }, 'the bridge still has the key');

  // The same code in another tab has been spent.
  const late = await openDashPage(browser, host, { query: { code } });
  await late.waitForSelector('#joinScreen:not([hidden])');
  await late.waitForFunction(() => document.getElementById('joinErr').textContent !== '');
  assert.equal(await text(late, 'joinErr'), LINK_USED);
  assert.equal(await shown(late, 'joinPinWrap'), false);
  assert.equal(await late.evaluate(() => KXApp.S.token), null);
  assert.deepEqual(scriptErrors(browser), []);
});

test('a page whose id another device holds takes a new id and joins', async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const taken = '0123456789abcdef';
  const other = new Device({ id: taken, name: 'Other device' });
  await other.join(host);
  const browser = await withBrowser(t);
  const page = await openDashPage(browser, host, { storage: { id: JSON.stringify(taken) } });
  const me = await waitJoined(page);
  assert.notEqual(me.myId, taken);
  assert.match(me.myId, /^[0-9a-f]{16}$/);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('kx-id'))), me.myId, 'the new id is kept');
  assert.deepEqual(scriptErrors(browser), []);
});
