// The TV layout in a 1920 × 1080 host window, driven only by the keys of a remote control
// (arrows, Enter, Escape): it is on only in the host window with tv=1; the focus moves to
// the element the distance score picks; Back closes layers and returns to Receive; an offer
// from a visitor page takes the focus on Accept and is accepted with OK; the grid, photo
// viewer and item menu over a fixture of received items. Pictures of each view are written
// to tests/browser/screenshots/ (ignored by git) for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { launch, startDashHost, openVisitor, openSheetOf, pickThroughTile, png, myId } from './lib/screens.mjs';

const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const OUT = path.join(root, 'tests/browser/screenshots');
const TV = { viewport: { width: 1920, height: 1080 }, reducedMotion: 'reduce', colorScheme: 'dark' };

let b;
let host;
before(async () => {
  await fs.mkdir(OUT, { recursive: true });
  b = await launch();
  // No -accept-all: the host window is asked about every offer.
  host = await startDashHost();
});
after(async () => {
  await b?.close();
  await host?.dispose();
});

const shot = (page, name) => page.screenshot({ path: path.join(OUT, name + '.png') });

// The host window as a television, joined and with its socket open.
async function openTv(options = {}, routes) {
  const page = await b.open('about:blank', { ...TV, ...options });
  if (routes) await routes(page);
  await page.goto(host.url + '&tv=1');
  await page.waitForFunction(() => window.KXTV && window.KXApp.S.config && window.KXApp.S.ws?.readyState === 1);
  return page;
}

// What has the focus: the tab's view, a tile's index, or the element's text.
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return '';
    if (e.classList.contains('tv-tab')) return 'tab:' + e.dataset.view;
    if (e.classList.contains('tv-tile')) return 'tile:' + e.dataset.i;
    if (e.type === 'checkbox') return 'checkbox';
    return e.textContent.trim();
  });

// The rectangles of the active layer's focusable elements and which one has the focus.
const layout = (page, layerSel) =>
  page.evaluate((sel) => {
    const all = [...document.querySelector(sel).querySelectorAll('button, input, [tabindex]')].filter(
      (e) => !e.disabled && e.getClientRects().length,
    );
    return {
      at: all.indexOf(document.activeElement),
      rects: all.map((e) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      }),
    };
  }, layerSel);

