// Network namespaces for tests of discovery and other traffic that must not leave this
// machine: two namespaces joined by a veth pair, made by the test and removed by it. The
// hosts and the helper agents (ns-agent.mjs) run inside them through `ip netns exec`.
//
//   const net = await linkedNamespaces('disco');   // throws NamespacesUnavailable to skip
//   const a = await hostIn(net.a.ns, { disco: 53531 });
//   const agent = agentIn(net.b.ns, ['udp', '53531', net.b.bcast]);
//   ...
//   await net.remove();
import { execFile, spawn } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { programPath } from './host.mjs';
import { tempDir, removeDir, waitFor, WAIT_SCALE } from './util.mjs';

const run = promisify(execFile);
const ip = (...args) => run('ip', args);

export class NamespacesUnavailable extends Error {}

// Hosts that watch apps and sweep this PC's networks may only run where the network is
// loopback alone (a namespace ctest made): skips the test `t` anywhere else.
const onlyLoopback = Object.values(os.networkInterfaces())
  .flat()
  .every((a) => a.internal);
export function needsOwnNetwork(t) {
  if (onlyLoopback) return false;
  t.skip('runs only in a network of its own (ctest starts it in one)');
  return true;
}

/**
 * Makes namespaces <tag>a<pid> and <tag>b<pid> joined by a veth pair with 10.231.<n>.1/24
 * and 10.231.<n>.2/24, loopback up in both. Returns {a, b, remove()}; a and b are
 * {ns, dev, address, bcast}. Throws NamespacesUnavailable when this machine or user cannot
 * make namespaces (the test skips then).
 */
export async function linkedNamespaces(tag) {
  const id = `${tag}${process.pid % 100000}`;
  const subnet = `10.231.${process.pid % 250}`;
  const side = (s, n) => ({
    ns: `${id}${s}`,
    dev: `${id}${s}`.slice(0, 15),
    address: `${subnet}.${n}`,
    bcast: `${subnet}.255`,
  });
  const a = side('a', 1);
  const b = side('b', 2);
  const made = [];
  const remove = async () => {
    for (const ns of made.reverse()) await ip('netns', 'del', ns).catch(() => {});
  };
  try {
    await ip('netns', 'add', a.ns);
    made.push(a.ns);
    await ip('netns', 'add', b.ns);
    made.push(b.ns);
    // Entering one needs mounts of its own, which some containers refuse.
    await ip('netns', 'exec', a.ns, 'true');
  } catch (err) {
    await remove();
    throw new NamespacesUnavailable(`network namespaces cannot be made here (${err.message.trim()})`);
  }
  try {
    await ip('link', 'add', a.dev, 'netns', a.ns, 'type', 'veth', 'peer', 'name', b.dev, 'netns', b.ns);
    for (const s of [a, b]) {
      await ip('-n', s.ns, 'link', 'set', 'lo', 'up');
      await ip('-n', s.ns, 'addr', 'add', `${s.address}/24`, 'broadcast', s.bcast, 'dev', s.dev);
      await ip('-n', s.ns, 'link', 'set', s.dev, 'up');
    }
  } catch (err) {
    await remove();
    throw err;
  }
  return { a, b, remove };
}

// A process inside a namespace, its output kept.
function spawnIn(ns, command, args) {
  const proc = spawn('ip', ['netns', 'exec', ns, command, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.setEncoding('utf8').on('data', (s) => (out += s));
  proc.stderr.setEncoding('utf8').on('data', (s) => (err += s));
  const exited = new Promise((resolve) => proc.once('close', resolve));
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill('SIGTERM');
      const killer = setTimeout(() => proc.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(killer);
    }
  };
  return { proc, stdout: () => out, stderr: () => err, exited, stop };
}

/**
 * Starts the program inside `ns` with discovery on (`-disco` given), reconnecting off.
 * Returns {port, hostKey, dataDir, stop(), dispose(), stdout(), stderr()}; with "-no-ui" the
 * log goes to standard output.
 */
export async function hostIn(ns, { port = 53530, disco, args = [] } = {}) {
  const dataDir = await tempDir('tavrin-data-');
  const dir = await tempDir('tavrin-save-');
  const argv = ['-no-ui', '-data', dataDir, '-dir', dir, '-port', String(port), '-no-reconnect'];
  if (disco !== undefined) argv.push('-disco', String(disco));
  const p = spawnIn(ns, programPath, [...argv, ...args]);
  const dispose = async () => {
    await p.stop();
    await removeDir(dataDir);
    await removeDir(dir);
  };
  try {
    const m = await waitFor(
      () => /^HOSTURL http:\/\/[^:]+:(\d+)\/\?hostKey=(\w+)/m.exec(p.stdout()),
      15000 * WAIT_SCALE,
      {
        what: `the HOSTURL line of the host in ${ns}`,
      },
    );
    return {
      port: Number(m[1]),
      hostKey: m[2],
      dataDir,
      stop: p.stop,
      dispose,
      stdout: p.stdout,
      stderr: p.stderr,
    };
  } catch (err) {
    await dispose();
    throw new Error(`${err.message}\n${p.stderr().slice(-2000)}`, { cause: err });
  }
}

/**
 * Starts ns-agent.mjs inside `ns` with `args`. Returns {events, next(pred, ms), stop()}:
 * events are the parsed lines so far; next waits for the first event (from index `from`
 * on) that matches.
 */
export function agentIn(ns, args) {
  const agent = path.join(import.meta.dirname, 'ns-agent.mjs');
  const p = spawnIn(ns, process.execPath, [agent, ...args]);
  const events = () =>
    p
      .stdout()
      .split('\n')
      .filter((line) => line.startsWith('{'))
      .map((line) => JSON.parse(line));
  const next = (predicate, ms = 15000, from = 0) =>
    waitFor(() => events().slice(from).find(predicate), ms * WAIT_SCALE, {
      what: `an event of the agent in ${ns} (${predicate.toString().slice(0, 100)}); so far: ${p.stdout().slice(-1500)} ${p.stderr().slice(-500)}`,
    });
  return { events, next, stop: p.stop };
}
