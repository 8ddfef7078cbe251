// The join banner of a host started without a window: under a terminal (a pseudo-terminal
// made by util-linux `script`) it shows the best address, a QR code that the dashboard's
// own reader (jsQR, as served in jsqr.js) decodes to that address, the other addresses
// and the PIN line; through a pipe the output stays as it was (log lines and "HOSTURL").
//
// The terminal runs inside a network namespace of its own with two known interfaces, so
// the addresses, their order and the code's contents are fixed: wlan0 192.168.77.2 (a
// Wi-Fi name and a private address: the best) and docker0 172.17.0.1 (a virtual one).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { programPath, startHost, tempDir, removeDir, waitFor } from './lib/host.mjs';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const KXQR = require(path.join(root, 'www/kxqr.js'));

const PORT = 53530; // inside the namespace of its own, so no other test can hold it
const BEST = `http://192.168.77.2:${PORT}/`;
const OTHER = `http://172.17.0.1:${PORT}/`;
const STAMP = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;

// The dashboard's QR reader, the file the host serves as jsqr.js.
function jsQR() {
  const dist = process.env.KX_WWW_DIST;
  if (!dist) throw new Error('KX_WWW_DIST must name the built dashboard folder (it holds jsqr.js)');
  return require(path.join(dist, 'jsqr.js'));
}

const quote = (s) => `'${String(s).replaceAll("'", "'\\''")}'`;

// Runs the program under a pseudo-terminal in a network namespace with the two interfaces.
// Resolves once the output holds `until`; returns {output(), pid, exited, stop()}.
async function runInTerminal(t, args, { env = {}, until }) {
  const inner = `echo KXPID $$; exec ${[programPath, ...args].map(quote).join(' ')}`;
  const setup = [
    'ip link set lo up',
    'ip link add wlan0 type veth peer name docker0',
    'ip addr add 192.168.77.2/24 dev wlan0',
    'ip addr add 172.17.0.1/16 dev docker0',
    'ip link set wlan0 up',
    'ip link set docker0 up',
    `exec script -qfec ${quote(inner)} /dev/null`,
  ].join(' && ');
  const proc = spawn('unshare', ['-n', 'sh', '-c', setup], {
    env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  proc.stdout.setEncoding('utf8').on('data', (s) => {
    out += s;
  });
  proc.stderr.setEncoding('utf8').on('data', (s) => {
    out += s;
  });
  const exited = new Promise((resolve) => proc.once('close', (code) => resolve(code)));
  const output = () => out.replaceAll('\r\n', '\n');
  let pid = 0;
  const stop = async () => {
    if (pid) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        /* already gone */
      }
    }
    const killer = setTimeout(() => proc.kill('SIGKILL'), 5000);
    const code = await exited;
    clearTimeout(killer);
    return code;
  };
  t.after(stop);
  await waitFor(
    () => {
      pid = Number(/KXPID (\d+)/.exec(output())?.[1] || 0);
      return pid && output().includes(until);
    },
    15000,
    { what: `"${until}" in the terminal` },
  ).catch((err) => {
    throw new Error(`${err.message}\n--- terminal ---\n${output()}`);
  });
  return { output, stop };
}

// The QR code drawn in the banner as a module matrix (true: dark). Each character holds
// two modules: the upper half, the lower half, both or none drawn in black on white.
function qrMatrix(text) {
  const rows = text.split('\n').filter((l) => l.includes('\x1b[30;107m'));
  assert.ok(rows.length > 0, `no QR rows in:\n${text}`);
  const halves = { ' ': [false, false], '▀': [true, false], '▄': [false, true], '█': [true, true] };
  const matrix = [];
  for (const row of rows) {
    const chars = [...row.replace(/^ {2}/, '').replace(/\x1b\[[0-9;]*m/g, '')];
    const top = [];
    const bottom = [];
    for (const c of chars) {
      assert.ok(c in halves, `unexpected character ${JSON.stringify(c)} in a QR row`);
      top.push(halves[c][0]);
      bottom.push(halves[c][1]);
    }
    matrix.push(top, bottom);
  }
  return matrix;
}

// Decodes a module matrix with jsQR as a camera frame would reach it: 4 pixels a module
// on a white page.
function decode(matrix) {
  const scale = 4;
  const border = 8;
  const size = matrix[0].length * scale + 2 * border;
  const height = matrix.length * scale + 2 * border;
  const rgba = new Uint8ClampedArray(size * height * 4).fill(255);
  matrix.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (!dark) return;
      for (let dy = 0; dy < scale; dy++) {
        for (let dx = 0; dx < scale; dx++) {
          const i = ((border + y * scale + dy) * size + border + x * scale + dx) * 4;
          rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
        }
      }
    }),
  );
  return jsQR()(rgba, size, height)?.data ?? null;
}

async function folders(t) {
  const data = await tempDir('tavrin-data-');
  const dir = await tempDir('tavrin-save-');
  t.after(async () => {
    await removeDir(data);
    await removeDir(dir);
  });
  return { data, dir };
}

