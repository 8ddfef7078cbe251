// curl as the one client of every transfer benchmark: the host and each reference get the
// very same command, so the client's own cost is the same on both sides.
//
//   const run = await curlRun(dir, 'up-host', { urls, uploads, headers });
//   run.ms            wall time from starting curl to its exit
//   run.results       one {code, up, down} per URL, in order
//
// All URLs of one run go through one curl process, one after another on one kept-alive
// connection, as a browser fetches a transfer's files in turn.
import { spawn } from 'node:child_process';
import fsp from 'node:fs/promises';
import path from 'node:path';

const quote = (s) => `"${String(s).replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;

/**
 * Writes a curl config file and returns its path.
 *   urls      the URLs, in order
 *   uploads   optional: per URL the file whose bytes are the request body
 *   method    optional request method ("POST" with uploads: the body streams from the file)
 *   headers   extra request headers ("Name: value")
 */
async function writeConfig(dir, name, { urls, uploads, method, headers = [] }) {
  const lines = [
    'silent',
    'show-error',
    'globoff',
    // No "Expect: 100-continue" round trip before each body: both servers get the bytes at once.
    `header = ${quote('Expect:')}`,
    ...headers.map((h) => `header = ${quote(h)}`),
    `write-out = ${quote('%{http_code} %{size_upload} %{size_download}\\n')}`,
  ];
  if (method) lines.push(`request = ${quote(method)}`);
  urls.forEach((url, i) => {
    lines.push(`url = ${quote(url)}`);
    if (uploads) lines.push(`upload-file = ${quote(uploads[i])}`);
    lines.push(`output = ${quote('/dev/null')}`);
  });
  const file = path.join(dir, `${name}.curl`);
  await fsp.writeFile(file, `${lines.join('\n')}\n`);
  return file;
}

/** Starts curl on a config made from `job` (see writeConfig); resolves when it is running. */
export async function curlStart(dir, name, job) {
  const config = await writeConfig(dir, name, job);
  const started = performance.now();
  const proc = spawn('curl', ['--config', config], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.setEncoding('utf8').on('data', (s) => {
    out += s;
  });
  proc.stderr.setEncoding('utf8').on('data', (s) => {
    err += s;
  });
  const done = new Promise((resolve, reject) => {
    proc.once('error', reject);
    proc.once('close', (code) => {
      const ms = performance.now() - started;
      const results = out
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((line) => {
          const [c, up, down] = line.split(' ').map(Number);
          return { code: c, up, down };
        });
      if (code !== 0) reject(new Error(`curl ${name} exited with ${code}: ${err.trim().slice(0, 300)}`));
      else resolve({ ms, results, started });
    });
  });
  return { proc, done, started };
}

/** Runs curl to its end; fails unless every transfer answered one of `okCodes`. */
export async function curlRun(dir, name, job, okCodes = [200, 201, 204, 206]) {
  const run = await (await curlStart(dir, name, job)).done;
  expectCodes(name, run, job.urls.length, okCodes);
  return run;
}

export function expectCodes(name, run, count, okCodes = [200, 201, 204, 206]) {
  if (run.results.length !== count) throw new Error(`curl ${name}: ${run.results.length} results for ${count} URLs`);
  const bad = run.results.findIndex((r) => !okCodes.includes(r.code));
  if (bad >= 0) throw new Error(`curl ${name}: URL ${bad} answered ${run.results[bad].code}`);
}

export const sum = (results, key) => results.reduce((n, r) => n + r[key], 0);
