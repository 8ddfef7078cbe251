// The device screens end to end in headless Chromium against the real host: a phone joins
// with the PIN from the host card and sends photos the host window accepts; trust makes
// the next offer go through without asking; two visitor pages show the same short
// authentication code; declines and keyless devices are refused on both sides.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { waitFor } from '../integration/lib/host.mjs';
import { Device } from '../integration/lib/device.mjs';
import {
  launch,
  startDashHost,
  openHostWindow,
  openVisitor,
  joined,
  myId,
  history,
  bubble,
  png,
  openSheetOf,
  pickThroughTile,
  PHONE,
  DESKTOP,
} from './lib/screens.mjs';

let b;
before(async () => {
  b = await launch();
});
afterEach(async () => {
  await b?.closePages();
});
after(async () => {
  await b?.close();
});

const savedFiles = async (dir) => (await fs.readdir(dir)).filter((n) => !n.startsWith('.') && !n.endsWith('.kxpart'));

test('a phone joins with the PIN from the host card, sends two photos, and is trusted next time', async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const win = await openHostWindow(b, host, DESKTOP);

  // The host window sets a PIN in Settings; the host card shows it.
  await win.click('#btnMore');
  await win.locator('#moreSheet .menu-item', { hasText: 'Settings' }).click();
  await win.locator('#settings label', { hasText: 'PIN to join' }).locator('input').fill('4821');
  await win.locator('#settings .sh-foot .btn', { hasText: 'Save' }).click();
  await win.locator('#hostCard .hc-pin', { hasText: 'PIN: 4821' }).waitFor();
  const pin = (await win.locator('#hostCard .hc-pin').textContent()).replace('PIN: ', '');
  assert.ok(await win.locator('#hostCard .hc-qr svg').count(), 'the host card shows a QR code');

  // The phone meets the PIN screen and joins with the card's PIN.
  const phone = await b.open(`http://127.0.0.1:${host.port}/`, PHONE);
  await phone.locator('#joinPin').waitFor({ state: 'visible' });
  await phone.fill('#joinPin', pin);
  await phone.click('#btnJoin');
  await joined(phone);
  const phoneId = await myId(phone);
  const hostId = await win.evaluate(() => window.KXApp.S.myId);

  // The PC is on the phone's radar; a tap opens its sheet; two photos picked and sent.
  await openSheetOf(phone, hostId);
  assert.match(await phone.locator('#sheet .sh-sub').textContent(), /^Host · 🔒 encrypted$/);
  await pickThroughTile(phone, 'Photos & videos', [
    { name: 'beach.png', mimeType: 'image/png', buffer: png(40, 30, [30, 140, 220]) },
    { name: 'sunset.png', mimeType: 'image/png', buffer: png(30, 40, [240, 120, 40]) },
  ]);
  await phone.locator('#mediaModal .grid-count', { hasText: /^2 selected · / }).waitFor();
  assert.equal(await phone.locator('#mediaModal .thumb.on').count(), 2);
  await phone.locator('#mediaModal .sh-foot .btn', { hasText: 'Send' }).click();

  // The host window shows the offer, ticks "Always accept" and accepts.
  const offer = win.locator('#incomingSlot #offerModal .offer');
  await offer.waitFor();
  assert.match(await offer.locator('.offer-sum').textContent(), /^2 files · /);
  assert.match(await win.title(), /^📥 .* – Tavrin$/);
  await offer.locator('label', { hasText: 'Always accept from this device' }).locator('input').check();
  await offer.locator('.btn', { hasText: 'Accept' }).click();

  await waitFor(async () => (await savedFiles(host.dir)).length === 2, 20000, { what: 'two saved photos' });
  const names = (await savedFiles(host.dir)).sort();
  assert.deepEqual(names, ['beach.png', 'sunset.png']);
  assert.deepEqual(await fs.readFile(path.join(host.dir, 'beach.png')), png(40, 30, [30, 140, 220]));
  assert.equal(await win.title(), 'Tavrin');

  // Both histories hold the transfer, and both history sheets show it.
  await phone.waitForFunction(() =>
    JSON.parse(localStorage.getItem('kx-history') || '[]').some((e) => e.status === 'done'),
  );
  await win.waitForFunction(() =>
    JSON.parse(localStorage.getItem('kx-history') || '[]').some((e) => e.status === 'done'),
  );
  const [sent] = await history(phone);
  const [got] = await history(win);
  assert.equal(sent.dir, 'out');
  assert.equal(got.dir, 'in');
  assert.equal(sent.id, got.id);
  assert.equal(sent.count, 2);
  assert.equal(got.count, 2);
  assert.ok(
    got.files.every((f) => f.path),
    'the host window keeps where the files were saved',
  );
  for (const page of [phone, win]) {
    await page.click('#btnHistory');
    const row = page.locator('#historyModal .h-row').first();
    await row.waitFor();
    assert.match(await row.locator('.h-title').textContent(), /^(beach|sunset)\.png \+ 1 more$/);
    assert.match(await row.locator('.h-status').textContent(), /^✓$/);
    await page.keyboard.press('Escape');
    await page.locator('#historyModal').waitFor({ state: 'hidden' });
  }

  // The phone is trusted now: its star shows and the next offer needs no answer.
  await win.waitForFunction((id) => window.KXApp.S.hostTrusted.includes(id), phoneId);
  await bubble(win, phoneId).locator('.b-star:not([hidden])').waitFor();
  await win.evaluate(() => {
    window.__offersShown = 0;
    document.addEventListener('kx:offer', () => window.__offersShown++);
  });
  await openSheetOf(phone, hostId);
  await pickThroughTile(phone, 'Files', [
    { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('second offer') },
  ]);
  await waitFor(async () => (await savedFiles(host.dir)).includes('notes.txt'), 20000, { what: 'the second file' });
  assert.equal(await win.evaluate(() => window.__offersShown), 0, 'no panel for a trusted phone');
  assert.equal(await win.locator('#offerModal .offer').count(), 0);
  assert.deepEqual(b.errors, []);
});

