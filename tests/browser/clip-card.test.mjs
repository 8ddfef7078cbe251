// The "Clipboard & text" card end to end in headless Chromium against the real host, whose
// clipboard is a file: a clip typed in the host window reaches a phone, which opens it; the
// phone's clip lands in the host's history and, once sharing is on, on this PC's clipboard.
// A phone at the PC's LAN address (plain http, not a secure context) still takes clips into
// its history and copies by a selected text; a clip that does not open leaves nothing.
// Pictures of the card go to tests/browser/screenshots/. The LAN address needs a network
// of its own (ctest gives this file one).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { needsOwnNetwork } from '../integration/lib/netns.mjs';
import { onlineDevice } from '../integration/lib/device.mjs';
import { launch, openHostWindow, openVisitor, openSheetOf, myId, PHONE, DESKTOP, SHOTS } from './lib/screens.mjs';
import { startDashHost, tempDir, removeDir, waitFor } from './lib/shell.mjs';
import { LAN_ADDRESS } from './lib/engines/lan.mjs';

let b;
let host;
let folder;
let clipFile;
before(async () => {
  folder = await tempDir('tavrin-clipcard-');
  clipFile = path.join(folder, 'clipboard.txt');
  await fs.writeFile(clipFile, 'on the clipboard at start');
  b = await launch();
  host = await startDashHost({ args: ['-clip-file', clipFile, '-no-reconnect'] });
});
after(async () => {
  await b?.close();
  await host?.dispose();
  if (folder) await removeDir(folder);
});

const CLIPBOARD = ['clipboard-read', 'clipboard-write'];
const card = (page) => page.locator('#clipCard');
const item = (page, text) => card(page).locator('.clip-item', { hasText: text });
const toastSays = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);

// The card alone (without the toast, and without the sticky top bar over a tall card).
async function shoot(page, name) {
  await fs.mkdir(SHOTS, { recursive: true });
  await page.evaluate(() => {
    document.getElementById('toast').hidden = true;
    document.querySelector('.topbar').style.visibility = 'hidden';
    document.getElementById('clipCard').scrollIntoView({ block: 'center' });
  });
  await card(page).screenshot({ path: path.join(SHOTS, name + '.png'), animations: 'disabled' });
  await page.evaluate(() => (document.querySelector('.topbar').style.visibility = ''));
}

// Types a clip into the card and sends it to the entry whose text starts with `to`.
async function sendFromCard(page, to, text) {
  const option = card(page).locator('.clip-to option', { hasText: to });
  await option.waitFor({ state: 'attached' });
  await card(page)
    .locator('.clip-to')
    .selectOption(await option.getAttribute('value'));
  await card(page).locator('.clip-box').fill(text);
  await card(page).locator('.clip-send').click();
}

