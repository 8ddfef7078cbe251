// A receive that breaks on the way stops with "Try again" on its card instead of failing:
// the sender is not told to give up while it is offered, and a tap carries on from the
// files and records already held.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { dashHost, launchChrome, openDash, waitState, receivedOf, sha256 } from './lib/dash.mjs';
import { api } from '../integration/lib/http.mjs';
import { tempDir, removeDir } from '../integration/lib/host.mjs';
import { offerFromHost } from './lib/phone.mjs';

let host;
let chrome;
let folder;
before(async () => {
  host = await dashHost({ acceptAll: false });
  chrome = await launchChrome();
  folder = await tempDir('tavrin-retry-');
});
after(async () => {
  await chrome?.close();
  await host?.dispose();
  if (folder) await removeDir(folder);
});

test('a download that broke carries on with "Try again" from the files it holds', async (t) => {
  const page = await openDash(chrome, host);
  t.after(() => page.context().close());
  const files = [];
  for (const name of ['first.bin', 'second.bin']) {
    const data = crypto.randomBytes(700000);
    await fsp.writeFile(path.join(folder, name), data);
    files.push({ name, size: data.length, sha: sha256(data) });
  }
  // The second file's requests fail until the network is "back".
  const asked = [0, 0];
  let broken = true;
  await page.route(/\/api\/dl\/[\w-]+\/\d$/, (route) => {
    const fi = Number(route.request().url().slice(-1));
    asked[fi]++;
    if (fi === 1 && broken) return route.fulfill({ status: 503, body: '{}' });
    return route.continue();
  });
  const tid = await offerFromHost(
    host,
    page,
    files.map((f) => path.join(folder, f.name)),
  );
  assert.deepEqual(await waitState(page, tid, 'stopped', 60000), {
    state: 'stopped',
    error: 'The PC stopped sending the file',
  });
  const card = page.locator(`#transfers .tcard[data-id="${tid}"]`);
  await card.getByText('Stopped: The PC stopped sending the file').waitFor();
  // Nothing told the PC to give up: it still offers the file.
  const state = await api(host.port, `/api/dl/${tid}/1`, {
    headers: { 'X-KX-Token': await page.evaluate(() => window.KXApp.S.token) },
  });
  assert.equal(state.status, 200);

  broken = false;
  const firstAsked = asked[0];
  await card.getByRole('button', { name: 'Try again' }).click();
  await waitState(page, tid, 'done');
  assert.equal(asked[0], firstAsked, 'the held file was not fetched again');
  assert.ok(asked[1] > 1);
  const got = await receivedOf(page, tid);
  assert.deepEqual(
    got.sort((x, y) => x.name.localeCompare(y.name)),
    files,
  );
});
