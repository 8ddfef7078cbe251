// The dashboard frame in headless Chromium against the real host: joining, the PIN screen,
// reconnecting after a restart, the host window's settings, and finding the host again after
// it moved to another address (with the storage carried over).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  startDashHost,
  openDashPage,
  waitJoined,
  freePort,
  withBrowser,
  scriptErrors,
  text,
  shown,
} from './lib/shell.mjs';

const stored = (page) =>
  page.evaluate(() => {
    const out = {};
    for (let i = 0; i < localStorage.length; i++) out[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
    return out;
  });

test('a visitor page joins, keeps its identity in storage and announces host messages', async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const browser = await withBrowser(t);
  const page = await openDashPage(browser, host);
  const me = await waitJoined(page);

  assert.match(me.myId, /^[0-9a-f]{16}$/);
  assert.equal(await text(page, 'connStatus'), 'Connected');
  assert.equal(await shown(page, 'main'), true);
  assert.equal(await shown(page, 'joinScreen'), false);
  const ls = await stored(page);
  assert.equal(JSON.parse(ls['kx-id']), me.myId);
  assert.equal(JSON.parse(ls['kx-name']), me.myName);
  assert.match(ls['kx-e2e-priv'], /^[0-9a-f]{64}$/);
  const last = JSON.parse(ls['kx-lastHost']);
  assert.equal(last.origin, host.origin);
  assert.equal(last.port, host.port);
  assert.ok(Array.isArray(last.addrs) && typeof last.at === 'number');

  // A reload keeps the same device; every host message is re-announced as "kx:ws".
  await page.reload();
  await page.evaluate(() => {
    window.__seen = [];
    document.addEventListener('kx:ws', (e) => window.__seen.push(e.detail.type));
  });
  const again = await waitJoined(page);
  assert.equal(again.myId, me.myId);
  assert.equal(again.myName, me.myName);

  // A second device makes the host send fresh peer lists.
  const other = await openDashPage(browser, host);
  const otherMe = await waitJoined(other);
  await page.waitForFunction((id) => KXApp.S.peers.some((p) => p.id === id), otherMe.myId);
  assert.ok((await page.evaluate(() => window.__seen)).includes('peers'));

  // A stale token (the host forgot it) costs one silent re-join and one repeat.
  const stale = await page.evaluate(async () => {
    KXApp.S.token = '0'.repeat(32);
    const r = await KXApp.api('/api/offer/nothing-here');
    return { status: r.status, token: KXApp.token };
  });
  assert.notEqual(stale.status, 401);
  assert.match(stale.token, /^[0-9a-f]{32}$/);
  assert.notEqual(stale.token, '0'.repeat(32));

  // Error messages come only from the host window's bridge: a visitor page has none, so a
  // posted one is not shown (the host window's toasts: hostile-peer.test.mjs).
  await page.evaluate(async () => {
    window.postMessage({ kxError: 'Could not open <b>that</b>' }, '*');
    await new Promise((r) => setTimeout(r, 300));
  });
  assert.notEqual(
    await page.evaluate(() => document.getElementById('toast').textContent),
    'Could not open <b>that</b>',
  );
  assert.deepEqual(scriptErrors(browser), []);
});

test('the PIN screen: no error without a PIN, "Wrong PIN" after a wrong one, then joining', async (t) => {
  const host = await startDashHost({ pin: '1234' });
  t.after(() => host.dispose());
  const browser = await withBrowser(t);
  const page = await openDashPage(browser, host);

  await page.waitForSelector('#joinScreen:not([hidden])');
  assert.equal(await text(page, 'joinErr'), '');
  assert.match(await text(page, 'joinHostName'), /^Host: ./);
  assert.equal(await shown(page, 'joinPinWrap'), true);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'joinPin');

  // The person moves into the name field the moment the answer shows: the PIN field's
  // delayed focus must not take their typing away.
  await page.fill('#joinPin', '0000');
  const nameKeptFocus = page.evaluate(
    () =>
      new Promise((resolve) => {
        const err = document.getElementById('joinErr');
        new MutationObserver(() => {
          if (err.textContent !== 'Wrong PIN') return;
          document.getElementById('joinName').focus();
          setTimeout(() => resolve(document.activeElement.id), 300);
        }).observe(err, { childList: true, characterData: true, subtree: true });
      }),
  );
  await page.click('#btnJoin');
  assert.equal(await nameKeptFocus, 'joinName');

  await page.fill('#joinName', '  Test Laptop  ');
  await page.fill('#joinPin', ' 1234 ');
  await page.click('#btnJoin');
  const me = await waitJoined(page);
  assert.equal(me.myName, 'Test Laptop');
  assert.equal(await shown(page, 'joinScreen'), false);
  const hostId = await page.evaluate(() => KXApp.S.host.id);
  const ls = await stored(page);
  assert.equal(JSON.parse(ls['kx-pin-' + hostId]), '1234');
  assert.equal(JSON.parse(ls['kx-name']), 'Test Laptop');

  // With the right PIN stored, the next visit joins without asking.
  await page.reload();
  await waitJoined(page);
  assert.deepEqual(scriptErrors(browser), []);
});