// Where the focus should go, worked out here on its own: among the elements whose near edge
// lies beyond the current one's far edge (4 px of slack), the lowest distance along the
// direction plus 2.5 × the distance across it (between the centres).
function expectedMove({ at, rects }, key) {
  const f = rects[at];
  const mid = (r) => [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
  const [fx, fy] = mid(f);
  let best = -1;
  let bestScore = Infinity;
  rects.forEach((t, i) => {
    if (i === at) return;
    const [tx, ty] = mid(t);
    const cases = {
      ArrowRight: [t.left >= f.right - 4, t.left - f.right, ty - fy],
      ArrowLeft: [t.right <= f.left + 4, f.left - t.right, ty - fy],
      ArrowDown: [t.top >= f.bottom - 4, t.top - f.bottom, tx - fx],
      ArrowUp: [t.bottom <= f.top + 4, f.top - t.bottom, tx - fx],
    };
    const [inside, along, across] = cases[key];
    const score = Math.max(0, along) + 2.5 * Math.abs(across);
    if (inside && score < bestScore) [best, bestScore] = [i, score];
  });
  return best < 0 ? at : best;
}

// Presses an arrow key and checks that the focus landed where the score says.
async function pressAndCheck(page, layerSel, key) {
  const before = await layout(page, layerSel);
  assert.ok(before.at >= 0, 'something in ' + layerSel + ' has the focus before ' + key);
  const want = expectedMove(before, key);
  await page.keyboard.press(key);
  await page.waitForFunction(
    ({ sel, want }) => {
      const all = [...document.querySelector(sel).querySelectorAll('button, input, [tabindex]')].filter(
        (e) => !e.disabled && e.getClientRects().length,
      );
      return all.indexOf(document.activeElement) === want;
    },
    { sel: layerSel, want },
    { timeout: 3000 },
  );
}

test('the layout is on only in the host window with tv=1', async () => {
  const tv = await openTv();
  assert.equal(await tv.evaluate(() => document.body.classList.contains('tv-on')), true);
  assert.equal(await tv.locator('#tvRoot').isVisible(), true);
  assert.equal(await tv.locator('#main').isVisible(), false, 'the normal dashboard is hidden');
  assert.equal(await tv.locator('#btnScan').isVisible(), false, 'no scanning without the phone app');
  assert.match(await tv.locator('.tv-clock').textContent(), /^\d\d:\d\d$/);

  const plain = await b.open(host.url, TV);
  await plain.waitForFunction(() => window.KXApp?.S.config);
  const visitor = await openVisitor(b, host, TV, '?tv=1');
  for (const [page, what] of [
    [plain, 'host window without tv=1'],
    [visitor, 'visitor page with tv=1'],
  ]) {
    assert.equal(await page.evaluate(() => !!document.getElementById('tvRoot') || 'KXTV' in window), false, what);
    assert.equal(await page.locator('#main').isVisible(), true, what);
  }
  await b.closePages();
});

test('arrow keys move the focus by the score; Escape returns to Receive and is not handled there', async () => {
  const tv = await openTv();
  // The host has no received-items endpoint: after the first load the grid says so.
  await tv.waitForResponse((r) => r.url().includes('/api/received'));
  await tv.waitForFunction(() => document.activeElement?.dataset.view === 'receive');
  await shot(tv, 'tv-receive');

  await tv.keyboard.press('ArrowRight');
  assert.equal(await focused(tv), 'tab:grid');
  assert.equal(await tv.evaluate(() => window.KXTV.view), 'grid', 'focusing a tab shows its view');
  assert.match(await tv.locator('#tvGrid').textContent(), /Nothing received yet/);
  assert.deepEqual(await tv.evaluate(() => window.KXTV.items), []);

  await tv.keyboard.press('ArrowRight');
  assert.equal(await focused(tv), 'tab:settings');
  assert.match(await tv.locator('#tvSettings').textContent(), /Auto-accept from trusted devices\s*none yet/);
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp', 'ArrowLeft', 'ArrowDown', 'ArrowRight'])
    await pressAndCheck(tv, '#tvRoot', key);
  await shot(tv, 'tv-settings');

  // Escape on another view: back to Receive, handled. (The layout's own listener runs first:
  // it is the earlier one on the window.)
  await tv.evaluate(() =>
    window.addEventListener('keydown', (e) => e.key === 'Escape' && (window.__escHandled = e.defaultPrevented), true),
  );
  const escape = async () => {
    await tv.evaluate(() => delete window.__escHandled);
    await tv.keyboard.press('Escape');
    return tv.evaluate(() => window.__escHandled);
  };
  assert.equal(await escape(), true);
  assert.equal(await focused(tv), 'tab:receive');
  assert.equal(await tv.evaluate(() => window.KXTV.view), 'receive');
  // Escape on Receive with nothing open: not handled, so the phone app may leave.
  assert.equal(await escape(), false);
  assert.equal(await tv.evaluate(() => window.KXTV.back()), false);

  // The full dashboard and back again, by keys only.
  await tv.keyboard.press('ArrowRight');
  await tv.keyboard.press('ArrowRight');
  await tv.keyboard.press('ArrowDown');
  await tv.keyboard.press('ArrowDown');
  assert.equal(await focused(tv), 'Open the full Tavrin dashboard');
  await tv.keyboard.press('Enter');
  await tv.locator('#main').waitFor();
  await tv.waitForFunction(() => document.activeElement?.id === 'tvBack');
  await tv.keyboard.press('Escape');
  await tv.locator('#tvRoot').waitFor();
  assert.equal(await tv.locator('#main').isVisible(), false);
  assert.equal(await tv.evaluate(() => window.KXTV.phone), false);
  assert.deepEqual(b.errors, []);
  await b.closePages();
});

test('an offer from a visitor takes the focus on Accept, and OK accepts it', async () => {
  const tv = await openTv();
  const visitor = await openVisitor(b, host);
  const name = await visitor.evaluate(() => window.KXApp.S.myName);
  const hostId = await visitor.evaluate(() => window.KXApp.S.host.id);
  assert.ok(await myId(visitor));
  // The visitor's uploads wait a moment, so the receiving line stays up long enough to see.
  await visitor.route('**/api/up/**', async (route) => {
    await new Promise((r) => setTimeout(r, 1500));
    await route.continue();
  });
  await openSheetOf(visitor, hostId);
  await pickThroughTile(visitor, 'Files', [
    { name: 'sunset.png', mimeType: 'image/png', buffer: png(320, 200, [240, 120, 40]) },
  ]);
  await tv.locator('#offerModal .offer').waitFor();
  await tv.waitForFunction(() => document.activeElement?.textContent === 'Accept');

  // The "Always accept" box is reachable and OK ticks it; Back goes to Decline.
  for (let i = 0; i < 4 && (await focused(tv)) !== 'checkbox'; i++) await tv.keyboard.press('ArrowUp');
  assert.equal(await focused(tv), 'checkbox');
  await tv.keyboard.press('Enter');
  assert.equal(await tv.locator('#offerModal .always').isChecked(), true);
  await tv.keyboard.press('Enter');
  assert.equal(await tv.locator('#offerModal .always').isChecked(), false);
  await tv.keyboard.press('Escape');
  assert.equal(await focused(tv), 'Decline');
  await pressAndCheck(tv, '#offerModal', 'ArrowRight');
  assert.equal(await focused(tv), 'Accept');
  await shot(tv, 'tv-offer');

  await tv.keyboard.press('Enter');
  await tv.locator('.tv-from', { hasText: 'Receiving from ' + name }).waitFor({ timeout: 10000 });
  assert.match(await tv.locator('.tv-recv .tv-line').textContent(), /^\d+% · .+ of .+/);
  await shot(tv, 'tv-receiving');
  await tv.waitForFunction(() => Object.values(window.KXApp.S.incoming).some((t) => t.state === 'done'), null, {
    timeout: 20000,
  });
  await tv.locator('.tv-wait').waitFor();
  assert.deepEqual(b.errors, []);
  await b.closePages();
});

// Received items as the phone app serves them: three photos, a video and a file.
const ITEMS = [
  { rel: 'a/beach.png', name: 'beach.png', kind: 'image', size: 120000, action: 'slideshow', path: '/x/beach.png' },
  { rel: 'a/clip.mp4', name: 'clip.mp4', kind: 'video', size: 8400000, action: 'player', mime: 'video/mp4' },
  { rel: 'a/hike.png', name: 'hike.png', kind: 'image', size: 90000, action: 'slideshow' },
  { rel: 'a/notes.pdf', name: 'notes.pdf', kind: 'other', size: 40000, action: 'open', mime: 'application/pdf' },
  { rel: 'a/city.png', name: 'city.png', kind: 'image', size: 150000, action: 'slideshow' },
];
const COLOURS = { 'a/beach.png': [40, 150, 220], 'a/hike.png': [60, 170, 90], 'a/city.png': [200, 90, 150] };

async function fixtureRoutes(page) {
  await page.route('**/api/received?*', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(ITEMS) }),
  );
  // Photos have thumbnails; the video's thumbnail fails and its tile keeps the icon.
  await page.route(/\/api\/(thumb|media)\?/, (route) => {
    const rel = new URL(route.request().url()).searchParams.get('p');
    const colour = COLOURS[rel];
    if (!colour) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, contentType: 'image/png', body: png(160, 120, colour) });
  });
}

