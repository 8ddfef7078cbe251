// The install and the Debian package, made from this build's own program (CPack strips it
// on the way, as `make deb` does with the release build):
//   - the package names its run-time dependencies and recommends the optional tools;
//   - it installs with dpkg into an empty root (its dependencies checked against this
//     machine's installed packages), and the installed program, started as the systemd
//     user unit starts it, serves /api/info and ends with code 0 on the unit's stop signal;
//   - the desktop entry and the unit are valid and name the installed program;
//   - `cmake --install --prefix` elsewhere writes the same files for that prefix.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { programPath, startHost, api, tempDir, removeDir } from './lib/host.mjs';

const run = promisify(execFile);
const buildDir = path.dirname(programPath);
const MiB = 1024 * 1024;

const FILES = {
  program: 'bin/tavrin-lite',
  desktop: 'share/applications/tavrin-lite.desktop',
  icon: 'share/icons/hicolor/scalable/apps/tavrin-lite.svg',
};

async function sh(file, args, options = {}) {
  try {
    return await run(file, args, { maxBuffer: 64 * MiB, ...options });
  } catch (err) {
    throw new Error(`${file} ${args.join(' ')} failed: ${err.message}\n${err.stdout ?? ''}\n${err.stderr ?? ''}`, {
      cause: err,
    });
  }
}

// "Key=value" lines of a desktop entry or unit file.
function keys(text) {
  const out = {};
  for (const line of text.split('\n')) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) out[m[1]] = m[2];
  }
  return out;
}

// A shipped program carries neither debug information nor a symbol table.
async function assertStripped(file) {
  const { stdout } = await sh('readelf', ['-S', '-W', file]);
  assert.doesNotMatch(stdout, /\.debug_|\.symtab/, `${file} is not stripped`);
  const { size } = await fsp.stat(file);
  assert.ok(size < 30 * MiB, `${file} is ${(size / MiB).toFixed(1)} MiB`);
}

// The unit file checked by systemd itself, with its program at `program`: any warning fails.
async function verifyUnit(unitText, program, dir) {
  const copy = path.join(dir, 'tavrin-lite.service');
  await fsp.writeFile(copy, unitText.replace(/^ExecStart=\S+/m, `ExecStart=${program}`));
  const { stdout, stderr } = await sh('systemd-analyze', ['verify', copy]);
  assert.equal(`${stdout}${stderr}`, '', 'systemd-analyze verify has no complaint');
}

// A dpkg database in `root` that holds this machine's records of `packages` only, so dpkg
// checks the package's dependencies against what is really installed here.
async function dpkgDatabase(root, packages) {
  const admin = path.join(root, 'var/lib/dpkg');
  for (const sub of ['info', 'updates', 'triggers']) await fsp.mkdir(path.join(admin, sub), { recursive: true });
  let status = '';
  for (const name of packages) {
    const { stdout } = await sh('dpkg-query', ['-s', name]);
    status += stdout.trimEnd() + '\n\n';
  }
  await fsp.writeFile(path.join(admin, 'status'), status);
  await fsp.writeFile(path.join(admin, 'available'), '');
  return admin;
}

// The first package named in each alternative of a Depends field.
const dependencyNames = (field) =>
  field
    .split(',')
    .map((d) => d.trim().split(/[\s|(]/)[0])
    .filter(Boolean);

test('the Debian package installs into an empty root and its unit runs the host', { timeout: 300000 }, async (t) => {
  const out = await tempDir('tavrin-deb-');
  t.after(() => removeDir(out));
  await sh('cpack', ['-G', 'DEB', '--config', path.join(buildDir, 'CPackConfig.cmake'), '-B', out], {
    timeout: 240000,
  });
  const debs = (await fsp.readdir(out)).filter((f) => f.endsWith('.deb'));
  assert.equal(debs.length, 1, `one package: ${debs}`);
  const deb = path.join(out, debs[0]);
  assert.match(debs[0], /^tavrin-lite_1\.5\.2_amd64\.deb$/);

  const field = async (name) => (await sh('dpkg-deb', ['-f', deb, name])).stdout.trim();
  const depends = await field('Depends');
  for (const lib of ['libc6', 'libssl3', 'libqrencode4', 'libstdc++6']) {
    assert.match(depends, new RegExp(`(^|, )${lib.replace(/\+/g, '\\+')} \\(>= `), `Depends: ${depends}`);
  }
  const recommends = await field('Recommends');
  for (const tool of ['libayatana-appindicator3-1', 'zenity', 'xdg-utils']) {
    assert.ok(recommends.includes(tool), `Recommends: ${recommends}`);
    assert.ok(!depends.includes(tool), `${tool} is no hard dependency`);
  }

  const root = await tempDir('tavrin-root-');
  t.after(() => removeDir(root));
  const admin = await dpkgDatabase(root, dependencyNames(depends));
  await sh('dpkg', ['--root', root, '--admindir', admin, '--force-not-root', '--log=/dev/null', '-i', deb]);
  const { stdout: listed } = await sh('dpkg', ['--root', root, '--admindir', admin, '-L', 'tavrin-lite']);
  const unitPath = '/usr/lib/systemd/user/tavrin-lite.service';
  for (const file of [...Object.values(FILES).map((f) => `/usr/${f}`), unitPath]) {
    assert.ok(listed.split('\n').includes(file), `${file} in the package:\n${listed}`);
  }
  await assertStripped(path.join(root, 'usr', FILES.program));

  const desktopFile = path.join(root, 'usr', FILES.desktop);
  await sh('desktop-file-validate', [desktopFile]);
  assert.equal(keys(await fsp.readFile(desktopFile, 'utf8')).Exec, '/usr/bin/tavrin-lite');

  const unitText = await fsp.readFile(path.join(root, unitPath), 'utf8');
  const unit = keys(unitText);
  assert.equal(unit.ExecStart, '/usr/bin/tavrin-lite');
  assert.equal(unit.WantedBy, 'default.target');
  await verifyUnit(unitText, path.join(root, unit.ExecStart), out);

  // Started as the unit starts it (its command, no display), with its own folders and port.
  const host = await startHost({ program: path.join(root, unit.ExecStart), noUi: false });
  t.after(() => host.dispose());
  const info = await api(host.port, '/api/info');
  assert.equal(info.status, 200, info.text);
  assert.equal(info.json.port, host.port, info.text);
  assert.equal(await host.stop(unit.KillSignal || 'SIGTERM'), 0, `${host.stdout()}\n${host.stderr()}`);
});

test(
  'cmake --install to another prefix names that prefix in the desktop entry and the unit',
  { timeout: 120000 },
  async (t) => {
    const prefix = await tempDir('tavrin-prefix-');
    t.after(() => removeDir(prefix));
    await sh('cmake', ['--install', buildDir, '--prefix', prefix, '--strip']);
    const program = path.join(prefix, FILES.program);
    await assertStripped(program);
    await fsp.access(path.join(prefix, FILES.icon));
    assert.equal(keys(await fsp.readFile(path.join(prefix, FILES.desktop), 'utf8')).Exec, program);
    // Outside /usr the unit goes where systemd also looks for user units (~/.local/share, ...).
    const unitText = await fsp.readFile(path.join(prefix, 'share/systemd/user/tavrin-lite.service'), 'utf8');
    assert.equal(keys(unitText).ExecStart, program);
    await verifyUnit(unitText, program, prefix);
  },
);
