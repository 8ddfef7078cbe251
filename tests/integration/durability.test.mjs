// Received bytes are on the disk before the stored receive state counts them, a finished
// file's new name is made to last, and finishing a large bundle leaves the host free to
// answer others meanwhile. Watched from outside: strace attached to the running program
// records (and, for the bundle, slows down) the system calls that matter.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { createRequire } from 'node:module';
import { ownHost, waitFor } from './lib/host.mjs';
import { Sender, R, partFilesIn } from './lib/sender.mjs';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const KXBundle = require(path.join(root, 'www/kxbundle.js'));

let tidCount = 0;
const newTid = () => `du${process.pid.toString(16)}${(++tidCount).toString(16).padStart(4, '0')}`;

const freshHost = (t) => ownHost(t, { args: ['-accept-all'] });

// Attaches strace to every thread of the host; resolves once it traces them all. The log
// (one line per call, "<pid>  <call>(<args>) = <result>", the pid padded, descriptors shown
// with their paths) is complete once the host has stopped.
async function traceHost(t, host, options) {
  const log = path.join(host.dataDir, 'strace.log');
  const tracer = spawn('strace', ['-f', '-y', '-s', '0', '-o', log, ...options, '-p', String(host.proc.pid)], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  t.after(() => tracer.kill('SIGKILL'));
  let err = '';
  tracer.stderr.setEncoding('utf8').on('data', (s) => {
    err += s;
  });
  // "Process <pid> attached with <n> threads": every thread at once.
  await waitFor(
    () => {
      if (tracer.exitCode !== null) throw Object.assign(new Error(`strace ended: ${err}`), { final: true });
      return /attached/.test(err);
    },
    10000,
    { what: 'strace attached' },
  );
  return {
    async calls() {
      await host.stop();
      await new Promise((resolve) => (tracer.exitCode !== null ? resolve() : tracer.once('exit', resolve)));
      return callsIn(await fsp.readFile(log, 'utf8'));
    },
  };
}

// The calls of an strace log in order, each with the line where it began and the line
// where it returned (a call that other threads' lines interrupt is logged in two halves).
function callsIn(text) {
  const calls = [];
  const open = new Map();
  text.split('\n').forEach((line, at) => {
    const resumed = /^(\d+)\s+<\.\.\. (\w+) resumed>/.exec(line);
    if (resumed) {
      const call = open.get(resumed[1]);
      if (call) call.end = at;
      open.delete(resumed[1]);
      return;
    }
    const started = /^(\d+)\s+(\w+)\((.*)$/.exec(line);
    if (!started) return;
    const call = { name: started[2], args: started[3], start: at, end: at };
    calls.push(call);
    if (line.endsWith('<unfinished ...>')) open.set(started[1], call);
  });
  return calls;
}

describe('durability', () => {
  test('a part file is flushed before the stored state counts its bytes, and the folder after the final rename', async (t) => {
    const host = await freshHost(t);
    const phone = await Sender.join(t, host);
    const trace = await traceHost(t, host, ['-e', 'trace=pwrite64,fdatasync,fsync,syncfs,rename,renameat2']);
    const data = crypto.randomBytes(3 * R + 5);
    const tid = newTid();
    const key = await phone.offer(tid, [{ name: 'durable.bin', size: data.length }]);
    await phone.upload(tid, 0, key, data, { chunk: 2 * R, parallel: 1 });
    assert.deepEqual(await fsp.readFile(path.join(host.dir, 'durable.bin')), data);
    const settings = path.join(host.dataDir, 'tavrin-host.json');
    await waitFor(
      async () => JSON.parse(await fsp.readFile(settings, 'utf8')).offers?.[tid]?.recv?.['0']?.done === true,
      5000,
      { what: 'the done offer saved' },
    );

    const calls = await trace.calls();
    const isPart = (c) => /durable\.bin\.(?:[^/>"]*\.)?kxpart/.test(c.args);
    const firstWrite = calls.find((c) => c.name === 'pwrite64' && isPart(c));
    assert.ok(firstWrite, 'the part file was written');
    const firstSave = calls.find(
      (c) => c.name === 'rename' && c.args.includes('tavrin-host.json.tmp') && c.start > firstWrite.end,
    );
    assert.ok(firstSave, 'the settings were saved after bytes arrived');
    assert.ok(
      calls.some((c) => c.name === 'fdatasync' && isPart(c) && c.end > firstWrite.end && c.end < firstSave.start),
      'the part file was flushed before the settings that count its bytes were saved',
    );

    const placed = calls.find(
      (c) => /^rename/.test(c.name) && isPart(c) && c.args.includes(`${path.join(host.dir, 'durable.bin')}"`),
    );
    assert.ok(placed, 'the part file was renamed to its final name');
    assert.ok(
      calls.some((c) => c.name === 'fsync' && c.args.includes(`<${host.dir}>`) && c.start > placed.end),
      'the save folder was synced after the rename',
    );
  });

  test('while a large bundle gets its final names, the host answers other requests', async (t) => {
    const host = await freshHost(t);
    const phone = await Sender.join(t, host);
    const other = await Sender.join(t, host);
    const otherTid = newTid();
    await other.offer(otherTid, [{ name: 'other.txt', size: 10 }]);

    const count = 150;
    const items = Array.from({ length: count }, (_, i) => {
      const bytes = crypto.randomBytes(1 + ((i * 37) % 500));
      return { file: new Blob([bytes]), bytes, rel: `many/f${i}.txt`, size: bytes.length };
    });
    const groups = KXBundle.plan(items);
    assert.equal(groups.length, 1, 'one bundle');
    const blob = KXBundle.blobOf(groups[0].bundle);
    const tid = newTid();
    const name = KXBundle.bundleName(count);
    const key = await phone.offer(tid, [
      { name, rel: name, size: blob.size, bundle: items.map(({ rel, size }) => ({ rel, size })) },
    ]);
    const body = await phone.seal(key, 0, blob, 0, blob.size);

    // Every rename takes 30 ms more: finishing the bundle takes seconds.
    await traceHost(t, host, ['-e', 'trace=rename,renameat2', '-e', 'inject=rename,renameat2:delay_enter=30000']);
    const saved = async () =>
      (await fsp.readdir(path.join(host.dir, 'many')).catch(() => [])).filter((n) => !n.endsWith('.kxpart')).length;
    const upload = phone.put(tid, 0, 0, body);
    await waitFor(async () => (await saved()) > 0, 20000, { what: 'the first final names' });

    const answer = await other.status(otherTid, 0);
    assert.equal(answer.status, 200);
    assert.ok((await saved()) < count, 'answered while the bundle was still being finished');

    const res = await upload;
    assert.deepEqual([res.status, res.json?.done], [200, true], res.text);
    for (const item of items) assert.deepEqual(await fsp.readFile(path.join(host.dir, item.rel)), item.bytes, item.rel);
    assert.deepEqual(await partFilesIn(host.dir), []);
  });
});
