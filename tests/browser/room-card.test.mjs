// A room, end to end in headless Chromium against the real host: the host window starts it
// from the More sheet, a phone opens the address its QR code holds (decoded from the drawn
// code) and joins without the host's PIN, shows the room banner, takes a file dropped onto
// the room card without any tap, and the card's row for it reads "✅ Done"; a later phone
// gets it through "Send to 1 new member". A member who leaves during a drop reads "Left at",
// and in auto mode gets the copy again once it is back. Pictures of the card and the banner
// go to tests/browser/screenshots/. The room's address is this PC's network address, so the
// file runs in a network of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { needsOwnNetwork } from '../integration/lib/netns.mjs';
import { launch, openHostWindow, PHONE, screenshot } from './lib/screens.mjs';
import { startDashHost } from './lib/shell.mjs';

let b;
let host;
before(async () => {
  b = await launch();
  host = await startDashHost({ pin: '4821' });
});
after(async () => {
  await b?.close();
  await host?.dispose();
});

// What the card's QR code holds: the drawn SVG rendered and decoded with the dashboard's own
// QR reader.
async function decodeQr(page) {
  await page.addScriptTag({ url: '/jsqr.js' });
  return page.evaluate(async () => {
    const el = document.querySelector('#roomCard .room-qr svg');
    const markup = new XMLSerializer().serializeToString(el);
    const img = new Image();
    img.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(markup);
    await img.decode();
    const size = 400;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = size;
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, size, size);
    g.drawImage(img, 20, 20, size - 40, size - 40);
    const data = g.getImageData(0, 0, size, size);
    const code = window.jsQR(data.data, size, size);
    return code ? code.data : '';
  });
}

// Files dragged over the room card (a text, or `size` zero bytes): the drag's data, for the drop.
async function dragOver(win, name, text, size = 0) {
  const dt = await win.evaluateHandle(
    ([n, t, z]) => {
      const d = new DataTransfer();
      d.items.add(new File([z ? new Uint8Array(z) : t], n));
      return d;
    },
    [name, text, size],
  );
  await win.locator('#roomCard').dispatchEvent('dragenter', { dataTransfer: dt });
  await win.locator('#roomCard').dispatchEvent('dragover', { dataTransfer: dt });
  return dt;
}

async function startRoom(win) {
  await win.locator('#btnMore').click();
  await win.locator('#moreSheet .menu-item', { hasText: 'Start a Room' }).click();
  await win.locator('#roomCard .room-qr svg').waitFor();
}

