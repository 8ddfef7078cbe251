// Where the cross-engine tests open the dashboard. A phone reaches the PC at its LAN address
// over plain http, which is not a secure context (no WebCrypto, so the WebAssembly engine);
// the test's own network namespace gives its loopback a private address for that. The page
// is served from a copy of the built dashboard with the test hooks loaded first.
import { spawnSync } from 'node:child_process';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { wwwDist } from '../harness.mjs';

export const LAN_ADDRESS = '10.213.0.1';

// The origins a flow runs at: the LAN address always; loopback (a secure context) too
// where `withLoopback`. Throws when the LAN address is missing: the test must run in the
// network namespace its CMake entry makes.
export function origins({ withLoopback = false } = {}) {
  const ip = spawnSync('ip', ['-o', '-4', 'addr', 'show', 'dev', 'lo'], { encoding: 'utf8' }).stdout || '';
  if (!ip.includes(` ${LAN_ADDRESS}/`))
    throw new Error(`${LAN_ADDRESS} is not on this loopback: run this test through ctest (its own network)`);
  return [
    { name: 'LAN address', address: LAN_ADDRESS, secure: false },
    ...(withLoopback ? [{ name: 'loopback', address: '127.0.0.1', secure: true }] : []),
  ];
}

// A copy of the built dashboard whose page loads page-hooks.js before anything else.
// Resolves to {dir, remove()}.
export async function hookedDashboard() {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'kx-www-'));
  await fsp.cp(wwwDist(), dir, { recursive: true });
  const hooks = path.join(path.dirname(fileURLToPath(import.meta.url)), 'page-hooks.js');
  await fsp.copyFile(hooks, path.join(dir, 'kx-test-hooks.js'));
  const index = path.join(dir, 'index.html');
  const html = await fsp.readFile(index, 'utf8');
  const at = html.indexOf('<script');
  if (at < 0) throw new Error('the dashboard page has no script to load the hooks before');
  await fsp.writeFile(index, html.slice(0, at) + '<script src="kx-test-hooks.js"></script>\n' + html.slice(at));
  return { dir, remove: () => fsp.rm(dir, { recursive: true, force: true }) };
}