test("a clip goes from the host window to a phone and back, onto this PC's clipboard once sharing is on", async (t) => {
  if (needsOwnNetwork(t)) return;
  const win = await openHostWindow(b, host);
  const phone = await openVisitor(b, host, { ...PHONE, permissions: CLIPBOARD });
  const phoneId = await myId(phone);
  const phoneName = await phone.evaluate(() => window.KXApp.S.myName);

  // Host window → phone: the phone opens it, keeps it and puts it on its clipboard.
  await sendFromCard(win, phoneName, 'https://example.org/menu');
  await toastSays(win, '📋 Sent to ' + phoneName);
  assert.equal(await card(win).locator('.clip-box').inputValue(), '', 'the box empties');
  await item(phone, 'https://example.org/menu').waitFor();
  const got = await phone.evaluate(() => window.KXApp.S.clips[0]);
  assert.deepEqual([got.dir, got.kind, got.text], ['in', 'link', 'https://example.org/menu']);
  assert.deepEqual(await phone.evaluate(() => JSON.parse(localStorage.getItem('kx-clips')).map((c) => c.text)), [
    'https://example.org/menu',
  ]);
  assert.equal(await item(phone, 'https://example.org/menu').locator('button', { hasText: 'Open' }).count(), 1);
  if (got.applied) assert.equal(await phone.evaluate(() => navigator.clipboard.readText()), got.text);
  // The host noted what it sent for its window.
  await item(win, 'https://example.org/menu')
    .filter({ hasText: '⬆️ to ' + phoneName })
    .waitFor();

  // Phone → host without sharing: into the host's history only.
  await sendFromCard(phone, '', 'first, not shared'); // the host is the first entry
  await toastSays(phone, '📋 Sent to ' + (await phone.evaluate(() => window.KXApp.S.host.name)));
  await item(win, 'first, not shared')
    .filter({ hasText: '⬇️ from ' + phoneName })
    .waitFor();
  assert.equal(await fs.readFile(clipFile, 'utf8'), 'on the clipboard at start');

  // Sharing on from the phone's sheet in the host window: it trusts the phone, and the first
  // time asks whether this PC's copies go out by themselves.
  const asked = [];
  win.on('dialog', (d) => {
    asked.push(d.message());
    d.accept();
  });
  await openSheetOf(win, phoneId);
  await win.locator('#sheet label', { hasText: 'Share clipboard with this device' }).locator('input').check();
  await win.waitForFunction((id) => {
    const c = window.KXApp.S.config;
    return c.clipShare.includes(id) && c.clipAuto === true && c.trusted.includes(id);
  }, phoneId);
  assert.deepEqual(asked, [
    `Also send this PC's clipboard to ${phoneName} automatically whenever you copy?\n\n` +
      'You can change this any time under "Clipboard & text".',
  ]);
  assert.equal(await win.locator('#sheet label', { hasText: 'Auto-accept' }).locator('input').isChecked(), true);
  await win.keyboard.press('Escape');
  await card(win)
    .locator('.clip-hint', { hasText: 'Clipboard sharing is on with ' + phoneName })
    .waitFor();
  await card(win)
    .locator('.clip-to option', { hasText: phoneName + ' · 📋 on' })
    .waitFor({ state: 'attached' });

  await sendFromCard(phone, '', '482109');
  await waitFor(async () => (await fs.readFile(clipFile, 'utf8')) === '482109', 'the clip on this PC', 10000);
  await item(win, '482109').filter({ hasText: ' · on clipboard' }).locator('code').waitFor();
  await toastSays(win, '📋 Copied from ' + phoneName + '. Paste it anywhere');

  // The send sheet's Clipboard tile sends what the phone copied as a clip, so it lands on
  // this PC's clipboard too.
  await phone.evaluate(() => navigator.clipboard.writeText('copied on the phone'));
  await openSheetOf(phone, await phone.evaluate(() => window.KXApp.S.host.id));
  await phone.locator('#sheet .tile', { hasText: 'Clipboard' }).tap();
  await waitFor(async () => (await fs.readFile(clipFile, 'utf8')) === 'copied on the phone', 'the tile clip', 10000);
  await toastSays(phone, '📋 Clipboard sent');
  await item(phone, 'copied on the phone').filter({ hasText: '⬆️ to ' }).waitFor();

  // A second sharing device: the host window can send to all of them at once; a phone has
  // no such entry.
  const laptop = await onlineDevice(t, host, { name: 'Laptop', caps: ['e2e', 'clip'] });
  await openSheetOf(win, laptop.id);
  await win.locator('#sheet label', { hasText: 'Share clipboard with this device' }).locator('input').check();
  await win.waitForFunction((id) => window.KXApp.S.config.clipShare.includes(id), laptop.id);
  await win.keyboard.press('Escape');
  await sendFromCard(win, 'All 2 devices with clipboard sharing on', 'for everyone');
  await toastSays(win, '📋 Sent to 2 devices');
  await item(phone, 'for everyone').waitFor();
  const toLaptop = await laptop.conn.next((m) => m.type === 'msg' && m.data?.kind === 'clip');
  assert.equal(await laptop.open(laptop.hostId, laptop.hostPub, toLaptop.data.enc), 'for everyone');
  assert.equal(await card(phone).locator('.clip-to option[value="*"]').count(), 0);
  assert.equal(asked.length, 1, 'the question is asked once');

  // Settings: the auto-send switch shows what the host does and turns it off.
  await win.locator('#btnMore').click();
  await win.locator('#moreSheet .menu-item', { hasText: 'Settings' }).click();
  const auto = win.locator('#settings label', { hasText: "Auto-send this PC's clipboard" }).locator('input');
  assert.equal(await auto.isChecked(), true);
  await auto.uncheck();
  await win.waitForFunction(() => window.KXApp.S.config.clipAuto === false);
  await win.keyboard.press('Escape');

  await win.setViewportSize(DESKTOP.viewport);
  await shoot(win, 'clip-card-host-desktop');
  await shoot(phone, 'clip-card-visitor-phone');
  await phone.setViewportSize({ width: 1280, height: 860 });
  await shoot(phone, 'clip-card-visitor-desktop');
  await win.setViewportSize(PHONE.viewport);
  await shoot(win, 'clip-card-host-phone');
  assert.deepEqual(b.errors, []);
  await b.closePages();
});