test('a stored wrong PIN shows the PIN screen with "Wrong PIN"', async (t) => {
  const host = await startDashHost({ pin: '1234' });
  t.after(() => host.dispose());
  const info = await (await fetch(host.origin + '/api/info')).json();
  const browser = await withBrowser(t);
  const page = await openDashPage(browser, host, { storage: { ['pin-' + info.id]: '"9999"' } });
  await page.waitForSelector('#joinScreen:not([hidden])');
  await page.waitForFunction(() => document.getElementById('joinErr').textContent === 'Wrong PIN');
  assert.equal(await page.evaluate(() => KXApp.S.token), null);
});

test('a page reconnects after the host restarts, and keeps its device', async (t) => {
  const first = await startDashHost();
  const browser = await withBrowser(t);
  const page = await openDashPage(browser, first);
  const me = await waitJoined(page);

  await first.stop();
  await page.waitForFunction(() => document.getElementById('connStatus').textContent === 'Reconnecting…');
  assert.match(await text(page, 'reconnText'), /^Reconnecting to .+…$/);
  assert.equal(await shown(page, 'reconnBanner'), true);

  const second = await startDashHost({ dataDir: first.dataDir, dir: first.dir, port: first.port });
  t.after(async () => {
    await second.dispose();
    await first.dispose();
  });
  const back = await waitJoined(page, 30000);
  assert.equal(back.myId, me.myId);
  assert.notEqual(back.token, me.token);
  assert.equal(await text(page, 'connStatus'), 'Connected');
  await page.waitForFunction(() => /^Connected to .+/.test(document.getElementById('reconnText').textContent));
  await page.waitForFunction(() => document.getElementById('reconnBanner').hidden);
  assert.equal(await page.evaluate(() => KXApp.S.searching), false);
  assert.deepEqual(scriptErrors(browser), []);
});

test('the host window joins as the host, gets its settings and stores no identity', async (t) => {
  const host = await startDashHost({ pin: '4321' });
  t.after(() => host.dispose());
  const browser = await withBrowser(t);
  const page = await openDashPage(browser, host, { hostKey: true });
  await waitJoined(page);
  await page.waitForFunction(() => KXApp.S.config !== null);
  const s = await page.evaluate(() => ({
    config: KXApp.S.config,
    myId: KXApp.S.myId,
    hostId: KXApp.S.host.id,
    kind: KXApp.S.kind,
    name: KXApp.S.myName,
  }));
  assert.equal(s.config.type, 'config');
  assert.equal(s.config.pin, '4321');
  assert.equal(s.myId, s.hostId);
  assert.equal(s.kind, 'windows');
  assert.equal(s.name, s.config.name);
  const ls = await stored(page);
  assert.equal(ls['kx-id'], undefined);
  assert.equal(ls['kx-lastHost'], undefined);
  assert.deepEqual(scriptErrors(browser), []);
});

test('a page finds its host again at a new address and hands its storage over', async (t) => {
  const port = await freePort();
  const first = await startDashHost({ bind: '127.0.0.2', port });
  const browser = await withBrowser(t);
  const page = await openDashPage(browser, first);
  const me = await waitJoined(page);
  await page.evaluate(() => localStorage.setItem('kx-history', '[{"id":"t1"}]'));
  const before = await stored(page);

  await first.stop();
  const second = await startDashHost({ bind: '127.0.0.3', port, dataDir: first.dataDir, dir: first.dir });
  t.after(async () => {
    await second.dispose();
    await first.dispose();
  });

  await page.waitForURL((u) => u.origin === second.origin, { timeout: 60000 });
  const after = await waitJoined(page, 30000);
  assert.equal(new URL(page.url()).hash, '');
  assert.equal(after.myId, me.myId);
  assert.equal(after.myName, me.myName);
  await page.waitForFunction(
    () =>
      /^Connected to .+/.test(document.getElementById('reconnText').textContent) &&
      localStorage.getItem('kx-moved-at') === null,
  );
  const ls = await stored(page);
  for (const key of ['kx-id', 'kx-name', 'kx-e2e-priv', 'kx-history']) assert.equal(ls[key], before[key], key);
  assert.equal(JSON.parse(ls['kx-lastHost']).origin, second.origin);
  // The host sees the same device, with the same key.
  const pub = await page.evaluate(() => KXCrypto.myPub());
  await page.waitForFunction(([id, key]) => KXApp.S.peers.some((p) => p.id === id && p.pub === key), [me.myId, pub]);
  assert.deepEqual(scriptErrors(browser), []);
});

test('theme, accent and motion come from storage; the header button flips the theme', async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const browser = await withBrowser(t);
  const page = await openDashPage(browser, host, {
    storage: { theme: '"dark"', accent: '"#2563eb"', motion: '"reduce"' },
  });
  await waitJoined(page);
  const look = () =>
    page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      accent: document.documentElement.style.getPropertyValue('--accent'),
      reduce: document.documentElement.classList.contains('reduce-motion'),
      stored: localStorage.getItem('kx-theme'),
    }));
  assert.deepEqual(await look(), { theme: 'dark', accent: '#2563eb', reduce: true, stored: '"dark"' });
  await page.click('#btnTheme');
  assert.deepEqual(await look(), { theme: 'light', accent: '#2563eb', reduce: true, stored: '"light"' });
  await page.click('#btnTheme');
  assert.equal((await look()).theme, 'dark');
});