test('with -no-ui in a terminal: the address, a QR code of it that decodes, the others, the PIN line', async (t) => {
  const { data, dir } = await folders(t);
  const term = await runInTerminal(t, ['-no-ui', '-data', data, '-dir', dir, '-port', String(PORT), '-no-discovery'], {
    until: 'No PIN is set',
  });
  const out = term.output();
  assert.match(out, /^HOSTURL http:\/\/127\.0\.0\.1:53530\/\?hostKey=\w+$/m, out);
  const lines = out.split('\n');
  const best = lines.indexOf(`      ${BEST}`);
  const others = lines.indexOf('  Other addresses of this PC:');
  const firstQr = lines.findIndex((l) => l.includes('\x1b[30;107m'));
  assert.ok(best > 0 && best < firstQr && firstQr < others, `best address, code, others in order:\n${out}`);
  assert.equal(lines[others + 1], `      ${OTHER}`, out);

  const scanned = decode(qrMatrix(out));
  assert.equal(scanned, BEST, 'the code holds the printed address');
  const parsed = KXQR.parse(scanned);
  assert.deepEqual(
    { kind: parsed.kind, url: parsed.url, port: parsed.port },
    { kind: 'tavrin', url: BEST.slice(0, -1), port: PORT },
    'the scan dialog takes it as this host',
  );
  assert.doesNotMatch(out, /firewall/, 'no firewall hint without a firewall');

  assert.equal(await term.stop(), 0, `ends with code 0 on SIGTERM:\n${term.output()}`);
});

test('window mode without a display, in a terminal: the window address, then the banner', async (t) => {
  const { data, dir } = await folders(t);
  const term = await runInTerminal(t, ['-data', data, '-dir', dir, '-port', String(PORT), '-no-discovery'], {
    until: 'No PIN is set',
  });
  const out = term.output();
  const open = out.indexOf('Open the host window at http://127.0.0.1:53530/');
  assert.ok(open >= 0 && open < out.indexOf(BEST), out);
  assert.equal(decode(qrMatrix(out)), BEST);
  assert.equal(await term.stop(), 0, term.output());
});

test('a firewall that turns phones away is named in the banner and the log, with the command', async (t) => {
  const { data, dir } = await folders(t);
  const fw = await tempDir('tavrin-fw-');
  t.after(() => removeDir(fw));
  await fsp.mkdir(path.join(fw, 'usr/sbin'), { recursive: true });
  await fsp.mkdir(path.join(fw, 'etc/ufw'), { recursive: true });
  await fsp.mkdir(path.join(fw, 'etc/default'), { recursive: true });
  await fsp.writeFile(path.join(fw, 'usr/sbin/ufw'), '');
  await fsp.writeFile(path.join(fw, 'etc/ufw/ufw.conf'), 'ENABLED=yes\n');
  await fsp.writeFile(path.join(fw, 'etc/default/ufw'), 'DEFAULT_INPUT_POLICY="DROP"\n');
  await fsp.writeFile(path.join(fw, 'etc/ufw/user.rules'), '### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in\n');

  const term = await runInTerminal(t, ['-no-ui', '-data', data, '-dir', dir, '-port', String(PORT), '-no-discovery'], {
    env: { KX_FIREWALL_ROOT: fw },
    until: 'ufw allow 53530/tcp\n\n',
  });
  const out = term.output();
  const hint =
    'The firewall (ufw) turns away incoming connections to port 53530, so phones cannot reach this PC; ' +
    'open it with: sudo ufw allow 53530/tcp';
  const logLine = out.split('\n').find((l) => STAMP.test(l) && l.includes(hint));
  assert.ok(logLine && logLine.endsWith(hint), `the log line:\n${out}`);
  assert.ok(out.includes(`  ${hint}\n`), `the banner line:\n${out}`);
});

test('through a pipe the output is what scripts always read: log lines and the HOSTURL line', async (t) => {
  for (const noUi of [true, false]) {
    const host = await startHost({ noUi });
    t.after(() => host.dispose());
    await waitFor(
      () => /host on \[/.test(host.stdout()) || (!noUi && host.stdout().includes('Open the host window')),
      5000,
      { what: 'the start line' },
    );
    assert.equal(await host.stop(), 0);
    const lines = host
      .stdout()
      .split('\n')
      .filter((l) => l !== '');
    const expected = noUi
      ? (l) => STAMP.test(l) || /^HOSTURL http:\/\/127\.0\.0\.1:\d+\/\?hostKey=\w+$/.test(l)
      : (l) => /^Open the host window at http:\/\/127\.0\.0\.1:\d+\//.test(l);
    for (const line of lines)
      assert.ok(expected(line), `unexpected output line ${JSON.stringify(line)}\n${host.stdout()}`);
    assert.equal(lines.filter((l) => l.startsWith('HOSTURL ')).length, noUi ? 1 : 0, host.stdout());
    assert.doesNotMatch(host.stdout(), /\x1b|On a phone|PIN/, 'no banner without a terminal');
  }
});