test('a phone at the LAN address takes clips into its history, copies by selection, and drops clips that do not open', async (t) => {
  if (needsOwnNetwork(t)) return;
  const win = await openHostWindow(b, host);
  // A browser that refuses the copy command, as some phone browsers do outside secure pages.
  const phone = await b.open(`http://${LAN_ADDRESS}:${host.port}/`, PHONE);
  await phone.evaluate(() => {
    document.execCommand = () => false;
  });
  await phone.waitForFunction(() => window.KXApp?.S.ws?.readyState === 1 && window.KXApp.S.peers.length > 0);
  assert.equal(await phone.evaluate(() => window.isSecureContext), false);
  const phoneId = await myId(phone);
  const phoneName = await phone.evaluate(() => window.KXApp.S.myName);

  await sendFromCard(win, phoneName, 'door code 7731');
  await item(phone, 'door code 7731').waitFor();
  const got = await phone.evaluate(() => window.KXApp.S.clips[0]);
  assert.deepEqual([got.dir, got.applied], ['in', false], 'no clipboard to write here');
  await toastSays(phone, '📋 Clip from ' + (await phone.evaluate(() => window.KXApp.S.host.name)));

  await item(phone, 'door code 7731').locator('button', { hasText: 'Copy' }).click();
  await toastSays(phone, 'Long-press and tap Copy');
  assert.equal(await phone.evaluate(() => String(window.getSelection())), 'door code 7731');
  await shoot(phone, 'clip-card-visitor-phone-copy-by-hand');

  await card(phone).locator('.clip-paste').click();
  await toastSays(phone, 'This browser only lets you paste by hand: long-press the box → Paste');

  // A device that seals for someone else: the phone rejects it and keeps nothing.
  const rogue = await onlineDevice(t, host, { name: 'Rogue', caps: ['e2e', 'clip'] });
  await phone.waitForFunction((id) => window.KXApp.S.peers.some((p) => p.id === id), rogue.id);
  const phonePub = await phone.evaluate(() => window.KXCrypto.myPub());
  const sendClip = async (enc) => rogue.conn.send({ type: 'to', to: phoneId, data: { kind: 'clip', enc } });
  await sendClip(await rogue.seal('0123456789abcdef', phonePub, 'not for you'));
  await toastSays(phone, 'Rejected a clip that failed the encryption check');
  await sendClip({ n: 'AAAA', c: 'AAAA' });
  await phone.waitForFunction(() => window.KXApp.S.clipRejected === 2);
  assert.deepEqual(await phone.evaluate(() => window.KXApp.S.clips.map((c) => c.text)), ['door code 7731']);
  // The same device sealing properly is heard: the rule is the seal, not the sender.
  await sendClip(await rogue.seal(phoneId, phonePub, 'sealed right'));
  await item(phone, 'sealed right').filter({ hasText: '⬇️ from Rogue' }).waitFor();
  assert.deepEqual(await phone.evaluate(() => JSON.parse(localStorage.getItem('kx-clips')).map((c) => c.text)), [
    'sealed right',
    'door code 7731',
  ]);
  assert.deepEqual(b.errors, []);
  await b.closePages();
});