const caption = (page) => page.locator('#tvViewer .tv-viewer-count').textContent();

test('grid, photo viewer and item menu over received items', async () => {
  const tv = await openTv({}, fixtureRoutes);
  await tv.waitForFunction(() => window.KXTV.items.length === 5);
  await tv.waitForFunction(() => document.activeElement?.dataset.view === 'receive');
  assert.equal(await tv.locator('.tv-recent-list .tv-tile').count(), 5, 'recently received');
  await tv.keyboard.press('ArrowRight');
  assert.equal(await tv.locator('.tv-tab[data-view="grid"]').textContent(), '🖼️ Received (5)');
  assert.match(await tv.locator('#tvGrid .tv-sub').textContent(), /^3 photos · 1 video · 1 file · OK to open/);
  await pressAndCheck(tv, '#tvRoot', 'ArrowDown');
  assert.match(await focused(tv), /^tile:/);
  await tv.waitForFunction(() => [...document.querySelectorAll('#tvGrid .tv-thumb')].every((i) => i.complete));
  assert.equal(await tv.locator('#tvGrid .tv-tile[data-i="1"] .tv-thumb').count(), 0, 'failed thumbnail removed');
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowLeft', 'ArrowRight']) await pressAndCheck(tv, '#tvRoot', key);
  for (let i = 0; i < 5 && (await focused(tv)) !== 'tile:0'; i++) await tv.keyboard.press('ArrowLeft');
  assert.equal(await focused(tv), 'tile:0');
  await shot(tv, 'tv-grid');

  // A short OK on a photo opens the viewer among the three photos; it wraps both ways.
  await tv.keyboard.press('Enter');
  await tv.locator('#tvViewer').waitFor();
  assert.equal(await caption(tv), '1 / 3');
  await tv.keyboard.press('ArrowLeft');
  assert.equal(await caption(tv), '3 / 3');
  assert.equal(await tv.locator('#tvViewer .tv-viewer-name').textContent(), 'city.png');
  await tv.keyboard.press('ArrowRight');
  assert.equal(await caption(tv), '1 / 3', 'right from the last photo shows the first');
  await tv.keyboard.press('Enter');
  assert.equal(await caption(tv), '1 / 3 · ▶ slideshow');
  await tv.waitForFunction(() => document.querySelector('#tvViewer .tv-viewer-img').complete);
  await shot(tv, 'tv-viewer');
  await tv.keyboard.press('Enter');
  assert.equal(await caption(tv), '1 / 3');
  await tv.keyboard.press('Escape');
  await tv.locator('#tvViewer').waitFor({ state: 'hidden' });
  assert.equal(await focused(tv), 'tile:0', 'the focus returns to the tile');

  // Holding OK opens the menu instead.
  await tv.keyboard.down('Enter');
  await tv.locator('#tvMenu .tv-menu').waitFor();
  await new Promise((r) => setTimeout(r, 700));
  await tv.keyboard.up('Enter');
  assert.equal(await tv.locator('#tvViewer').isVisible(), false, 'the hold did not open the viewer too');
  assert.deepEqual(await tv.locator('#tvMenu .tv-menu-item').allTextContents(), [
    '🖼️ View photo',
    '📂 Open with…',
    '✕ Close',
  ]);
  assert.equal(await focused(tv), '🖼️ View photo');
  await pressAndCheck(tv, '#tvMenu', 'ArrowDown');
  await shot(tv, 'tv-menu');
  await tv.keyboard.press('Escape');
  await tv.locator('#tvMenu').waitFor({ state: 'hidden' });
  assert.equal(await focused(tv), 'tile:0');

  // The Menu key opens it too; "View photo" opens the viewer, whose Back returns to the tile.
  await tv.keyboard.press('ContextMenu');
  await tv.locator('#tvMenu .tv-menu').waitFor();
  assert.equal(await focused(tv), '🖼️ View photo');
  await tv.keyboard.press('Enter');
  await tv.locator('#tvViewer').waitFor();
  assert.equal(await caption(tv), '1 / 3');
  assert.equal(await tv.locator('#tvMenu').isVisible(), false);
  await tv.keyboard.press('Escape');
  await tv.locator('#tvViewer').waitFor({ state: 'hidden' });
  assert.equal(await focused(tv), 'tile:0');

  // A file opens its menu on a short OK.
  for (let i = 0; i < 3; i++) await tv.keyboard.press('ArrowRight');
  assert.equal(await focused(tv), 'tile:3');
  await tv.keyboard.press('Enter');
  await tv.locator('#tvMenu .tv-menu').waitFor();
  assert.deepEqual(await tv.locator('#tvMenu .tv-menu-item').allTextContents(), ['📂 Open with…', '✕ Close']);
  await tv.keyboard.press('ArrowDown');
  await tv.keyboard.press('Enter');
  await tv.locator('#tvMenu').waitFor({ state: 'hidden' });
  assert.equal(await focused(tv), 'tile:3');

  // A failed request leaves the items as they were.
  await tv.unroute('**/api/received?*');
  await tv.route('**/api/received?*', (route) => route.abort());
  const failed = tv.waitForEvent('requestfailed', (r) => r.url().includes('/api/received'));
  await tv.evaluate(() => document.dispatchEvent(new CustomEvent('kx:ws', { detail: { type: 'config' } })));
  await failed;
  await tv.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await tv.evaluate(() => window.KXTV.items.length), 5);
  assert.deepEqual(b.errors, []);
  await b.closePages();
});
