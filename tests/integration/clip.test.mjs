// Clipboard sharing against the real program, with a file standing for this PC's
// clipboard (-clip-file): copies on this PC reach the devices that share, sealed; clips
// from them land on the clipboard and never come back out as copies; and clips to another
// real host go over HTTP, where its refusals are reported.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { api, ownHost, tempDir, removeDir, waitFor, sleep } from './lib/host.mjs';
import { openHostWindow } from './lib/ws.mjs';
import { onlineDevice } from './lib/device.mjs';
import { loggingProxy } from './lib/http-proxy.mjs';

const CLIP_CAPS = ['e2e', 'clip'];

// A host whose clipboard is a file in a folder of the test's own.
async function hostWithClipboard(t, { text = 'on the clipboard at start', args = [] } = {}) {
  const folder = await tempDir('tavrin-clip-');
  t.after(() => removeDir(folder));
  const clipFile = path.join(folder, 'clipboard.txt');
  await fs.writeFile(clipFile, text);
  const host = await ownHost(t, { args: ['-clip-file', clipFile, '-no-reconnect', ...args] });
  const win = await openHostWindow(host);
  t.after(() => win.conn.close());
  return { host, win, clipFile };
}

// A copy on this PC: the file replaced whole, as the file clipboard itself writes it.
async function copyOnPc(clipFile, text) {
  await fs.writeFile(clipFile + '.new', text);
  await fs.rename(clipFile + '.new', clipFile);
}

const configWhere = (win, ok) => win.conn.next((m) => m.type === 'config' && ok(m));

// The texts of every clip the device was sent so far, opened with the host's key.
async function clipsOf(device) {
  const sealed = device.conn.filter((m) => m.type === 'msg' && m.data?.kind === 'clip');
  return Promise.all(
    sealed.map((m) => {
      assert.equal(m.data.text, undefined, 'never a clip in the clear');
      return device.open(device.hostId, device.hostPub, m.data.enc);
    }),
  );
}

async function sendClipToHost(device, text) {
  await device.conn.send({
    type: 'to',
    to: device.hostId,
    data: { kind: 'clip', enc: await device.seal(device.hostId, device.hostPub, text) },
  });
}

// The host window switches trust and sharing on for a device and waits until its config shows it.
async function shareWith(win, id) {
  await win.conn.send({ type: 'trust', id, on: true });
  await win.conn.send({ type: 'clipshare', id, on: true });
  await configWhere(win, (m) => m.clipShare.includes(id));
}

test('auto-share: copies reach a trusted sharing device sealed, its clips land here and are never echoed', async (t) => {
  const { host, win, clipFile } = await hostWithClipboard(t);
  await configWhere(win, (m) => m.clipWatch === true && m.clipAuto === false);
  const phone = await onlineDevice(t, host, { id: 'clip-phone', name: 'Phone', caps: CLIP_CAPS });
  const bystander = await onlineDevice(t, host, { id: 'clip-other', name: 'Other', caps: CLIP_CAPS });
  await shareWith(win, phone.id);
  await win.conn.send({ type: 'clipauto', on: true });
  // The answer comes once the host has read what is on the clipboard (that is not sent).
  await configWhere(win, (m) => m.clipAuto === true);

  // What was on the clipboard at start is never sent; the next copy is.
  await copyOnPc(clipFile, 'copied on the PC');
  await phone.conn.next((m) => m.type === 'msg' && m.data?.kind === 'clip');
  assert.deepEqual(await clipsOf(phone), ['copied on the PC']);
  const noted = await win.conn.next((m) => m.type === 'clips' && m.clips[0]?.text === 'copied on the PC');
  assert.deepEqual(
    [noted.clips[0].dir, noted.clips[0].peer, noted.clips[0].peerName, noted.clips[0].auto],
    ['out', phone.id, 'Phone', true],
  );

  // A clip from the phone goes onto the clipboard ...
  await sendClipToHost(phone, 'from the phone');
  const arrived = await win.conn.next((m) => m.type === 'msg' && m.data?.kind === 'clip');
  assert.deepEqual([arrived.from, arrived.data.text, arrived.data.applied], [phone.id, 'from the phone', true]);
  assert.equal(await fs.readFile(clipFile, 'utf8'), 'from the phone');
  // ... and is not sent back: not at once, nor when copied again after something else.
  await sleep(1500);
  await copyOnPc(clipFile, 'something else');
  await waitFor(async () => (await clipsOf(phone)).length >= 2, 5000, { what: 'the second copy' });
  await copyOnPc(clipFile, 'from the phone');
  await sleep(1500);
  // Only white space is no copy; the same text twice in a row goes once.
  await copyOnPc(clipFile, ' \n\t ');
  await sleep(1500);
  await copyOnPc(clipFile, 'last');
  await sleep(800);
  await copyOnPc(clipFile, 'last');
  await waitFor(async () => (await clipsOf(phone)).length >= 3, 5000, { what: 'the last copy' });
  await sleep(1500);
  assert.deepEqual(await clipsOf(phone), ['copied on the PC', 'something else', 'last']);
  assert.deepEqual(await clipsOf(bystander), [], 'a device that does not share gets nothing');

  // Long clips are cut to 100,000 characters, both ways.
  await sendClipToHost(phone, 'é'.repeat(100_001));
  await waitFor(async () => (await fs.readFile(clipFile, 'utf8')).startsWith('é'), 5000, { what: 'the long clip' });
  assert.equal([...(await fs.readFile(clipFile, 'utf8'))].length, 100_000);
  await win.conn.send({ type: 'clipsend', text: 'x'.repeat(100_001) });
  assert.equal((await win.conn.next('clip-sent')).n, 1);
  await waitFor(async () => (await clipsOf(phone)).length === 4, 5000, { what: 'the broadcast' });
  assert.equal((await clipsOf(phone))[3].length, 100_000);
  await win.conn.send({ type: 'clipsend', text: '  \n ' });
  assert.equal((await win.conn.next('clip-sent')).n, 0, 'white space sends nothing');

  // The history survives a clear only as an empty list.
  await win.conn.send({ type: 'clipclear' });
  assert.deepEqual((await win.conn.next((m) => m.type === 'clips' && m.clips.length === 0)).clips, []);
});

