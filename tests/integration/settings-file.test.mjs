// The settings file against the real program: a damaged file is set aside instead of being
// overwritten, a failed write is logged, and a write that hangs (a stalled disk) does not
// stall the host.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, api, tempDir, removeDir, waitFor } from './lib/host.mjs';
import { mustJoin, openHostWindow } from './lib/ws.mjs';

const SETTINGS = 'tavrin-host.json';

async function dataDirWith(t, content) {
  const dataDir = await tempDir('tavrin-data-');
  t.after(() => removeDir(dataDir));
  if (content !== undefined) await fsp.writeFile(path.join(dataDir, SETTINGS), content);
  return dataDir;
}

const setAside = async (dataDir) => (await fsp.readdir(dataDir)).filter((n) => n.startsWith(`${SETTINGS}.bad-`));

// The host window renames the host; returns once the host has answered with its config.
async function rename(win, name) {
  await win.conn.send({ type: 'config', name });
  await win.conn.next((m) => m.type === 'config' && m.name === name, 10000);
}

describe('a damaged settings file', () => {
  const cases = [
    { name: 'not JSON', content: 'garbage', problem: 'not valid JSON' },
    {
      name: 'cut short',
      content: '{"id":"abcdef0123456789","name":"Desk","priv":"5f3a',
      problem: 'not valid JSON',
      id: 'abcdef0123456789',
    },
    { name: 'not an object', content: '["a","b"]', problem: 'not a JSON object' },
  ];
  for (const c of cases) {
    test(`${c.name}: is set aside with a log line and the host starts`, async (t) => {
      const dataDir = await dataDirWith(t, c.content);
      const host = await startHost({ dataDir });
      t.after(() => host.dispose());
      const aside = await setAside(dataDir);
      assert.equal(aside.length, 1, `set-aside files: ${aside}`);
      assert.match(aside[0], /\.bad-\d{13}$/);
      assert.equal(
        await fsp.readFile(path.join(dataDir, aside[0]), 'utf8'),
        c.content,
        'the damaged file is kept byte for byte',
      );
      assert.ok(
        host.stdout().includes(`settings file ${c.problem}: set aside as ${path.join(dataDir, aside[0])}\n`),
        host.stdout(),
      );
      const stored = JSON.parse(await fsp.readFile(path.join(dataDir, SETTINGS), 'utf8'));
      const info = (await api(host.port, '/api/info')).json;
      assert.equal(info.id, stored.id);
      if (c.id) assert.equal(stored.id, c.id, 'what decoded before the damage is still used');
    });
  }

  test('a missing or empty file gives fresh settings and sets nothing aside', async (t) => {
    for (const content of [undefined, '', '  \n']) {
      const dataDir = await dataDirWith(t, content);
      const host = await startHost({ dataDir });
      t.after(() => host.dispose());
      assert.deepEqual(await setAside(dataDir), []);
      assert.match(JSON.parse(await fsp.readFile(path.join(dataDir, SETTINGS), 'utf8')).id, /^[0-9a-f]{16}$/);
      assert.ok(!host.stdout().includes('settings file'), host.stdout());
    }
  });
});

describe('writing the settings', () => {
  test('a failed write is logged and the next one goes through', async (t) => {
    const host = await startHost();
    t.after(() => host.dispose());
    const win = await openHostWindow(host);
    t.after(() => win.conn.close());
    // A folder where the temporary file goes: it cannot be created.
    const tmp = path.join(host.dataDir, `${SETTINGS}.tmp`);
    await fsp.mkdir(tmp);
    await rename(win, 'Blocked');
    await waitFor(() => host.stdout().includes(`settings not saved: create ${tmp}: Is a directory\n`), 5000, {
      what: `the log line in:\n${host.stdout()}`,
    });
    await fsp.rmdir(tmp);
    await rename(win, 'Saved');
    await waitFor(
      async () => JSON.parse(await fsp.readFile(path.join(host.dataDir, SETTINGS), 'utf8')).name === 'Saved',
      5000,
      { what: 'the new name in the settings file' },
    );
  });

  test('a write that hangs does not hold up the host', { timeout: 60000 }, async (t) => {
    const host = await startHost();
    t.after(() => host.dispose());
    const win = await openHostWindow(host);
    t.after(() => win.conn.close());
    // A named pipe where the temporary file goes: opening it for writing waits for a
    // reader, as a write to a stalled USB stick or network share would.
    const tmp = path.join(host.dataDir, `${SETTINGS}.tmp`);
    const made = spawnSync('mkfifo', [tmp]);
    assert.equal(made.status, 0, made.stderr.toString());
    let reader = null;
    const release = () => {
      reader ??= new Promise((resolve) => {
        const stream = fs.createReadStream(tmp);
        stream.on('data', () => {});
        stream.on('close', resolve);
        stream.on('error', resolve);
      });
      return reader;
    };
    t.after(release);

    await rename(win, 'Hung');
    // The host goes on serving while the write waits.
    const info = await api(host.port, '/api/info', { timeoutMs: 3000 });
    assert.equal(info.json?.name, 'Hung');
    const phone = await mustJoin(host, { id: 'during-hung-write', name: 'Phone' });
    assert.equal(typeof phone.token, 'string');
    await rename(win, 'Newest');

    await release();
    // The write into the pipe fails (it cannot be flushed) and is logged; the newest
    // settings are written after it.
    await waitFor(() => host.stdout().includes('settings not saved: '), 5000, { what: 'the log line' });
    await waitFor(
      async () => JSON.parse(await fsp.readFile(path.join(host.dataDir, SETTINGS), 'utf8')).name === 'Newest',
      5000,
      { what: 'the newest settings in the file' },
    );
  });
});
