// The Drop Queue card and chip in headless Chromium against real hosts: a drop for another
// host app that has stopped is queued ("queued" toast, a "Waiting" row, the chip "📬 1"),
// and once the app is back it goes out by itself: the row reads "Delivered ✅", the chip
// goes although the finished row stays, and "Clear finished" empties the card. Pictures of
// the card at desktop and phone size go to tests/browser/screenshots/. The sender looks for
// the app that went away and sweeps for it, so this file runs in a network of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { needsOwnNetwork } from '../integration/lib/netns.mjs';
import { api } from '../integration/lib/host.mjs';
import { hostsFor } from '../integration/lib/apps.mjs';
import { launch, openHostWindow, PHONE, DESKTOP, screenshot } from './lib/screens.mjs';
import { wwwDist } from './lib/harness.mjs';

const QUIET = ['-no-reconnect'];

let b;
before(async () => {
  b = await launch();
});
after(() => b?.close());

// App B joins host A as an app; resolves to B's id once A's window lists it as connected.
async function adoptInWindow(win, hostA, hostB) {
  const info = (await api(hostB.port, '/api/info')).json;
  const join = await api(hostA.port, '/api/join', {
    method: 'POST',
    body: { id: info.id, name: info.name, kind: info.kind, pub: info.pub, app: 1, port: hostB.port },
  });
  assert.equal(join.status, 200, join.text);
  await win.waitForFunction((id) => window.KXApp.S.apps.some((a) => a.id === id && a.state === 'connected'), info.id);
  return info;
}

const chip = (win) =>
  win.evaluate(() => {
    const el = document.getElementById('queueChip');
    return el.hidden ? null : el.textContent.trim();
  });

test('a drop for a stopped app waits in the card and the chip, and is delivered when the app is back', async (t) => {
  if (needsOwnNetwork(t)) return;
  const hosts = await hostsFor(t);
  const dataB = await hosts.folder();
  const dirB = await hosts.folder();
  const src = await hosts.folder();
  const file = path.join(src, 'holiday-plan.pdf');
  const data = Buffer.alloc(180_000, 7);
  await fs.writeFile(file, data);

  const a = await hosts.start({ args: [...QUIET, '-watch-ms', '300', '-web', wwwDist()] });
  const appB = await hosts.start({ dataDir: dataB, dir: dirB, args: [...QUIET, '-accept-all'] });
  const win = await openHostWindow(b, a, { reducedMotion: 'reduce' });
  const app = await adoptInWindow(win, a, appB);
  assert.equal(await chip(win), null, 'no chip while nothing waits');
  await appB.stop();
  await win.waitForFunction((id) => window.KXApp.S.apps.some((x) => x.id === id && x.state !== 'connected'), app.id, {
    timeout: 15000,
  });

  // Sent from this PC's files (as the window's bridge does) while the app is away.
  const token = await win.evaluate(() => window.KXApp.S.token);
  const queued = await api(a.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': token },
    body: { to: app.id, paths: [file] },
  });
  assert.equal(queued.status, 200, queued.text);
  assert.equal(queued.json.queued, true);
  await win.waitForFunction(
    (name) =>
      document.getElementById('toast').textContent ===
      `📬 Queued 1 file (176 KB) for ${name}. It goes the moment ${name} is back`,
    app.name,
  );

  const card = win.locator('#queueCard');
  const row = card.locator(`.q-row[data-qid="${queued.json.qid}"]`);
  await row.waitFor();
  assert.equal(await row.locator('.q-title').textContent(), `holiday-plan.pdf → ${app.name}`);
  assert.match(await row.locator('.q-state').textContent(), /^(Waiting|Retrying in \d+ min|Waiting · .+)$/);
  assert.match(await row.locator('.q-meta').textContent(), /^1 file · 176 KB · expires in 6 days$/);
  assert.equal(await card.locator('.q-count').textContent(), '1 waiting');
  assert.equal(
    await card.locator('.q-foot').textContent(),
    'Sent by itself when the device is back on this Wi-Fi, with retries. Kept for 7 days (Settings).',
  );
  assert.equal(await row.locator('button', { hasText: 'Retry' }).count(), 0);
  assert.equal(await row.locator('button.q-cancel').count(), 1);
  assert.equal(await chip(win), '📬 1');

  // The chip brings the card into view.
  await win.setViewportSize(PHONE.viewport);
  await win.evaluate(() => window.scrollTo(0, 0));
  await win.locator('#queueChip').click();
  await win.waitForFunction(() => {
    const r = document.getElementById('queueCard').getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });
  await win.waitForFunction(() => document.getElementById('toast').hidden, null, { timeout: 10000 });
  await screenshot(win, 'queue-card-phone');
  await win.setViewportSize(DESKTOP.viewport);
  await card.scrollIntoViewIfNeeded();
  await screenshot(win, 'queue-card-desktop');
  const dark = await openHostWindow(b, a, { colorScheme: 'dark', reducedMotion: 'reduce' });
  await dark.locator('#queueCard .q-row').waitFor();
  await screenshot(dark, 'queue-card-desktop-dark');
  await dark.close();

  const back = await hosts.start({ dataDir: dataB, dir: dirB, args: [...QUIET, '-accept-all'] });
  await adoptInWindow(win, a, back);
  await row.locator('.q-state', { hasText: 'Delivered ✅' }).waitFor({ timeout: 60000 });
  assert.ok((await fs.readFile(path.join(dirB, 'holiday-plan.pdf'))).equals(data), 'arrived byte-exact');
  // Nothing waits any more: the chip goes while the finished row stays listed.
  await win.waitForFunction(() => document.getElementById('queueChip').hidden);
  assert.equal(await card.locator('.q-count').textContent(), '0 waiting');
  assert.equal(await card.locator('.q-foot').count(), 0);
  assert.equal(await row.locator('button').count(), 0, 'a delivered item has neither Retry nor cancel');
  await screenshot(win, 'queue-card-delivered-desktop');

  await card.locator('button', { hasText: 'Clear finished' }).click();
  await win.waitForFunction(() => document.getElementById('queueCard').hidden);
  assert.deepEqual(b.errors, []);
});
