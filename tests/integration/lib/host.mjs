// Starting and stopping the real tavrin-lite program for integration tests.
//
//   const host = await startHost();          // -no-ui on a free port, fresh folders
//   t.after(() => host.dispose());           // stops it and removes its folders
//   const info = await api(host.port, '/api/info');
//
// Every process started here is killed when the test process exits, whatever happens.
import { spawn } from 'node:child_process';
import { after } from 'node:test';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';
import { api } from './http.mjs';
import { tempDir, removeDir as removeFolder, waitFor, finalError } from './util.mjs';

export { api, RawConnection, rawRequest } from './http.mjs';
export { tempDir, waitFor, sleep } from './util.mjs';

export const programPath =
  process.env.TAVRIN_BIN ?? path.join(process.env.KX_ROOT ?? process.cwd(), 'build', 'tavrin-lite');

// The window address printed by the program: "http://127.0.0.1:%d/?hostKey=%s".
const WINDOW_URL = /http:\/\/127\.0\.0\.1:(\d+)\/\?hostKey=([^\s"]+)/;
const HOSTURL_LINE = new RegExp(`^HOSTURL (${WINDOW_URL.source})$`, 'm');

const liveChildren = new Set();
process.on('exit', () => {
  for (const child of liveChildren) child.kill('SIGKILL');
});

// The default range of the program; only the start-up tests may use it.
export const DEFAULT_PORTS = { first: 53530, last: 53539 };

// A TCP port that was free on 127.0.0.1 a moment ago, never one of the default range
// (the system may hand those out as ephemeral ports).
export async function freePort() {
  for (;;) {
    const port = await anyFreePort();
    if (port < DEFAULT_PORTS.first || port > DEFAULT_PORTS.last) return port;
  }
}

function anyFreePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Holds a TCP port on every IPv4 address (as another program would) until release().
export function holdPort(port, host = '0.0.0.0') {
  return new Promise((resolve, reject) => {
    const server = net.createServer((socket) => socket.destroy());
    server.once('error', (err) => reject(new Error(`cannot hold port ${port}: ${err.message}`)));
    server.listen(port, host, () => {
      resolve({ port, release: () => new Promise((done) => server.close(() => done())) });
    });
  });
}

// The environment of the window mode on a machine without a display: no window can be
// opened, so the program falls back to printing the window address.
export function headlessEnv(extra = {}) {
  return { DISPLAY: undefined, WAYLAND_DISPLAY: undefined, ...extra };
}

function childEnv(env, noUi) {
  const merged = { ...process.env, ...(noUi ? {} : headlessEnv()), ...env };
  for (const [key, value] of Object.entries(merged)) if (value === undefined) delete merged[key];
  return merged;
}

// Starts the program and captures its output. Resolves once it has exited.
function launch(args, env, program = programPath) {
  const proc = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  liveChildren.add(proc);
  let out = '';
  let err = '';
  proc.stdout.setEncoding('utf8').on('data', (s) => {
    out += s;
  });
  proc.stderr.setEncoding('utf8').on('data', (s) => {
    err += s;
  });
  const exited = new Promise((resolve) => {
    proc.once('error', (e) => {
      err += `\n[spawn failed: ${e.message}]`;
    });
    proc.once('close', (code, signal) => {
      liveChildren.delete(proc);
      resolve({ code, signal });
    });
  });
  return { proc, exited, stdout: () => out, stderr: () => err };
}

// A sanitizer build of the program (the test command runs the tests against some) prints a
// report on its error stream when it finds a fault. Returns the output from the first
// report on, or null when there is none.
const SANITIZER_REPORT = /^.*(?:(?:ERROR|WARNING): \w*Sanitizer|SUMMARY: \w*Sanitizer|: runtime error: )/m;
export function sanitizerReport(stderr) {
  const m = SANITIZER_REPORT.exec(stderr);
  return m ? stderr.slice(m.index) : null;
}

// The sanitizer a running program was built with ('address', 'thread' or 'undefined'), or
// null for a plain build.
export function sanitizerOf(pid) {
  const maps = fs.readFileSync(`/proc/${pid}/maps`, 'utf8');
  const found = ['asan', 'tsan', 'ubsan'].find((lib) => maps.includes(`/lib${lib}.so`));
  if (found) return { asan: 'address', tsan: 'thread', ubsan: 'undefined' }[found];
  return sanitizerLinkedIn(fs.readlinkSync(`/proc/${pid}/exe`));
}

// clang links its sanitizer runtime into the program itself (GCC loads it as a library):
// the program's own bytes then name it. Read once per program.
const linkedIn = new Map();
function sanitizerLinkedIn(exe) {
  if (!linkedIn.has(exe)) {
    const bytes = fs.readFileSync(exe);
    const name = ['AddressSanitizer', 'ThreadSanitizer'].find((s) => bytes.includes(s));
    linkedIn.set(exe, name ? { AddressSanitizer: 'address', ThreadSanitizer: 'thread' }[name] : null);
  }
  return linkedIn.get(exe);
}

function describeOutput(run) {
  return `\n--- stdout ---\n${run.stdout()}\n--- stderr ---\n${run.stderr()}`;
}

// Runs the program with exactly these arguments until it ends by itself.
// Returns {code, signal, stdout, stderr}; a run longer than timeoutMs is killed and fails.
export async function runProgram(args, { env = {}, timeoutMs = 15000, headless = true } = {}) {
  const run = launch(args, childEnv(env, !headless));
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve('timeout'), timeoutMs);
  });
  const result = await Promise.race([run.exited, timeout]);
  clearTimeout(timer);
  if (result === 'timeout') {
    run.proc.kill('SIGKILL');
    await run.exited;
    throw new Error(
      `${path.basename(programPath)} ${args.join(' ')} still ran after ${timeoutMs} ms${describeOutput(run)}`,
    );
  }
  return { ...result, stdout: run.stdout(), stderr: run.stderr() };
}