test('a phone joins the room through its QR code without the PIN and gets a drop by itself', async (t) => {
  if (needsOwnNetwork(t)) return;
  const win = await openHostWindow(b, host);
  await startRoom(win);
  const card = win.locator('#roomCard');
  assert.match(await card.locator('.room-code').textContent(), /^Code [A-HJ-NP-Z2-9]{6}$/);
  assert.equal(await card.locator('.room-count').textContent(), 'waiting for people to scan…');
  const code = (await card.locator('.room-code').textContent()).slice(5);

  const url = await decodeQr(win);
  assert.equal(url, await win.evaluate(() => window.KXApp.S.room.url));
  assert.match(url, new RegExp(`^http://[0-9.]+:${host.port}/\\?room=${code}$`));
  assert.equal(await card.locator('.room-addr').textContent(), url.replace('http://', ''));

  // No PIN in the address or typed: the room's code admits the phone.
  const phone = await b.open(url, { ...PHONE, reducedMotion: 'reduce' });
  await phone.waitForFunction(() => window.KXApp?.S.ws?.readyState === 1);
  assert.equal(await phone.evaluate(() => window.KXApp.S.inRoom), true);
  assert.equal(await phone.locator('#joinScreen').isHidden(), true);
  const banner = phone.locator('#roomBanner');
  await banner.waitFor();
  const hostName = await win.evaluate(() => window.KXApp.S.config.name);
  assert.equal(
    await banner.innerText(),
    `👥 You're in ${hostName}'s room · code ${code}\nFiles ${hostName} drops arrive here by themselves, end-to-end encrypted. Keep this page open.`,
  );

  const phoneId = await phone.evaluate(() => window.KXApp.S.myId);
  await card.locator(`.room-chip[data-id="${phoneId}"]`).waitFor();
  assert.equal(await card.locator('.room-count').textContent(), '1 member');

  // A file dragged from this PC onto the card.
  const content = 'notes for the whole group\n'.repeat(4000);
  const dt = await dragOver(win, 'group-notes.txt', content);
  // The page shows that files can be dropped, and a drop at the card lands on the card.
  assert.equal(await win.locator('#dropOverlay').isVisible(), true);
  const box = await card.boundingBox();
  const under = await win.evaluate(
    ([x, y]) => !!document.elementFromPoint(x, y)?.closest('#roomCard'),
    [box.x + box.width / 2, box.y + Math.min(box.height / 2, 200)],
  );
  assert.equal(under, true, 'the drop overlay does not take the drop away from the card');
  await card.dispatchEvent('drop', { dataTransfer: dt });

  // The phone takes it without a tap: no offer panel, a finished receive of the same bytes.
  await phone.waitForFunction(() => Object.values(window.KXApp.S.transfers).some((t) => t.state === 'done'), null, {
    timeout: 30000,
  });
  const got = await phone.evaluate(() => {
    const tr = Object.values(window.KXApp.S.transfers).find((t) => t.state === 'done');
    return { name: tr.files[0].name, size: tr.files[0].size, offers: window.KXApp.S.offerQueue.length };
  });
  assert.deepEqual(got, { name: 'group-notes.txt', size: content.length, offers: 0 });

  const row = card.locator(`.room-drop .rd-row[data-id="${phoneId}"]`);
  await row.locator('.rd-label', { hasText: '✅ Done' }).waitFor({ timeout: 15000 });
  assert.equal(await card.locator('.room-drop .rd-title').textContent(), '📦 group-notes.txt');
  assert.equal(await card.locator('.room-drop .rd-sum').textContent(), '1/1 got it ✅');
  // The room card shows the copy; the Activity list does not repeat it.
  const tid = await win.evaluate((id) => window.KXApp.S.room.drops[0].tids[id], phoneId);
  assert.equal(await win.locator(`#transfers .tcard[data-id="${tid}"]`).isVisible(), false);

  // Someone who joins later has no copy yet: the card offers to send it to them.
  const late = await b.open(url, { ...PHONE, reducedMotion: 'reduce' });
  await late.locator('#roomBanner').waitFor();
  const lateId = await late.evaluate(() => window.KXApp.S.myId);
  const lateRow = card.locator(`.room-drop .rd-row[data-id="${lateId}"]`);
  await lateRow.locator('.rd-label', { hasText: '🆕 Joined after this drop' }).waitFor();
  assert.equal(await card.locator('.room-count').textContent(), '2 members');
  assert.equal(await card.locator('.room-drop .rd-sum').textContent(), '1/1 got it ✅');
  await card.locator('.room-drop button', { hasText: 'Send to 1 new member' }).click();
  await late.waitForFunction(() => Object.values(window.KXApp.S.transfers).some((t) => t.state === 'done'), null, {
    timeout: 30000,
  });
  await lateRow.locator('.rd-label', { hasText: '✅ Done' }).waitFor({ timeout: 15000 });
  assert.equal(await card.locator('.room-drop .rd-sum').textContent(), '2/2 got it ✅');
  assert.equal(await card.locator('.room-drop button', { hasText: /^Send to/ }).count(), 0);

  // The auto box switches the host's auto mode.
  await card.locator('.room-auto input').check();
  await win.waitForFunction(() => window.KXApp.S.room.auto === true);

  await card.scrollIntoViewIfNeeded();
  await screenshot(win, 'room-card-desktop');
  const dark = await openHostWindow(b, host, { colorScheme: 'dark', reducedMotion: 'reduce' });
  // A window opened after the drop does not know how far the copies got, only that they
  // were offered.
  await dark.locator('#roomCard .room-drop .rd-row').first().waitFor();
  assert.deepEqual(await dark.locator('#roomCard .rd-label').allTextContents(), ['📨 Offered', '📨 Offered']);
  await dark.locator('#roomCard').scrollIntoViewIfNeeded();
  await screenshot(dark, 'room-card-desktop-dark');
  await dark.close();
  await screenshot(phone, 'room-banner-phone');
  await win.setViewportSize(PHONE.viewport);
  await card.scrollIntoViewIfNeeded();
  await screenshot(win, 'room-card-phone');
  await phone.setViewportSize({ width: 1280, height: 860 });
  await screenshot(phone, 'room-banner-desktop');

  // Ending asks first; the card goes, the tile comes back.
  win.once('dialog', (d) => d.accept());
  await card.locator('button', { hasText: 'End room' }).click();
  await win.waitForFunction(() => document.getElementById('roomCard').hidden);
  await win.locator('#btnMore').click();
  await win.locator('#moreSheet .menu-item', { hasText: 'Start a Room' }).waitFor();
  assert.deepEqual(b.errors, []);
});

