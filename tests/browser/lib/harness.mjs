// Shared pieces of the headless-browser tests: a static file server on 127.0.0.1 (a secure
// context, so WebCrypto is on) and Debian's Chromium driven by playwright-core with a fresh
// profile.
import http from 'node:http';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.wasm': 'application/wasm',
  '.webmanifest': 'application/manifest+json',
};

// The folder that the build fills with the served dashboard.
export function wwwDist() {
  const dist = process.env.KX_WWW_DIST;
  if (!dist) throw new Error('KX_WWW_DIST must name the built dashboard folder (run the test through ctest)');
  return dist;
}

// Serves the files of `dir` read-only, plus `pages` (path -> HTML text) from memory.
// Resolves to {url, close()}; url has no trailing slash.
export async function serveDir(dir, pages = {}) {
  const rootDir = path.resolve(dir);
  const server = http.createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(body);
    };
    if (Object.hasOwn(pages, urlPath)) return send(200, TYPES['.html'], pages[urlPath]);
    const file = path.resolve(rootDir, '.' + (urlPath.endsWith('/') ? urlPath + 'index.html' : urlPath));
    if (file !== rootDir && !file.startsWith(rootDir + path.sep)) return send(403, 'text/plain', 'forbidden');
    try {
      if (!(await stat(file)).isFile()) return send(404, 'text/plain', 'not found');
      send(200, TYPES[path.extname(file)] || 'application/octet-stream', await readFile(file));
    } catch {
      send(404, 'text/plain', 'not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// A headless Chromium with a fresh profile. Resolves to {context, newPage(), close()};
// page errors and console errors are collected in `errors` so a test can assert there were none.
export async function openBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), 'kx-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const errors = [];
  const newPage = async () => {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(`${m.text()} (${m.location().url})`);
    });
    return page;
  };
  return {
    context,
    errors,
    newPage,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