test('a device that may not share: "clipshare" stays off until it is trusted, and its clips never touch the clipboard', async (t) => {
  const { host, win, clipFile } = await hostWithClipboard(t, { text: 'mine' });
  const stranger = await onlineDevice(t, host, { id: 'clip-stranger', name: 'Stranger', caps: CLIP_CAPS });
  await win.conn.send({ type: 'clipshare', id: stranger.id, on: true });
  const config = await win.conn.next((m) => m.type === 'config' && 'clipShare' in m);
  assert.deepEqual(config.clipShare, [], 'an untrusted device is not switched on');
  await sendClipToHost(stranger, 'let me in');
  const arrived = await win.conn.next((m) => m.type === 'msg' && m.data?.kind === 'clip');
  assert.deepEqual([arrived.data.text, arrived.data.applied], ['let me in', false]);
  assert.equal(await fs.readFile(clipFile, 'utf8'), 'mine');

  // A clip that does not open counts as rejected and is refused to its sender.
  await stranger.conn.send({ type: 'to', to: stranger.hostId, data: { kind: 'clip', enc: { n: 'AAAA', c: 'AAAA' } } });
  const refused = await stranger.conn.next('error');
  assert.equal(refused.message, 'The host could not decrypt that clip');
});

test('a clip to another host goes over HTTP; four 401 answers end in "clip not accepted"', async (t) => {
  const b = await hostWithClipboard(t, { text: 'B at start' });
  const bInfo = (await api(b.host.port, '/api/info')).json;
  let refusing = false;
  const proxy = await loggingProxy(b.host.port, {
    refuse: (entry) => (refusing && entry.url === '/api/clip' ? 401 : undefined),
  });
  t.after(() => proxy.close());
  const a = await ownHost(t, { args: ['-no-reconnect'] });
  const aWin = await openHostWindow(a);
  t.after(() => aWin.conn.close());
  const aId = (await api(a.port, '/api/info')).json.id;
  // B joins A as an app, at the proxy's address, and A adopts it.
  const join = await api(a.port, '/api/join', {
    method: 'POST',
    body: { id: bInfo.id, name: bInfo.name, kind: bInfo.kind, pub: bInfo.pub, app: 1, port: proxy.port },
  });
  assert.equal(join.status, 200, join.text);
  await aWin.conn.next(
    (m) => m.type === 'peers' && (m.apps ?? []).some((x) => x.id === bInfo.id && x.state === 'connected'),
  );

  const clipTo = (text) => aWin.conn.send({ type: 'to', to: bInfo.id, data: { kind: 'clip', text } });
  // B does not share with A yet: the clip is only noted there.
  await clipTo('first clip');
  const first = await b.win.conn.next((m) => m.type === 'msg' && m.data?.kind === 'clip');
  assert.deepEqual([first.from, first.data.text, first.data.applied], [aId, 'first clip', false]);
  const sentNote = await aWin.conn.next((m) => m.type === 'clips' && m.clips[0]?.text === 'first clip');
  assert.deepEqual([sentNote.clips[0].dir, sentNote.clips[0].peer], ['out', bInfo.id]);

  // Once B shares with A (a live app there since A joined it), A's clips land on B's clipboard.
  await b.win.conn.send({ type: 'clipshare', id: aId, on: true });
  await configWhere(b.win, (m) => m.clipShare.includes(aId));
  await aWin.conn.send({ type: 'clipshare', id: bInfo.id, on: true });
  await configWhere(aWin, (m) => m.clipShare.includes(bInfo.id));
  await aWin.conn.send({ type: 'clipsend', text: 'to every sharing app' });
  assert.equal((await aWin.conn.next('clip-sent')).n, 1);
  await waitFor(async () => (await fs.readFile(b.clipFile, 'utf8')) === 'to every sharing app', 5000, {
    what: "the clip on B's clipboard",
  });

  // B stops knowing A's token: every request is refused with 401.
  refusing = true;
  const before = proxy.log.filter((e) => e.url === '/api/clip').length;
  await clipTo('refused');
  const error = await aWin.conn.next('error', 20000);
  assert.equal(error.message, `${bInfo.name}: clip not accepted`);
  const posts = proxy.log.filter((e) => e.url === '/api/clip').slice(before);
  assert.deepEqual(
    posts.map((e) => e.status),
    [401, 401, 401, 401],
  );
});