test('two visitors see the same code; a decline shows on both sides; a keyless device gets "no-e2e"', async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const a = await openVisitor(b, host, PHONE);
  const c = await openVisitor(b, host, DESKTOP);
  const [aId, cId] = [await myId(a), await myId(c)];
  await bubble(a, cId).waitFor();
  await bubble(c, aId).waitFor();

  await openSheetOf(a, cId);
  await openSheetOf(c, aId);
  const codeA = await a.locator('#sheet .e2e-code').textContent();
  const codeC = await c.locator('#sheet .e2e-code').textContent();
  assert.match(codeA, /^Code \d{3} \d{3} \S+$/u);
  assert.equal(codeA, codeC);
  await c.keyboard.press('Escape');

  // A offers a file; C does not trust A and declines; both cards say so.
  await pickThroughTile(a, 'Files', [{ name: 'report.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') }]);
  const offer = c.locator('#offerModal .offer');
  await offer.waitFor();
  assert.match(await offer.locator('.offer-sum').textContent(), /^1 file · 5 B$/);
  await offer.locator('.btn', { hasText: 'Decline' }).click();
  await c.locator('#transfers .tcard[data-state="declined"]').waitFor();
  await a.locator('#transfers .tcard[data-state="declined"] .tc-state', { hasText: 'Declined' }).waitFor();
  assert.equal((await history(c))[0].status, 'declined');
  await a.waitForFunction(() => JSON.parse(localStorage.getItem('kx-history') || '[]')[0]?.status === 'declined');

  // A device without a key offers files to A: declined with "no-e2e", no panel on A.
  const old = new Device({ id: 'oldphone00000001', name: 'Old Phone', kind: 'android', withKey: false });
  await old.join(host);
  const conn = await old.connect(host);
  t.after(() => conn.close());
  await a.waitForFunction((id) => window.KXApp.S.peers.some((p) => p.id === id), old.id);
  await bubble(a, old.id).locator('.b-warn').waitFor();
  await conn.send({
    type: 'to',
    to: aId,
    data: {
      kind: 'offer',
      tid: 'feedfacefeedface',
      files: [{ name: 'x.bin', size: 3, rel: 'x.bin' }],
      mode: 'p2p',
      rtc: false,
    },
  });
  const answer = await conn.next((m) => m.type === 'msg' && m.data && m.data.kind === 'decline');
  assert.equal(answer.data.reason, 'no-e2e');
  assert.equal(answer.data.tid, 'feedfacefeedface');
  assert.equal(await a.locator('#offerModal .offer').count(), 0);
  assert.match(
    await a.locator('#toast').textContent(),
    /^Declined files from Old Phone: no encryption \(old version\?\)$/,
  );
  assert.deepEqual(b.errors, []);
});