async function readInstanceFile(dataDir) {
  return JSON.parse(await fsp.readFile(path.join(dataDir, 'lite-instance.json'), 'utf8'));
}

// The hosts started by this process and not disposed yet: stop function → their folders.
const running = new Map();

const isInside = (folder, parent) => {
  const rel = path.relative(parent, folder);
  return rel === '' || (!rel.startsWith('..') && !path.isAbsolute(rel));
};

// Removes a test's folder. A host still writing into it would make the removal fail
// (a file appears while the folder is emptied), and clean-up hooks run in the order
// they were added, often the folder's before its host's: so any host using the folder
// is stopped first.
export async function removeDir(dir) {
  const users = [...running].filter(([, folders]) => folders.some((f) => isInside(f, dir)));
  await Promise.all(users.map(([stop]) => stop()));
  await removeFolder(dir);
}

/**
 * Starts a host and waits until it serves.
 *   args     extra options after the standard ones
 *   env      extra environment (a value of undefined removes the variable)
 *   dataDir  settings folder (default: a new temporary folder, removed by dispose())
 *   dir      save folder (default likewise)
 *   noUi     true: "-no-ui", ready at the "HOSTURL " line on stdout;
 *            false: window mode without a display, ready when the instance file names
 *            this process
 *   port     number for "-port" (default: a free port); null leaves "-port" out
 *   program  the program to start (default: the built one, TAVRIN_BIN)
 * Returns {port, url, hostKey, dataDir, dir, proc, stdout(), stderr(), stop(), dispose()}.
 */
export async function startHost({
  args = [],
  env = {},
  dataDir,
  dir,
  noUi = true,
  port,
  readyMs = 15000,
  program = programPath,
} = {}) {
  const ownDirs = [];
  if (dataDir === undefined) ownDirs.push((dataDir = await tempDir('tavrin-data-')));
  if (dir === undefined) ownDirs.push((dir = await tempDir('tavrin-save-')));
  if (port === undefined) port = await freePort();

  const argv = [];
  if (noUi) argv.push('-no-ui');
  argv.push('-data', dataDir, '-dir', dir);
  if (port !== null) argv.push('-port', String(port));
  argv.push('-no-discovery', ...args);

  const run = launch(argv, childEnv(env, noUi), program);
  let exit = null;
  run.exited.then((result) => {
    exit = result;
  });

  let stopping = null;
  const stop = (signal = 'SIGTERM', graceMs = 5000) => {
    stopping ??= (async () => {
      if (!exit) {
        run.proc.kill(signal);
        const killer = setTimeout(() => run.proc.kill('SIGKILL'), graceMs);
        await run.exited;
        clearTimeout(killer);
      }
      return exit.code;
    })();
    return stopping;
  };
  const dispose = async () => {
    running.delete(stop);
    await stop();
    for (const d of ownDirs) await removeFolder(d);
    const report = sanitizerReport(run.stderr());
    if (report) {
      // The failure skips the clean-up hooks after this one: every other host of the file
      // is stopped here, or its open pipes would keep the file's process waiting for ever.
      await Promise.all([...running.keys()].map((other) => other('SIGKILL')));
      throw new Error(`the program reported a fault:\n${report}`);
    }
  };
  running.set(stop, [dataDir, dir]);

  let ready;
  try {
    ready = await waitFor(
      async () => {
        if (exit) throw finalError(`exited early with code ${exit.code} (signal ${exit.signal})`);
        if (noUi) {
          const m = HOSTURL_LINE.exec(run.stdout());
          return m && { url: m[1], port: Number(m[2]), hostKey: m[3] };
        }
        const inst = await readInstanceFile(dataDir);
        return (
          inst.pid === run.proc.pid && {
            url: `http://127.0.0.1:${inst.port}/?hostKey=${inst.hostKey}`,
            port: inst.port,
            hostKey: inst.hostKey,
          }
        );
      },
      readyMs,
      { what: noUi ? 'the HOSTURL line' : 'the instance file of this process' },
    );
  } catch (err) {
    await dispose();
    throw new Error(`host did not start (${argv.join(' ')}): ${err.message}${describeOutput(run)}`, { cause: err });
  }

  return {
    ...ready,
    dataDir,
    dir,
    proc: run.proc,
    stdout: run.stdout,
    stderr: run.stderr,
    exitStatus: () => exit,
    stop,
    dispose,
  };
}

// One host for the tests of a file that only add their own devices to it: started on first
// use, stopped when the file's tests end. Call at the top level of a test file.
export function sharedHostFor(options) {
  let shared;
  after(async () => (await shared?.catch(() => null))?.dispose());
  return () => (shared ??= startHost(options));
}

// A host of one test's own (startHost's options), stopped and removed when the test ends.
export async function ownHost(t, options) {
  const host = await startHost(options);
  t.after(() => host.dispose());
  return host;
}

// Joins as the host's own window (host key, from loopback) and returns the device token,
// or null while the host does not offer joining yet (it answers "no such api").
export async function joinHostWindow(host, id = 'itest-window-0001') {
  const res = await api(host.port, '/api/join', { method: 'POST', body: { id, hostKey: host.hostKey } });
  if (res.status === 404 && res.json?.error === 'no such api') return null;
  if (res.status !== 200 || typeof res.json?.token !== 'string') {
    throw new Error(`join as host window failed: ${res.status} ${res.text}`);
  }
  return res.json.token;
}
