// Pictures of the main screens (radar, send sheet, incoming panel, activity, history,
// settings, host card) at phone and desktop size, light and dark, written to
// tests/browser/screenshots/ (ignored by git) for a person to look at. The checks here are
// the layout rules a picture would show: nothing wider than the screen, no bubble over
// another, every label inside its bubble.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import {
  launch,
  startDashHost,
  joined,
  myId,
  bubble,
  png,
  openSheetOf,
  pickThroughTile,
  PHONE,
  SMALL_PHONE,
  DESKTOP,
} from './lib/screens.mjs';

const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const OUT = path.join(root, 'tests/browser/screenshots');

let b;
let host;
before(async () => {
  await fs.mkdir(OUT, { recursive: true });
  b = await launch();
  host = await startDashHost();
});
after(async () => {
  await b?.close();
  await host?.dispose();
});

async function open(url, size, scheme, name) {
  // Reduced motion: a picture taken while a panel still fades in shows it washed out.
  const page = await b.open('about:blank', { ...size, colorScheme: scheme, reducedMotion: 'reduce' });
  await page.addInitScript((n) => {
    if (!localStorage.getItem('kx-name')) localStorage.setItem('kx-name', JSON.stringify(n));
  }, name);
  await page.goto(url);
  await joined(page);
  return page;
}

// The bubbles' appear effect has ended (a picture mid-animation shows them half drawn), and
// two frames have passed, so a move to a new slot has been drawn at its end.
async function settled(page) {
  await page.waitForFunction(() => !document.querySelector('#devices .bubble.appear'));
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

const shot = (page, name) => page.screenshot({ path: path.join(OUT, name + '.png'), fullPage: false });

// Layout faults a picture would show: horizontal overflow, overlapping bubbles, names
// spilling out of their bubble. Overlaps are listed by what overlaps, so a failure says where.
async function checkLayout(page, where) {
  const r = await page.evaluate(() => {
    const wide = document.documentElement.scrollWidth > window.innerWidth + 1;
    const meets = (a, c) =>
      a.left < c.right - 2 && c.left < a.right - 2 && a.top < c.bottom - 2 && c.top < a.bottom - 2;
    const box = (e) => {
      const r = e.getBoundingClientRect();
      const owner = e.closest('.bubble')?.dataset.id || e.id || e.className;
      return { what: owner + ' ' + e.className, r };
    };
    const at = ({ what, r }) =>
      `${what} (${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)})`;
    const overlaps = [];
    const discs = [...document.querySelectorAll('#devices .bubble .b-disc')].map(box);
    for (let i = 0; i < discs.length; i++) {
      for (let j = i + 1; j < discs.length; j++)
        if (meets(discs[i].r, discs[j].r)) overlaps.push(at(discs[i]) + ' / ' + at(discs[j]));
    }
    // This device's own block in the centre must stay clear of every bubble too.
    const me = [...document.querySelectorAll('.me > *')].filter((e) => e.offsetParent !== null).map(box);
    const labels = [...document.querySelectorAll('#devices .bubble .b-disc, #devices .bubble .b-name')].map(box);
    for (const a of me) for (const c of labels) if (meets(a.r, c.r)) overlaps.push(at(a) + ' / ' + at(c));
    const spill = [...document.querySelectorAll('#devices .bubble .b-name')].some(
      (e) => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).textOverflow !== 'ellipsis',
    );
    return { wide, overlaps, spill };
  });
  assert.deepEqual(r, { wide: false, overlaps: [], spill: false }, where);
}