test('radar positions for 1, 2 and 9 devices', async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const page = await openVisitor(b, host, DESKTOP);
  const hostId = await page.evaluate(() => window.KXApp.S.host.id);
  const place = (id) =>
    page.evaluate((i) => {
      const el = document.querySelector(`#devices .bubble[data-id="${i}"]`);
      return { x: parseFloat(el.style.left), y: parseFloat(el.style.top) };
    }, id);
  // Only the host: up and to the right of the centre.
  let p = await place(hostId);
  assert.ok(Math.abs(p.x - 71.2) < 0.05 && Math.abs(p.y - 19.7) < 0.05, JSON.stringify(p));

  // Devices with their own connections fill the radar.
  const devs = [];
  const join = async (n) => {
    const d = new Device({ id: `radar${String(n).padStart(11, '0')}`, name: `Device ${n}`, kind: 'android' });
    await d.join(host);
    const conn = await d.connect(host);
    t.after(() => conn.close());
    devs.push(d);
  };
  await join(1);
  await page.waitForFunction(() => document.querySelectorAll('#devices .bubble').length === 2);
  const two = [await place(hostId), await place(devs[0].id)].sort((x, y) => y.x - x.x);
  assert.deepEqual(
    two.map((q) => [Math.round(q.x), Math.round(q.y)]),
    [
      [87, 50],
      [13, 50],
    ],
  );
  for (let n = 2; n <= 8; n++) await join(n);
  await page.waitForFunction(() => document.querySelectorAll('#devices .bubble').length === 9);
  const all = await Promise.all([hostId, ...devs.map((d) => d.id)].map(place));
  const radii = all.map((q) => Math.round(Math.hypot(q.x - 50, q.y - 50)));
  assert.deepEqual(
    radii.sort((x, y) => x - y),
    [27, 27, 27, 27, 44, 44, 44, 44, 44],
  );
  assert.equal(await page.locator('#radar.many').count(), 1);
  assert.equal(await page.locator('#devCount').textContent(), '9 nearby');
  assert.deepEqual(b.errors, []);
});

