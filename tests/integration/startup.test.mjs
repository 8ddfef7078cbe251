// Start-up: the default port range, the hand-off to a running instance, stale instance
// files and the size rule of "lite.log".
//
// These tests use the default ports 53530-53539. They run one after another, in a network
// namespace of their own (tests/CMakeLists.txt), where no other test's connection can
// hold one of those ports as its ephemeral port. The window mode runs without a display (no window can
// open) and is stopped with SIGTERM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { startHost, runProgram, api, holdPort, freePort, tempDir, removeDir } from './lib/host.mjs';
import { serveFixed } from './lib/fake-peer.mjs';

const FIRST_PORT = 53530;
const INSTANCE = 'lite-instance.json';
const LOG = 'lite.log';
const LOG_LIMIT = 2 * 1024 * 1024;
const STAMP = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;

// The line that opens the host window on `port` with a one-time code (no display here, so
// the address is printed); its first group is the code.
const windowLine = (port) =>
  new RegExp(`^Open the host window at http://127\\.0\\.0\\.1:${port}/\\?code=([0-9a-f]{32})$`, 'm');

async function readInstance(dataDir) {
  const file = path.join(dataDir, INSTANCE);
  const text = await fsp.readFile(file, 'utf8');
  return { text, json: JSON.parse(text), mode: (await fsp.stat(file)).mode & 0o777 };
}

// A settings folder with a "staging" folder holding one dropped file.
async function dataDirWithStaging(t) {
  const dataDir = await tempDir('tavrin-data-');
  t.after(() => removeDir(dataDir));
  await fsp.mkdir(path.join(dataDir, 'staging', 'ab12cd34'), { recursive: true });
  await fsp.writeFile(path.join(dataDir, 'staging', 'ab12cd34', 'photo.jpg'), 'dropped');
  return dataDir;
}

const stagingExists = (dataDir) =>
  fsp.access(path.join(dataDir, 'staging', 'ab12cd34', 'photo.jpg')).then(
    () => true,
    () => false,
  );

// Checks that the instance file describes this running window-mode host.
async function assertOwnInstance(host) {
  const info = (await api(host.port, '/api/info')).json;
  const inst = await readInstance(host.dataDir);
  assert.deepEqual(inst.json, { port: host.port, hostKey: host.hostKey, id: info.id, pid: host.proc.pid }, inst.text);
  assert.equal(inst.mode.toString(8), '600', 'instance file mode');
}

test('without -port the first free port of the range is taken', async (t) => {
  const held = [];
  t.after(async () => {
    for (const h of held) await h.release();
  });
  for (const port of [FIRST_PORT, FIRST_PORT + 1, FIRST_PORT + 2]) held.push(await holdPort(port));
  // The port the host should get must be free of other programs for this test to mean anything.
  await (await holdPort(FIRST_PORT + 3)).release();

  const host = await startHost({ port: null });
  t.after(() => host.dispose());
  assert.equal(host.port, FIRST_PORT + 3, host.stdout());
  assert.match(host.stdout(), new RegExp(`host on \\[.*\\] port ${FIRST_PORT + 3}$`, 'm'), host.stdout());
  const info = await api(FIRST_PORT + 3, '/api/info');
  assert.equal(info.json?.port, FIRST_PORT + 3, info.text);
});

