// The save folder over loopback: /api/savedir for the host window (reading, typing a
// folder, going back to the default), who may use it, the fall-back when the chosen
// folder is lost and its return, and the folder picker through a stand-in "zenity".
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startHost, api, tempDir, removeDir, waitFor, joinHostWindow } from './lib/host.mjs';
import { mustJoin, openHostWindow } from './lib/ws.mjs';
import { standInZenity } from './lib/picker.mjs';

const TITLE = 'Choose where received files are saved';
const NO_DESKTOP = { DISPLAY: undefined, WAYLAND_DISPLAY: undefined };
const show = (res) => `${res.status} ${res.text?.slice(0, 300)}`;
const cannotWrite = (folder) => `Tavrin cannot write to "${folder}". Pick another folder.`;
const warningFor = (chosen, fallback) =>
  `The folder "${chosen}" is not available (removed, or not writable). ` +
  `Received files are saved to ${fallback} instead.`;

let scratch;
after(async () => {
  if (scratch) await removeDir(scratch);
});
async function scratchDir() {
  scratch ??= await tempDir('tavrin-savedir-');
  return scratch;
}

async function hostWithWindow(t, options = {}) {
  const host = await startHost({ env: NO_DESKTOP, ...options });
  t.after(() => host.dispose());
  const token = await joinHostWindow(host);
  assert.ok(token, 'the host window must be able to join');
  return { host, token };
}

function saveDir(host, token, body, method = body === undefined ? 'GET' : 'POST') {
  return api(host.port, '/api/savedir', { method, body, headers: { 'X-KX-Token': token } });
}

// The first IPv4 address of this machine that is not loopback, if any.
function lanAddress() {
  for (const list of Object.values(os.networkInterfaces())) {
    for (const a of list ?? []) if (a.family === 'IPv4' && !a.internal) return a.address;
  }
  return null;
}

function requestFrom(address, port, token) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: address,
      port,
      path: '/api/savedir',
      headers: { 'X-KX-Token': token },
      agent: false,
    });
    req.on('error', reject);
    req.on('response', (res) => {
      let text = '';
      res
        .setEncoding('utf8')
        .on('data', (s) => {
          text += s;
        })
        .on('end', () => {
          let json;
          try {
            json = JSON.parse(text);
          } catch {
            json = undefined;
          }
          resolve({ status: res.statusCode, text, json });
        });
    });
    req.end();
  });
}