test("the host window connects to a typed address with retries and the dialog's texts", async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const win = await openHostWindow(b, host, DESKTOP);
  let answers = [];
  const calls = [];
  await win.route('**/api/connect', async (route) => {
    calls.push(JSON.parse(route.request().postData()));
    const [status, json] = answers.shift() || [404, { error: 'no such api' }];
    await route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(json) });
  });
  const typeAddress = async (text) => {
    await win.click('#btnScan');
    const input = win.locator('#scanModal .scan-type input[aria-label="Address"]');
    await input.waitFor();
    await input.fill(text);
    await win.locator('#scanModal .scan-type .btn', { hasText: 'Connect' }).click();
  };
  const cases = [
    [
      [
        [502, {}],
        [502, {}],
        [200, { ok: true, name: 'Pixel', id: 'nosuchdevice0001' }],
      ],
      'toast',
      'Connected to Pixel ✓',
      3,
    ],
    [[[409, { error: 'own' }]], 'sheet', 'That’s this device’s own QR code. Scan the QR on the other device.', 1],
    [[[400, { error: 'not a Tavrin address' }]], 'sheet', 'That isn’t a Tavrin address.', 1],
    [[[200, { ok: true, needPin: true, name: 'Pixel' }]], 'sheet', 'Pixel needs its 4-digit PIN.', 1],
    [
      [[500, { error: 'x' }]],
      'sheet',
      'Couldn’t reach Tavrin at 192.168.1.5:53530. Make sure both devices are on the same Wi-Fi or hotspot and Tavrin is open there.',
      1,
    ],
  ];
  for (const [replies, where, text, count] of cases) {
    answers = replies.slice();
    calls.length = 0;
    await typeAddress('192.168.1.5');
    if (where === 'toast') await win.locator('#toast', { hasText: text }).waitFor();
    else await win.locator('#scanModal p', { hasText: text }).waitFor();
    assert.equal(calls.length, count, text);
    assert.deepEqual(calls[0], { url: 'http://192.168.1.5:53530', pin: '' });
    await win.keyboard.press('Escape');
    await win.locator('#scanModal').waitFor({ state: 'hidden' });
  }
  // An address that is not a Tavrin address never reaches the host.
  calls.length = 0;
  await typeAddress('example.org');
  await win
    .locator('#toast', {
      hasText: 'That doesn’t look like a Tavrin address. It looks like 192.168.1.5:53530 (shown under the QR).',
    })
    .waitFor();
  assert.equal(calls.length, 0);
  assert.deepEqual(b.errors, []);
});

test('several devices at once under a group card, then "Send again"', async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const a = await openVisitor(b, host, DESKTOP);
  const p2 = await openVisitor(b, host, DESKTOP);
  const p3 = await openVisitor(b, host, DESKTOP);
  const aId = await myId(a);
  const ids = [await myId(p2), await myId(p3)];
  for (const p of [p2, p3]) await p.evaluate((id) => window.KXApp.setTrusted(id, true), aId);
  for (const id of ids) await bubble(a, id).waitFor();

  await a.click('#btnSelect');
  await a.locator('#multiBar .mb-text', { hasText: 'Tap devices to select' }).waitFor();
  for (const id of ids) await bubble(a, id).click();
  await a.locator('#multiBar .mb-text', { hasText: '2 selected' }).waitFor();
  await a.locator('#multiBar .btn', { hasText: 'Send to 2 devices' }).click();
  assert.equal(await a.locator('#sheet .sh-title').textContent(), '2 devices');
  assert.equal(await a.locator('#sheet .e2e-line').count(), 2);
  await pickThroughTile(a, 'Files', [{ name: 'plan.txt', mimeType: 'text/plain', buffer: Buffer.from('the plan') }]);
  const group = a.locator('#transfers .tcard.group');
  await group.locator('.tc-meta', { hasText: '2 done' }).waitFor({ timeout: 20000 });
  assert.match(await group.locator('.tc-title').textContent(), /^👥 plan\.txt → 2 devices$/);
  assert.equal(await a.locator('#multiBar').isHidden(), true, 'selection mode ends after sending');
  for (const p of [p2, p3]) await p.locator('#transfers .tcard[data-state="done"]').waitFor();

  // One device on its own, then the button repeats that send.
  await openSheetOf(a, ids[0]);
  await pickThroughTile(a, 'Files', [{ name: 'again.txt', mimeType: 'text/plain', buffer: Buffer.from('again') }]);
  const name = await p2.evaluate(() => window.KXApp.S.myName);
  const again = a.locator('#sendAgain', { hasText: `↻ Send again to ${name}` });
  await again.waitFor();
  await p2.waitForFunction(() => document.querySelectorAll('#transfers .tcard[data-state="done"]').length === 2);
  await again.click();
  await p2.waitForFunction(() => document.querySelectorAll('#transfers .tcard[data-state="done"]').length === 3);
  assert.deepEqual(
    (await history(p2)).map((e) => e.files[0].name),
    ['again.txt', 'again.txt', 'plan.txt'],
  );

  // After a reload the picked files are gone; the button says so and opens the sheet.
  await a.reload();
  await joined(a);
  const pickAgain = a.locator('#sendAgain', { hasText: 'Pick the files again (browsers forget them after a reload)' });
  await pickAgain.waitFor();
  await pickAgain.click();
  assert.equal(await a.locator('#sheet .sh-title').textContent(), name);
  assert.deepEqual(b.errors, []);
});