test('a second start hands over to the running instance', { timeout: 60000 }, async (t) => {
  const dataDir = await tempDir('tavrin-data-');
  t.after(() => removeDir(dataDir));
  const first = await startHost({ noUi: false, port: null, dataDir });
  t.after(() => first.dispose());

  await assertOwnInstance(first);
  assert.match(first.stdout(), windowLine(first.port), `the window address is printed:\n${first.stdout()}`);
  assert.ok(!first.stdout().includes(first.hostKey), `the host key is not printed:\n${first.stdout()}`);
  assert.ok(!first.stdout().includes('HOSTURL'), `no HOSTURL line in window mode:\n${first.stdout()}`);
  const log = await fsp.readFile(path.join(dataDir, LOG), 'utf8');
  assert.match(
    log,
    new RegExp(
      `^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} Tavrin Lite 1\\.5\\.2 host on \\[.*\\] port ${first.port}$`,
      'm',
    ),
    log,
  );

  await fsp.mkdir(path.join(dataDir, 'staging', 'ab12cd34'), { recursive: true });
  await fsp.writeFile(path.join(dataDir, 'staging', 'ab12cd34', 'photo.jpg'), 'dropped');
  const instanceBefore = (await readInstance(dataDir)).text;

  const second = await runProgram(['-data', dataDir, '-dir', first.dir, '-no-discovery'], { timeoutMs: 15000 });
  const output = `${second.stdout}\n${second.stderr}`;
  assert.equal(second.code, 0, output);
  // The second start opens the first instance's window on a one-time code of its own.
  const handedOver = windowLine(first.port).exec(second.stdout);
  assert.ok(handedOver, `window address of the first instance:\n${output}`);
  assert.ok(!output.includes(first.hostKey), `the host key is not printed:\n${output}`);
  const win = await api(first.port, '/api/join', { method: 'POST', body: { code: handedOver[1] } });
  assert.equal(win.json?.isHost, true, `the code opens the host window: ${win.text}`);
  assert.ok(await stagingExists(dataDir), 'the hand-off left "staging" alone');
  assert.equal((await readInstance(dataDir)).text, instanceBefore, 'the hand-off left the instance file alone');
  assert.equal((await api(first.port, '/api/info')).status, 200, 'the first instance still serves');

  assert.equal(await first.stop('SIGTERM'), 0, first.stderr());
  assert.equal(
    (await readInstance(dataDir)).text,
    instanceBefore,
    'an interrupted window mode leaves its instance file',
  );
});

test('an instance file whose program answers with the same id means a hand-off', async (t) => {
  const dataDir = await dataDirWithStaging(t);
  // One fixed answer for both questions: the /api/info id and the window code.
  const peer = await serveFixed({ id: 'feedfacecafe0001', app: 'Tavrin', code: 'c0de'.repeat(8) });
  t.after(() => peer.close());
  const instance = JSON.stringify({ port: peer.port, hostKey: 'k3y0f7h3f1r57', id: 'feedfacecafe0001', pid: 1 });
  await fsp.writeFile(path.join(dataDir, INSTANCE), instance);

  const dir = await tempDir('tavrin-save-');
  t.after(() => removeDir(dir));
  const run = await runProgram(['-data', dataDir, '-dir', dir, '-no-discovery'], { timeoutMs: 15000 });
  const output = `${run.stdout}\n${run.stderr}`;
  assert.equal(run.code, 0, output);
  assert.ok(
    run.stdout.includes(`Open the host window at http://127.0.0.1:${peer.port}/?code=${'c0de'.repeat(8)}`),
    output,
  );
  assert.ok(!output.includes('k3y0f7h3f1r57'), `the host key stays off the window address:\n${output}`);
  assert.deepEqual(
    peer.requests.map((r) => `${r.method} ${r.url}`),
    ['GET /api/info', 'POST /api/window-code'],
  );
  assert.equal(peer.requests[1].headers['x-kx-hostkey'], 'k3y0f7h3f1r57', 'the code is asked for with the key');
  assert.ok(await stagingExists(dataDir), '"staging" was removed by a hand-off');
  assert.equal(await fsp.readFile(path.join(dataDir, INSTANCE), 'utf8'), instance);
});

