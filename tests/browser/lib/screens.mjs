// Shared pieces of the screens' browser tests: a headless Chromium with a desktop host window
// and phone-sized visitor pages (touch, mobile viewport), small PNG photos, and waits on the
// page's own state.
import fs from 'node:fs/promises';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';
import { startHost } from '../../integration/lib/host.mjs';
import { CHROMIUM, CHROMIUM_ARGS, wwwDist } from './harness.mjs';

export const PHONE = {
  viewport: { width: 390, height: 844 },
  isMobile: true,
  hasTouch: true,
  deviceScaleFactor: 2,
  userAgent:
    'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Mobile Safari/537.36',
};
export const SMALL_PHONE = { ...PHONE, viewport: { width: 360, height: 740 } };
export const DESKTOP = { viewport: { width: 1280, height: 860 } };

// A host serving the built dashboard from disk, so the test sees the current pages.
export function startDashHost(extra = {}) {
  return startHost({ args: ['-web', wwwDist()], ...extra });
}

export async function launch() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  const errors = [];
  const contexts = new Set();
  const open = async (url, options = {}) => {
    const context = await browser.newContext({ ...DESKTOP, ...options });
    contexts.add(context);
    context.on('close', () => contexts.delete(context));
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(url);
    return page;
  };
  // Pages left open keep their sockets and timers busy; each test closes its own.
  const closePages = async () => {
    for (const c of [...contexts]) await c.close();
  };
  return { browser, errors, open, closePages, close: () => browser.close() };
}

export async function openHostWindow(b, host, options = {}) {
  const page = await b.open(host.url, options);
  await page.waitForFunction(
    () => window.KXApp && window.KXApp.S.config && window.KXApp.S.ws && window.KXApp.S.ws.readyState === 1,
  );
  return page;
}

// A visitor page that has joined (no PIN on the host, or the PIN in the address).
export async function openVisitor(b, host, options = {}, query = '') {
  const page = await b.open(`http://127.0.0.1:${host.port}/${query}`, options);
  await joined(page);
  return page;
}

export async function joined(page) {
  await page.waitForFunction(
    () => window.KXApp && window.KXApp.S.ws && window.KXApp.S.ws.readyState === 1 && window.KXApp.S.peers.length > 0,
  );
}

export const myId = (page) => page.evaluate(() => window.KXApp.S.myId);
export const history = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kx-history') || '[]'));

// The bubble of the device with this id.
export const bubble = (page, id) => page.locator(`#devices .bubble[data-id="${id}"]`);

// A small PNG of one colour (valid enough for any browser to show as a thumbnail).
export function png(width, height, [r, g, b]) {
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Opens the send sheet of a device by tapping (touch) or clicking its bubble.
export async function openSheetOf(page, id) {
  const el = bubble(page, id);
  await el.waitFor();
  if (await page.evaluate(() => 'ontouchstart' in window)) await el.tap();
  else await el.click();
  await page.locator('#sheet .sh-panel').waitFor();
}

// Picks files through the sheet's tile and the browser's picker.
export async function pickThroughTile(page, tile, files) {
  const chooser = page.waitForEvent('filechooser');
  await page.locator('#sheet .tile', { hasText: tile }).click();
  await (await chooser).setFiles(files);
}

// Pictures for a person to look at, in tests/browser/screenshots/ (ignored by git).
export const SHOTS = path.join(
  process.env.KX_ROOT || path.resolve(import.meta.dirname, '../../..'),
  'tests/browser/screenshots',
);

export async function screenshot(page, name) {
  await fs.mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png') });
}