describe('/api/savedir', () => {
  test('answers the host window with the save-folder object, row by row', async (t) => {
    const { host, token } = await hostWithWindow(t);
    const base = await scratchDir();
    const blocker = path.join(base, 'a-file');
    await fsp.writeFile(blocker, 'x');
    const chosen = path.join(base, 'rows', 'new', 'inbox');

    const initial = {
      label: host.dir,
      path: host.dir,
      custom: false,
      chosen: '',
      defaultLabel: host.dir,
      warn: '',
      canBrowse: false,
      override: false,
    };
    const rows = [
      // Reading also tells how much room the folder has (asked before files are accepted).
      { name: 'GET', method: 'GET', status: 200, json: { ok: true, saveDir: initial }, free: true },
      { name: 'any other method', method: 'PUT', status: 200, json: { ok: true, saveDir: initial }, free: true },
      { name: 'unreadable body', body: '{', status: 500, json: { error: 'server' } },
      { name: 'nothing asked', body: {}, status: 200, json: { ok: true, saveDir: initial } },
      { name: 'dir null', body: { dir: null }, status: 200, json: { ok: true, saveDir: initial } },
      {
        name: 'browse without a picker',
        body: { browse: true },
        status: 200,
        json: { ok: false, cancelled: true, saveDir: initial },
      },
      { name: 'empty dir', body: { dir: '' }, status: 400, json: { ok: false, error: 'no folder', saveDir: initial } },
      {
        name: 'a folder under a file',
        body: { dir: path.join(blocker, 'sub') },
        status: 400,
        json: { ok: false, error: cannotWrite(path.join(blocker, 'sub')), saveDir: initial },
      },
      {
        name: 'a new folder is made and used',
        body: { browse: 0, dir: chosen },
        status: 200,
        json: { ok: true, saveDir: { ...initial, label: chosen, path: chosen, custom: true, chosen } },
      },
      {
        name: 'reset is looked at first',
        body: { reset: 1, dir: blocker },
        status: 200,
        json: { ok: true, saveDir: initial },
      },
      {
        name: 'the default folder chosen is not custom',
        body: { dir: host.dir },
        status: 200,
        json: { ok: true, saveDir: { ...initial, chosen: host.dir } },
      },
    ];
    for (const row of rows) {
      const res = await api(host.port, '/api/savedir', {
        method: row.method ?? 'POST',
        body: row.body,
        headers: {
          'X-KX-Token': token,
          ...(typeof row.body === 'string' ? { 'Content-Type': 'application/json' } : {}),
        },
      });
      assert.equal(res.status, row.status, `${row.name}: ${show(res)}`);
      const { free, ...rest } = res.json;
      if (row.free) assert.ok(Number.isSafeInteger(free) && free > 0, `${row.name}: free space ${free}`);
      assert.deepEqual(row.free ? rest : res.json, row.json, row.name);
    }
    assert.ok(fs.statSync(chosen).isDirectory(), 'the chosen folder was created');
    // Saved at once, by the host's settings writer in the background.
    const stored = await waitFor(
      async () => {
        const now = JSON.parse(await fsp.readFile(path.join(host.dataDir, 'tavrin-host.json'), 'utf8'));
        return now.saveDir === host.dir && now;
      },
      5000,
      { what: 'the choice in the settings file' },
    );
    assert.equal(stored.saveDir, host.dir, 'the choice is saved at once');
  });

  test('refuses ordinary browsers and the host window from another address', async (t) => {
    const { host, token } = await hostWithWindow(t);
    const browser = await mustJoin(host, { id: 'itest-browser-0001', name: 'Phone', kind: 'browser' });
    for (const res of [await saveDir(host, browser.token), await saveDir(host, browser.token, { dir: host.dir })]) {
      assert.equal(res.status, 403, show(res));
      assert.deepEqual(res.json, { error: 'host only' });
    }
    const lan = lanAddress();
    if (!lan) {
      t.diagnostic('no non-loopback IPv4 address: the loopback check is not exercised');
      return;
    }
    const res = await requestFrom(lan, host.port, token);
    assert.equal(res.status, 403, `host window token from ${lan}: ${show(res)}`);
    assert.deepEqual(res.json, { error: 'host only' });
  });

  test('a lost folder falls back with one warning and is used again once it is back', async (t) => {
    const host = await startHost({ env: NO_DESKTOP });
    t.after(() => host.dispose());
    const { join, conn } = await openHostWindow(host, { id: 'itest-window-0002' });
    const { token } = join;
    const stick = path.join(await scratchDir(), 'stick');
    const chosen = path.join(stick, 'Tavrin');
    const chose = await saveDir(host, token, { dir: chosen });
    assert.equal(chose.status, 200, show(chose));

    // The stick is pulled and a file takes its name, so the folder cannot be made again.
    await fsp.rm(stick, { recursive: true });
    await fsp.writeFile(stick, 'not a folder');
    const warning = warningFor(chosen, host.dir);
    const lost = await waitFor(
      async () => {
        const res = await saveDir(host, token);
        return res.json?.saveDir?.warn ? res.json.saveDir : null;
      },
      10000,
      { what: 'the warning in the answer' },
    );
    assert.deepEqual(
      { path: lost.path, custom: lost.custom, chosen: lost.chosen, warn: lost.warn },
      { path: host.dir, custom: false, chosen, warn: warning },
    );
    const error = await conn.next((m) => m.type === 'error');
    assert.equal(error.message, warning);

    await fsp.rm(stick);
    const back = await waitFor(
      async () => {
        const res = await saveDir(host, token);
        return res.json?.saveDir?.path === chosen ? res.json.saveDir : null;
      },
      10000,
      { what: 'the chosen folder in use again' },
    );
    assert.equal(back.warn, '');
    await conn.next((m) => m.type === 'config' && m.saveDir?.path === chosen && m.saveDir.warn === '');
    assert.equal(conn.filter((m) => m.type === 'error').length, 1, 'the warning is sent once per loss');
  });
});

describe('the folder picker', () => {
  test('runs zenity with the title and start folder and uses what it answers', async (t) => {
    const picker = await standInZenity();
    t.after(() => removeDir(picker.dir));
    const { host, token } = await hostWithWindow(t, {
      env: picker.env,
    });
    const info = await saveDir(host, token);
    assert.equal(info.json?.saveDir?.canBrowse, true, show(info));

    const picked = path.join(await scratchDir(), 'picked folder');
    await picker.answer(0, `${picked}\n`);
    let res = await saveDir(host, token, { browse: true });
    assert.equal(res.status, 200, show(res));
    assert.equal(res.json.ok, true);
    assert.equal(res.json.saveDir.path, picked);
    assert.deepEqual(await picker.args(), [
      '--file-selection',
      '--directory',
      `--title=${TITLE}`,
      `--filename=${host.dir}/`,
    ]);

    // Cancelling changes nothing; the next dialog opens at the folder in use.
    await picker.answer(1, '');
    res = await saveDir(host, token, { browse: true });
    assert.equal(res.status, 200, show(res));
    assert.deepEqual(
      { ok: res.json.ok, cancelled: res.json.cancelled, path: res.json.saveDir.path },
      { ok: false, cancelled: true, path: picked },
    );
    assert.equal((await picker.args()).at(-1), `--filename=${picked}/`);

    // A failing dialog is logged and answered as a cancel.
    await picker.answer(5, '');
    res = await saveDir(host, token, { browse: true });
    assert.deepEqual(
      { status: res.status, ok: res.json?.ok, cancelled: res.json?.cancelled },
      { status: 200, ok: false, cancelled: true },
    );
    await waitFor(() => host.stdout().includes('folder dialog folder dialog failed'), 5000, { what: 'the log line' });

    // A picked place that cannot take files is refused like a typed one.
    const blocker = path.join(await scratchDir(), 'picker-blocker');
    await fsp.writeFile(blocker, 'x');
    await picker.answer(0, `${blocker}/sub\n`);
    res = await saveDir(host, token, { browse: true });
    assert.equal(res.status, 400, show(res));
    assert.equal(res.json.error, cannotWrite(`${blocker}/sub`));
    assert.equal(res.json.saveDir.path, picked);
  });
});
