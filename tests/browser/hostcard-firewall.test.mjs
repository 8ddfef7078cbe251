// The host window's join card names a firewall that turns phones away, with the command
// that opens the port; without one the card has no such line. The firewall is ufw's
// settings in a folder the host reads instead of "/" (KX_FIREWALL_ROOT).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { launch, startDashHost, openHostWindow } from './lib/screens.mjs';
import { tempDir, removeDir } from '../integration/lib/host.mjs';

let b;
before(async () => {
  b = await launch();
});
after(async () => {
  await b?.close();
});

// ufw installed, on, dropping by default, its rules file not readable (left out).
async function ufwOn() {
  const fw = await tempDir('tavrin-fw-');
  for (const [file, text] of [
    ['usr/sbin/ufw', ''],
    ['etc/ufw/ufw.conf', 'ENABLED=yes\n'],
    ['etc/default/ufw', 'DEFAULT_INPUT_POLICY="DROP"\n'],
  ]) {
    await fsp.mkdir(path.dirname(path.join(fw, file)), { recursive: true });
    await fsp.writeFile(path.join(fw, file), text);
  }
  return fw;
}

test('the join card shows the firewall hint with the command', async (t) => {
  const fw = await ufwOn();
  t.after(() => removeDir(fw));
  const host = await startDashHost({ env: { KX_FIREWALL_ROOT: fw } });
  t.after(() => host.dispose());
  const win = await openHostWindow(b, host);
  t.after(() => b.closePages());

  const line = win.locator('#hostCard .hc-firewall');
  await line.waitFor();
  const text = await line.textContent();
  assert.equal(
    text,
    'The firewall (ufw) is on and turns away incoming connections that no rule allows; if phones ' +
      `cannot reach this PC, open port ${host.port} with: sudo ufw allow ${host.port}/tcp`,
  );
  assert.equal(await line.isVisible(), true);
  assert.deepEqual(b.errors, []);
});

test('without a firewall in the way the card has no hint', async (t) => {
  const empty = await tempDir('tavrin-fw-');
  t.after(() => removeDir(empty));
  const host = await startDashHost({ env: { KX_FIREWALL_ROOT: empty } });
  t.after(() => host.dispose());
  const win = await openHostWindow(b, host);
  t.after(() => b.closePages());

  await win.locator('#hostCard .hc-pin').waitFor();
  assert.equal(await win.locator('#hostCard .hc-firewall').count(), 0);
  assert.deepEqual(b.errors, []);
});
