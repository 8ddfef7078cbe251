// tavrin-lite.exe under Wine, driven over loopback by the same Node clients as the Linux
// program: it starts windowless, answers /api/info, and takes a sealed upload from a phone
// into its save folder byte for byte, names in any script included.
//
//   KX_WINDOWS_EXE=<build>/tavrin-lite.exe KX_WWW_DIST=<build>/www/dist WINE=wine64 \
//     node --test tests/windows/exe.test.mjs
// (tests/windows/run.sh runs it in a throw-away Wine prefix.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, api, tempDir, removeDir } from '../integration/lib/host.mjs';
import { Sender, MiB, partFilesIn } from '../integration/lib/sender.mjs';

const exe = process.env.KX_WINDOWS_EXE;
const wine = process.env.WINE ?? 'wine64';

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');

// The program as Wine starts it: a script that hands every argument on. Wine maps "/" to
// drive Z:, so the tests' folders reach the program as they are.
async function wineProgram(t) {
  const dir = await tempDir('tavrin-wine-');
  t.after(() => removeDir(dir));
  const script = path.join(dir, 'tavrin-lite');
  await fsp.writeFile(script, `#!/bin/sh\nexec "${wine}" "${exe}" "$@"\n`, { mode: 0o755 });
  return script;
}

async function startExe(t, args = []) {
  // Wine's first start in a fresh prefix sets the prefix up, which takes a while.
  const host = await startHost({ program: await wineProgram(t), args, readyMs: 120000 });
  t.after(() => host.dispose());
  return host;
}

test('the exe starts windowless and answers /api/info', { skip: !exe && 'KX_WINDOWS_EXE is not set' }, async (t) => {
  const host = await startExe(t);
  const info = await api(host.port, '/api/info');
  assert.equal(info.status, 200);
  assert.equal(info.json.app, 'Tavrin');
  assert.match(info.json.v, /^\d+\.\d+\.\d+$/);
  assert.equal(info.json.port, host.port);
  assert.equal(info.json.kind, 'windows');
  // Named after the PC, as Windows tells its name.
  assert.ok(info.json.name.length > 0 && info.json.name !== 'Tavrin host', `name ${info.json.name}`);
});

test(
  'a phone uploads into the save folder of the exe, byte for byte',
  { skip: !exe && 'KX_WINDOWS_EXE is not set' },
  async (t) => {
    const host = await startExe(t, ['-accept-all']);
    const phone = await Sender.join(t, host);
    // More than one request and a last record that is not whole; the name needs UTF-16 on
    // the way to the file system.
    const data = crypto.randomBytes(3 * MiB + 12345);
    const name = 'Zoë – 写真 🎉.bin';
    const tid = crypto.randomBytes(8).toString('hex');
    const key = await phone.offer(tid, [{ name, size: data.length }]);
    const replies = await phone.upload(tid, 0, key, data, { chunk: MiB, reverse: true });
    assert.equal(replies.filter((r) => r.done).length, 1, 'the last request to end finishes the file');
    assert.equal(sha256(await fsp.readFile(path.join(host.dir, name))), sha256(data));
    assert.deepEqual(await partFilesIn(host.dir), [], 'the part file is renamed away');
  },
);
