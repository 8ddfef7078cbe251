// A small dashboard folder for "-web": every file has known bytes, so a test can compare
// exactly what the host serves. A file beside the folder ("secret.txt") must never be
// reachable through it.
import fsp from 'node:fs/promises';
import path from 'node:path';
import { tempDir } from './util.mjs';

export const APP_TAG = '<script src="app.js"></script>';

export const WEB_FILES = {
  'index.html':
    '<!doctype html>\n<title>fixture</title>\n<script src="kxcrypto.js"></script>\n' +
    `${APP_TAG}\n<p>fixture page</p>\n${APP_TAG}\n`,
  'style.css': 'body { color: #123456; }\n',
  'app.js': 'window.fixtureApp = 1;\n',
  'lite.js': '// the folder copy of lite.js\n',
  'sub/deep.txt': 'deep file\n',
  'icon.svg': '<svg xmlns="http://www.w3.org/2000/svg"/>\n',
  'icon.png': '\x89PNG fixture',
  'data.json': '{"fixture":true}\n',
  'favicon.ico': 'ico fixture',
  'app.webmanifest': '{"name":"fixture"}\n',
  'engine.wasm': '\0asm fixture',
  'blob.zzqx': 'unknown kind',
};

// Makes <tmp>/web with WEB_FILES and <tmp>/secret.txt; returns {root, web}.
// The caller removes root.
export async function makeWebFixture() {
  const root = await tempDir('tavrin-web-');
  const web = path.join(root, 'web');
  for (const [name, content] of Object.entries(WEB_FILES)) {
    const file = path.join(web, name);
    await fsp.mkdir(path.dirname(file), { recursive: true });
    await fsp.writeFile(file, content, 'latin1');
  }
  await fsp.writeFile(path.join(root, 'secret.txt'), 'outside the dashboard folder\n');
  return { root, web };
}