for (const [sizeName, size] of [
  ['phone', PHONE],
  ['desktop', DESKTOP],
]) {
  for (const scheme of ['light', 'dark']) {
    test(`screens at ${sizeName} size, ${scheme}`, async () => {
      const tag = `${sizeName}-${scheme}`;
      const win = await open(host.url, size, scheme, 'Host');
      await win.waitForFunction(() => window.KXApp.S.config);
      const me = await open(`http://127.0.0.1:${host.port}/`, size, scheme, 'Mia’s Pixel (Android)');
      const friend = await open(`http://127.0.0.1:${host.port}/`, DESKTOP, 'light', 'Office Laptop');
      const [meId, friendId] = [await myId(me), await myId(friend)];
      await bubble(me, friendId).waitFor();
      await settled(me);
      await checkLayout(me, 'radar ' + tag);
      await shot(me, `radar-${tag}`);

      await win.locator('#hostCard .hc-qr svg').waitFor();
      await bubble(win, meId).waitFor();
      await settled(win);
      await checkLayout(win, 'host window ' + tag);
      await win.locator('#hostCard').scrollIntoViewIfNeeded();
      await shot(win, `hostcard-${tag}`);

      await openSheetOf(me, friendId);
      await shot(me, `sendsheet-${tag}`);
      await me.keyboard.press('Escape');

      // The friend offers photos; the incoming panel shows on this page.
      await openSheetOf(friend, meId);
      await pickThroughTile(friend, 'Files', [
        { name: 'Holiday/beach.png', mimeType: 'image/png', buffer: png(64, 48, [30, 140, 220]) },
        { name: 'Holiday/hike.png', mimeType: 'image/png', buffer: png(48, 64, [40, 160, 90]) },
        { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('Trip notes') },
      ]);
      const offer = me.locator('#offerModal .offer');
      await offer.waitFor();
      await shot(me, `incoming-${tag}`);
      await offer.locator('.btn', { hasText: 'Accept' }).click();
      await me.locator('#transfers .tcard[data-state="done"]').waitFor({ timeout: 20000 });

      // A text, then the Activity column.
      await friend.evaluate(() => document.querySelector('#sheet .sh-close')?.click());
      await openSheetOf(friend, meId);
      await friend.locator('#sheet .tile', { hasText: 'Text / link' }).click();
      await friend.fill('#sheet textarea', 'https://example.org/trip-photos');
      await friend.locator('#sheet .sh-foot .btn', { hasText: 'Send' }).click();
      await me.locator('#transfers .tcard.text').waitFor();
      await me.locator('.activity-card').scrollIntoViewIfNeeded();
      await shot(me, `activity-${tag}`);

      await me.click('#btnHistory');
      await me.locator('#historyModal .h-row').nth(1).waitFor();
      await shot(me, `history-${tag}`);
      await me.keyboard.press('Escape');

      await win.click('#btnMore');
      await shot(win, `more-${tag}`);
      await win.locator('#moreSheet .menu-item', { hasText: 'Settings' }).click();
      await win.locator('#settings .sh-panel').waitFor();
      await shot(win, `settings-${tag}`);
      for (const p of [win, me, friend]) await p.context().close();
    });
  }
}

test('the radar at 360 px with nine devices keeps every bubble apart', async () => {
  const page = await open(`http://127.0.0.1:${host.port}/`, SMALL_PHONE, 'light', 'Small Phone');
  const others = [];
  for (let i = 0; i < 8; i++)
    others.push(await open(`http://127.0.0.1:${host.port}/`, DESKTOP, 'light', `Laptop ${i + 1}`));
  const ids = await Promise.all(others.map(myId));
  // Exactly the eight laptops and the host: a device of an earlier test still leaving, or a
  // laptop still arriving, moves every bubble to a new slot, and for a frame the old and the
  // new places show together.
  await page.waitForFunction((ids) => {
    const shown = [...document.querySelectorAll('#devices .bubble')].map((e) => e.dataset.id);
    const { S } = window.KXApp;
    const hostIds = new Set([S.host?.id, S.info?.id]);
    return ids.every((id) => shown.includes(id)) && shown.every((id) => ids.includes(id) || hostIds.has(id));
  }, ids);
  await settled(page);
  await checkLayout(page, 'nine devices at 360 px');
  await shot(page, 'radar-many-phone-light');
  for (const p of [page, ...others]) await p.context().close();
  assert.deepEqual(b.errors, []);
});
