// The host window's card for a push to another host app whose receiver goes away for
// longer than the push's tries, in headless Chromium against real hosts: the card says it
// waits for the device to come back, a window opened meanwhile shows the same card with
// the file's name, and its Cancel ends the push for good on the host. The sender watches
// the app that went away, so this file runs in a network of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { needsOwnNetwork } from '../integration/lib/netns.mjs';
import { api, waitFor } from '../integration/lib/host.mjs';
import { hostsFor } from '../integration/lib/apps.mjs';
import { confirmationsHeld } from '../integration/lib/http-proxy.mjs';
import { launch, openHostWindow } from './lib/screens.mjs';
import { wwwDist } from './lib/harness.mjs';

const QUIET = ['-no-reconnect'];

let b;
before(async () => {
  b = await launch();
});
after(() => b?.close());

test('a push whose receiver went away: its card waits, shows in a window opened meanwhile, and Cancel ends it', async (t) => {
  if (needsOwnNetwork(t)) return;
  const hosts = await hostsFor(t);
  const src = await hosts.folder();
  const file = path.join(src, 'far-away.bin');
  await fs.writeFile(file, crypto.randomBytes(24 << 20));

  const receiver = await hosts.start({ args: [...QUIET, '-accept-all'] });
  // The receiver's confirmations wait until it is gone, so the push cannot end first.
  const { proxy, confirmed, release } = await confirmationsHeld(receiver.port);
  t.after(() => proxy.close());
  const a = await hosts.start({ args: [...QUIET, '-web', wwwDist()] });
  const win = await openHostWindow(b, a, { reducedMotion: 'reduce' });
  const token = await win.evaluate(() => window.KXApp.S.token);
  const connected = await api(a.port, '/api/connect', {
    method: 'POST',
    headers: { 'X-KX-Token': token },
    body: { url: `127.0.0.1:${proxy.port}` },
  });
  assert.equal(connected.status, 200, connected.text);
  const app = connected.json;

  // Sent from this PC's files, as the window's bridge does.
  const sent = await api(a.port, '/api/outbox', {
    method: 'POST',
    headers: { 'X-KX-Token': token },
    body: { to: app.id, paths: [file] },
  });
  assert.equal(sent.status, 200, sent.text);
  const { tid } = sent.json;
  await waitFor(confirmed, 60000, { what: 'a segment confirmed by the receiver' });
  await receiver.stop('SIGKILL');
  release();

  // Every try of the upload fails (about 20 s) before the card says so.
  const away = (page) => page.locator('#transfers .tcard[data-state="away"]');
  await away(win).waitFor({ timeout: 90000 });
  assert.equal(await away(win).locator('.tc-state').textContent(), 'Waiting for the device to come back');

  // A window opened now (nothing kept in its own storage) is shown the same push.
  const later = await openHostWindow(b, a, { reducedMotion: 'reduce' });
  const card = away(later);
  await card.waitFor({ timeout: 20000 });
  assert.equal(await card.locator('.tc-title').textContent(), `far-away.bin → ${app.name}`);

  await card.locator('button', { hasText: 'Cancel' }).click();
  await later.locator('#transfers .tcard[data-state="cancelled"]').waitFor();
  const stored = async () =>
    JSON.parse(await fs.readFile(path.join(a.dataDir, 'tavrin-host.json'), 'utf8')).pushes ?? {};
  await waitFor(async () => !(tid in (await stored())), 5000, { what: 'the cancelled push forgotten by the host' });
  // The first window hears that the push ended.
  await win.locator('#transfers .tcard[data-state="failed"] .tc-state', { hasText: 'cancelled' }).waitFor();
  await later.close();
  await win.close();
});