test('a stale instance file does not stop the start and is replaced', { timeout: 120000 }, async (t) => {
  const cases = [
    { name: 'another program with another id', peer: { body: { id: 'someoneelse00001' } }, id: 'feedfacecafe0002' },
    { name: 'another program without an id', peer: { body: { app: 'Other' } }, id: 'feedfacecafe0003' },
    {
      name: 'another program that is not JSON',
      peer: { body: '<html>hello</html>', type: 'text/html' },
      id: 'feedfacecafe0004',
    },
    {
      name: 'the same id, answered too late',
      peer: { body: { id: 'feedfacecafe0005' }, delayMs: 3000 },
      id: 'feedfacecafe0005',
    },
    { name: 'nothing listening', id: 'feedfacecafe0006' },
    { name: 'port 0', port: 0, id: 'feedfacecafe0007' },
    { name: 'not JSON', content: '{"port": 5' },
  ];
  for (const c of cases) {
    const dataDir = await dataDirWithStaging(t);
    let peer = null;
    if (c.peer) {
      peer = await serveFixed(c.peer.body, { delayMs: c.peer.delayMs, type: c.peer.type });
      t.after(() => peer.close());
    }
    const port = c.port ?? peer?.port ?? (await freePort());
    const content = c.content ?? JSON.stringify({ port, hostKey: 'stalekey', id: c.id, pid: 1 });
    await fsp.writeFile(path.join(dataDir, INSTANCE), content);

    const host = await startHost({ noUi: false, port: null, dataDir });
    try {
      assert.ok(!(await stagingExists(dataDir)), `${c.name}: "staging" is removed at start`);
      await fsp.access(path.join(dataDir, 'staging')).then(
        () => assert.fail(`${c.name}: the "staging" folder itself is still there`),
        () => {},
      );
      await assertOwnInstance(host);
      if (peer)
        assert.ok(
          peer.requests.some((r) => r.url === '/api/info'),
          `${c.name}: the old instance was not asked`,
        );
      assert.equal(await host.stop('SIGTERM'), 0, `${c.name}: ${host.stderr()}`);
    } finally {
      await host.dispose();
      await peer?.close();
    }
  }
});

test('"lite.log" is appended to up to 2 MiB and replaced beyond', { timeout: 60000 }, async (t) => {
  const cases = [
    { size: LOG_LIMIT, kept: true },
    { size: LOG_LIMIT + 1, kept: false },
  ];
  for (const c of cases) {
    const dataDir = await tempDir('tavrin-data-');
    t.after(() => removeDir(dataDir));
    const line = 'an older line of the log\n';
    const old = Buffer.alloc(c.size, 'x');
    old.write(line.repeat(Math.floor(c.size / line.length)));
    old[c.size - 1] = 0x0a;
    await fsp.writeFile(path.join(dataDir, LOG), old);

    // A port of its own: with -port there is no hand-off and the range stays free.
    const host = await startHost({ noUi: false, port: await freePort(), dataDir });
    assert.equal(await host.stop('SIGTERM'), 0, host.stderr());
    await host.dispose();

    const logFile = path.join(dataDir, LOG);
    const log = await fsp.readFile(logFile);
    const where = `log of ${c.size} bytes before the start, ${log.length} after`;
    let added;
    if (c.kept) {
      assert.ok(log.length > c.size, where);
      assert.ok(log.subarray(0, c.size).equals(old), `${where}: the old content changed`);
      added = log.subarray(c.size).toString('utf8');
    } else {
      assert.ok(log.length < 64 * 1024, where);
      assert.ok(!log.includes('an older line'), `${where}: old content survived`);
      assert.equal((await fsp.stat(logFile)).mode & 0o777, 0o644 & ~process.umask(), 'a new log has mode 0644');
      added = log.toString('utf8');
    }
    const lines = added.split('\n').filter((l) => l !== '');
    assert.ok(lines.length > 0, `${where}: nothing was logged`);
    for (const l of lines) assert.match(l, STAMP, `${where}: a log line without date and time`);
    assert.ok(
      lines.some((l) => l.includes(`port ${host.port}`)),
      `${where}: no start line in\n${added}`,
    );
  }
});