test('a member who leaves during a drop reads "Left at", and in auto mode gets the copy again once back', async (t) => {
  if (needsOwnNetwork(t)) return;
  const win = await openHostWindow(b, host);
  await startRoom(win);
  const card = win.locator('#roomCard');
  await card.locator('.room-auto input').check();
  await win.waitForFunction(() => window.KXApp.S.room.auto === true);
  const url = await win.evaluate(() => window.KXApp.S.room.url);

  const phone = await b.open(url, PHONE);
  await phone.locator('#roomBanner').waitFor();
  const phoneId = await phone.evaluate(() => window.KXApp.S.myId);
  await card.locator(`.room-chip[data-id="${phoneId}"]`).waitFor();
  // A slow link, so that the phone can leave while its copy is on the way.
  const cdp = await phone.context().newCDPSession(phone);
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 20,
    downloadThroughput: 1_500_000,
    uploadThroughput: 1_500_000,
  });

  const size = 24 * 1024 * 1024;
  const dt = await dragOver(win, 'slides.bin', '', size);
  await card.dispatchEvent('drop', { dataTransfer: dt });
  const first = await win.waitForFunction(
    (id) => {
      const tid = window.KXApp.S.room?.drops[0]?.tids[id];
      const tr = tid && window.KXApp.S.transfers[tid];
      return tr && tr.sent > 0 && tr.state !== 'done' && tid;
    },
    phoneId,
    { timeout: 30000 },
  );
  const tid = await first.jsonValue();
  const context = phone.context();
  await phone.close();

  const row = card.locator(`.room-drop .rd-row[data-id="${phoneId}"]`);
  await row.locator('.rd-label', { hasText: /^❌ Left at \d+%$/ }).waitFor({ timeout: 15000 });
  assert.equal(
    await row.textContent(),
    (await row.locator('.rd-name').textContent()) +
      (await row.locator('.rd-label').textContent()) +
      'retry when they rejoin',
  );
  assert.equal(await card.locator('.room-count').textContent(), 'waiting for people to scan…');

  // Back with the same id: the copy goes again by itself, once.
  const again = await context.newPage();
  await again.goto(url);
  await again.locator('#roomBanner').waitFor();
  assert.equal(await again.evaluate(() => window.KXApp.S.myId), phoneId);
  await again.waitForFunction(
    (n) => Object.values(window.KXApp.S.transfers).some((tr) => tr.state === 'done' && tr.files[0].size === n),
    size,
    { timeout: 60000 },
  );
  await row.locator('.rd-label', { hasText: '✅ Done' }).waitFor({ timeout: 15000 });
  const after = await win.evaluate(
    ([id, old]) => ({ tid: window.KXApp.S.room.drops[0].tids[id], seen: [...window.KXApp.S.roomSeen], old }),
    [phoneId, tid],
  );
  assert.notEqual(after.tid, tid, 'a new copy was offered');
  assert.deepEqual(after.seen, [tid], 'sent again once');
  assert.deepEqual(b.errors, []);
});
