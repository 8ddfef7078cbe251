// Small helpers shared by the integration tests: temporary folders that are always
// removed, polling with a deadline, and a plain sleep.
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

// Folders made by tempDir() that have not been removed yet. A test removes its own
// folders (removeDir); the exit hook is the safety net for a test that crashed.
const liveDirs = new Set();
process.on('exit', () => {
  for (const dir of liveDirs) fs.rmSync(dir, { recursive: true, force: true });
});

export async function tempDir(prefix = 'tavrin-test-') {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), prefix));
  liveDirs.add(dir);
  return dir;
}

export async function removeDir(dir) {
  await fsp.rm(dir, { recursive: true, force: true });
  liveDirs.delete(dir);
}

// An error that ends waitFor() at once (nothing will change by waiting longer).
export function finalError(message) {
  return Object.assign(new Error(message), { final: true });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Sanitizer builds of the program run several times slower than the plain one: the test
// command sets KX_WAIT_SCALE for their runs, and every bounded wait of these helpers
// (waitFor, a client's next(), a host's start, an api() request) stretches by that factor.
export const WAIT_SCALE = Math.max(1, Number(process.env.KX_WAIT_SCALE) || 1);

// Calls fn until it returns a truthy value (which is returned) or ms have passed.
// An exception thrown by fn counts as "not yet" (the last one is reported on timeout),
// unless it carries `final: true`, which ends the wait at once with that exception.
export async function waitFor(fn, ms = 5000, { intervalMs = 50, what = 'condition' } = {}) {
  ms *= WAIT_SCALE;
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
      last = value;
    } catch (err) {
      if (err?.final) throw err;
      last = err;
    }
    if (Date.now() >= deadline) {
      const detail = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${ms} ms waiting for ${what} (last: ${detail})`);
    }
    await sleep(intervalMs);
  }
}
