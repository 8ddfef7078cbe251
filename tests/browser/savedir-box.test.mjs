// The save-folder box of the host's Settings in headless Chromium against the real host:
// without a desktop it offers no Browse… and, on the default folder, no reset; with a
// folder picker (a stand-in "zenity" on PATH) Browse… is disabled while the picker is open,
// a cancel shows nothing, a folder that cannot be written shows the host's error, a good
// folder becomes the label with a reset, and the reset goes back to the default; in the
// phone app its own picker is used. The Drop Queue's retention choice of the same sheet
// reaches the host. Pictures of the box at desktop and phone size go to
// tests/browser/screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { startHost, tempDir, removeDir, api } from '../integration/lib/host.mjs';
import { standInZenity } from '../integration/lib/picker.mjs';
import { launch, openHostWindow, PHONE, screenshot } from './lib/screens.mjs';
import { wwwDist } from './lib/harness.mjs';

let b;
let scratch;
before(async () => {
  b = await launch();
  scratch = await tempDir('tavrin-savebox-');
});
after(async () => {
  await b?.close();
  if (scratch) await removeDir(scratch);
});

async function dashHost(t, env = {}) {
  const host = await startHost({ args: ['-web', wwwDist()], env });
  t.after(() => host.dispose());
  return host;
}

async function openBox(win) {
  await win.locator('#btnMore').click();
  await win.locator('#moreSheet .menu-item', { hasText: 'Settings' }).click();
  const box = win.locator('#settings .sd-box');
  await box.waitFor();
  return box;
}

const toastText = (win) =>
  win.evaluate(() => {
    const el = document.getElementById('toast');
    return el.hidden ? '' : el.textContent;
  });

test('without a desktop: the folder in use, no Browse…, no reset on the default folder; the queue retention', async (t) => {
  const host = await dashHost(t, { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
  const win = await openHostWindow(b, host);
  const box = await openBox(win);
  assert.equal(await box.locator('.sd-label').textContent(), 'Received files go to: ' + host.dir);
  assert.equal(await box.locator('button', { hasText: 'Browse…' }).count(), 0);
  assert.equal(await box.locator('button', { hasText: 'Reset to' }).count(), 0);
  assert.equal(await box.locator('.sd-warn').count(), 0);

  // The Drop Queue's retention sits in the same sheet and is the host's.
  const keep = win.getByLabel('📬 Drop Queue: keep queued files for');
  assert.equal(await keep.inputValue(), '7');
  await keep.selectOption({ label: '30 days' });
  await win.waitForFunction(() => window.KXApp.S.queueTtl === 30);
  await keep.selectOption({ label: 'Until sent (never expire)' });
  await win.waitForFunction(() => window.KXApp.S.queueTtl === 0);
  const token = await win.evaluate(() => window.KXApp.S.token);
  assert.equal((await api(host.port, '/api/queue', { headers: { 'X-KX-Token': token } })).json.ttlDays, 0);
  assert.deepEqual(b.errors, []);
});

test('in the phone app: its folder picker, and the folder it reports', async (t) => {
  const host = await dashHost(t, { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
  const page = await b.open('about:blank', PHONE);
  await page.addInitScript(() => {
    window.pickCalls = 0;
    window.KXAndroid = { canPickSaveFolder: () => true, pickSaveFolder: () => (window.pickCalls += 1) };
  });
  await page.goto(host.url);
  await page.waitForFunction(() => window.KXApp?.S.config && window.KXApp.S.ws?.readyState === 1);
  const box = await openBox(page);
  await box.locator('button', { hasText: 'Change save folder' }).click();
  assert.equal(await page.evaluate(() => window.pickCalls), 1);
  await page.evaluate(() => window.kxSaveDirPicked({ error: 'That folder cannot be used' }));
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'That folder cannot be used');
  await page.evaluate(() => window.kxSaveDirPicked({ label: 'SD card/Tavrin' }));
  await page.waitForFunction(
    () => document.getElementById('toast').textContent === 'Received files now go to SD card/Tavrin',
  );
  assert.deepEqual(b.errors, []);
});

test('Browse…: disabled while the picker is open, cancel, an unwritable folder, a good folder, reset', async (t) => {
  const picker = await standInZenity();
  t.after(() => removeDir(picker.dir));
  const host = await dashHost(t, picker.env);
  const win = await openHostWindow(b, host, { reducedMotion: 'reduce' });
  const box = await openBox(win);
  const browse = box.locator('button', { hasText: 'Browse…' });
  const label = box.locator('.sd-label');

  // Cancelled: the button comes back and nothing is said.
  await browse.click();
  await win.waitForFunction(() => document.querySelector('#settings .sd-box button').disabled);
  await picker.answer(1, '');
  await win.waitForFunction(() => !document.querySelector('#settings .sd-box button').disabled);
  assert.equal(await toastText(win), '');
  assert.equal(await label.textContent(), 'Received files go to: ' + host.dir);

  // A place the host cannot write to: its error.
  const blocker = path.join(scratch, 'a-file');
  await fs.writeFile(blocker, 'x');
  await browse.click();
  await picker.answer(0, path.join(blocker, 'inside') + '\n');
  await win.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Tavrin cannot write to'));
  assert.equal(await label.textContent(), 'Received files go to: ' + host.dir);

  const chosen = path.join(scratch, 'Received here');
  await browse.click();
  await picker.answer(0, chosen + '\n');
  await win.waitForFunction(
    (dir) => document.getElementById('toast').textContent === 'Received files now go to ' + dir,
    chosen,
  );
  assert.equal(await label.textContent(), 'Received files go to: ' + chosen);
  const reset = box.locator('button', { hasText: 'Reset to' });
  assert.equal(await reset.textContent(), 'Reset to ' + host.dir);

  await box.scrollIntoViewIfNeeded();
  await screenshot(win, 'savedir-box-desktop');
  await win.setViewportSize(PHONE.viewport);
  await box.scrollIntoViewIfNeeded();
  await screenshot(win, 'savedir-box-phone');

  await reset.click();
  await win.waitForFunction(
    (dir) => document.getElementById('toast').textContent === `Received files go to ${dir} again`,
    host.dir,
  );
  assert.equal(await label.textContent(), 'Received files go to: ' + host.dir);
  assert.equal(await reset.count(), 0);
  assert.deepEqual(b.errors, []);
});