test('two offers are shown one after the other; cancelling the shown one shows the next', async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const a = await openVisitor(b, host, DESKTOP);
  const c = await openVisitor(b, host, PHONE);
  const cId = await myId(c);
  await bubble(a, cId).waitFor();
  const [first, second] = await a.evaluate((id) => {
    const dev = window.KXApp.S.peers.find((p) => p.id === id);
    const item = (name) => ({ file: new File([name], name), rel: name });
    return [window.KXApp.sendFiles(dev, [item('one.txt')]).id, window.KXApp.sendFiles(dev, [item('two.txt')]).id];
  }, cId);
  const shown = c.locator('#offerModal .offer');
  await c.locator(`#offerModal .offer[data-id="${first}"]`).waitFor();
  await c.waitForFunction(() => window.KXApp.S.offerQueue.length === 2);
  await a.evaluate((id) => window.KXApp.cancelTransfer(window.KXApp.S.transfers[id]), first);
  await c.locator(`#offerModal .offer[data-id="${second}"]`).waitFor();
  assert.match(await shown.locator('.of-name').textContent(), /^two\.txt$/);
  await shown.locator('.btn', { hasText: 'Decline' }).click();
  await c.locator('#offerModal').waitFor({ state: 'hidden' });
  assert.equal(await c.title(), 'Tavrin');
  assert.deepEqual(b.errors, []);
});

test("files dropped on a phone's bubble in the host window go to the phone and show on both sides", async (t) => {
  const host = await startDashHost();
  t.after(() => host.dispose());
  const win = await openHostWindow(b, host, DESKTOP);
  const phone = await openVisitor(b, host, PHONE);
  const phoneId = await myId(phone);
  await bubble(win, phoneId).waitFor();
  assert.equal(await win.evaluate(() => typeof window.kxNative), 'object', 'the host window has its bridge');

  // A file dragged from the desktop onto the phone's bubble.
  await win.evaluate((id) => {
    const dt = new DataTransfer();
    dt.items.add(new File(['from the PC'], 'minutes.txt', { type: 'text/plain' }));
    const el = document.querySelector(`#devices .bubble[data-id="${id}"]`);
    for (const type of ['dragover', 'drop'])
      el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
  }, phoneId);

  const offer = phone.locator('#offerModal .offer');
  await offer.waitFor({ timeout: 20000 });
  assert.match(await offer.locator('.of-name').textContent(), /^minutes\.txt$/);
  await win.locator('#transfers .tcard[data-state="waiting"] .tc-state', { hasText: 'Waiting for accept…' }).waitFor();
  const download = phone.waitForEvent('download');
  await offer.locator('.btn', { hasText: 'Accept' }).click();
  assert.equal((await download).suggestedFilename(), 'minutes.txt');
  await phone.locator('#transfers .tcard[data-state="done"] .btn', { hasText: '💾 Save minutes.txt' }).waitFor();
  await win.locator('#transfers .tcard[data-state="done"]').waitFor({ timeout: 20000 });
  await win.waitForFunction(() => JSON.parse(localStorage.getItem('kx-history') || '[]')[0]?.status === 'done');
  const [sent] = await history(win);
  assert.equal(sent.dir, 'out');
  assert.equal(sent.files[0].name, 'minutes.txt');
  assert.deepEqual(b.errors, []);
});
