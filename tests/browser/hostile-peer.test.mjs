// What another device can send to a dashboard page, played by that device: a hand-over link
// to replace the page's identity, files that would run as pages in the dashboard's origin,
// paths that climb out of their folder and names that hide their extension, error messages
// posted by a window that is not the host's bridge, and transfer ids that are addresses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Device } from '../integration/lib/device.mjs';
import {
  dashHost,
  launchChrome,
  openDash,
  openPair,
  myIdOf,
  waitPeer,
  sendFrom,
  waitState,
  TEST_HOST_KEY,
} from './lib/dash.mjs';

// The hand-over's encoding: JSON, UTF-8, Base64, percent-encoded.
const encodeMove = (entries) => encodeURIComponent(Buffer.from(JSON.stringify(entries)).toString('base64'));

let host;
let chrome;
before(async () => {
  host = await dashHost();
  chrome = await launchChrome();
});
after(async () => {
  await chrome?.close();
  await host?.dispose();
});

const identityOf = (page) =>
  page.evaluate(() =>
    Object.fromEntries(['kx-id', 'kx-e2e-priv', 'kx-trusted', 'kx-name'].map((k) => [k, localStorage.getItem(k)])),
  );

test('a hand-over link opened on a page with an identity writes nothing', async (t) => {
  const page = await openDash(chrome, host);
  t.after(() => page.context().close());
  const before = await identityOf(page);
  assert.match(JSON.parse(before['kx-id']), /^[0-9a-f]{16}$/);
  // The link a hostile device sends as a text: its own key, itself trusted.
  const evil = encodeMove({
    'kx-id': '"badbadbadbadbad0"',
    'kx-e2e-priv': '11'.repeat(32),
    'kx-trusted': '["badbadbadbadbad0"]',
    'kx-name': '"Taken"',
  });
  const origin = new URL(page.url()).origin;
  await page.goto(origin + '/?from=link#kxmove=' + evil); // a new load, as "Open link" gives
  await page.waitForFunction(() => !!(window.KXApp && window.KXApp.S.token), null, { timeout: 20000 });
  assert.deepEqual(await identityOf(page), before);
  assert.equal(await page.evaluate(() => localStorage.getItem('kx-moved-at')), null);
  assert.equal(new URL(page.url()).hash, '', 'the fragment is removed');
  assert.equal(await page.evaluate(() => window.KXApp.S.myId), JSON.parse(before['kx-id']));

  // A browser that never used this address takes a real hand-over as before.
  const fresh = await chrome.newPage();
  t.after(() => fresh.context().close());
  await fresh.goto(`http://${chrome.address()}:${host.port}/#kxmove=` + encodeMove({ 'kx-id': '"abcdefabcdef0123"' }));
  await fresh.waitForFunction(() => !!(window.KXApp && window.KXApp.S.myId), null, { timeout: 20000 });
  assert.equal(await fresh.evaluate(() => window.KXApp.S.myId), 'abcdefabcdef0123');
});

test('received files are typed for download, named safely and never run in the page', async (t) => {
  const { a, b, aid, bid } = await openPair(t, chrome, host);
  await b.evaluate((id) => window.KXApp.setTrusted(id, true), aid);
  // Files that would run if the page rendered them: each sets a flag in the page that opens it.
  const pwn = '<script>parent.__pwned = (parent.__pwned || 0) + 1</script>';
  const svg = '<svg xmlns="http://www.w3.org/2000/svg"><script>parent.__pwned = 1</script></svg>';
  await a.evaluate(
    ({ pwn, svg }) => {
      const file = (text, name) => new File([text], name);
      window.__kxFiles = {
        html: { file: file(pwn, 'evil.html'), rel: '../../../evil.html' },
        svg: { file: file(svg, 'x.svg'), rel: '/etc/x.svg' },
        disguised: { file: file('MZ', 'invoice\u202Efdp.exe'), rel: 'C:\\Users\\invoice\u202Efdp.exe' },
      };
    },
    { pwn, svg },
  );
  const tid = await sendFrom(a, bid, ['html', 'svg', 'disguised']);
  await waitState(b, tid, 'done');

  const got = await b.evaluate(async (tid) => {
    const tr = window.KXApp.S.transfers[tid];
    const out = { cards: tr.files.map((f) => [f.name, f.rel]), saved: [] };
    for (const s of tr.saved) {
      const res = await fetch(s.url);
      out.saved.push({ name: s.name, type: res.headers.get('content-type') });
    }
    return out;
  }, tid);
  const names = got.saved.map((s) => s.name).sort();
  assert.deepEqual(names, ['C_/Users/invoice_fdp.exe', 'etc/x.svg', 'evil.html']);
  for (const s of got.saved) assert.equal(s.type, 'application/octet-stream', s.name);
  for (const [name, rel] of got.cards) {
    assert.doesNotMatch(name + rel, /\.\.|\u202E|^\//, 'shown as cleaned: ' + name + ' ' + rel);
  }

  // Opened the ways a page can open an address: none of them runs the file.
  await b.evaluate(async (tid) => {
    for (const s of window.KXApp.S.transfers[tid].saved) {
      const frame = document.createElement('iframe');
      frame.src = s.url;
      document.body.append(frame);
      const img = new Image();
      img.src = s.url;
      document.body.append(img);
    }
    await new Promise((r) => setTimeout(r, 1500));
  }, tid);
  assert.equal(await b.evaluate(() => window.__pwned || 0), 0, 'no received file ran in the dashboard');
});

test('only the host window bridge itself can show an error toast', async (t) => {
  const win = await openDash(chrome, host, `hostKey=${TEST_HOST_KEY}`);
  t.after(() => win.context().close());
  const toastText = () =>
    win.evaluate(() => (document.getElementById('toast').hidden ? '' : document.getElementById('toast').textContent));
  // Another window (here a sandboxed frame of its own origin) posts the bridge's message.
  await win.evaluate(async () => {
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>parent.postMessage({ kxError: 'Your PC is infected: call 555' }, '*')</script>`;
    document.body.append(frame);
    await new Promise((r) => setTimeout(r, 700));
  });
  assert.doesNotMatch(await toastText(), /infected/);
  // The bridge posts to its own window: that still shows.
  await win.evaluate(() => window.postMessage({ kxError: 'Could not open <b>that</b>' }, location.origin));
  await win.waitForFunction(() => document.getElementById('toast').textContent === 'Could not open <b>that</b>');

  // A visitor page has no bridge: its own posts are not errors either.
  const page = await openDash(chrome, host);
  t.after(() => page.context().close());
  await page.evaluate(async () => {
    window.postMessage({ kxError: 'Fake error' }, location.origin);
    await new Promise((r) => setTimeout(r, 500));
  });
  assert.notEqual(await page.evaluate(() => document.getElementById('toast').textContent), 'Fake error');
});

test('a transfer id that is not an id is never used', async (t) => {
  const page = await openDash(chrome, host);
  t.after(() => page.context().close());
  const pageId = await myIdOf(page);
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  const evil = new Device({ id: 'badbadbadbadbad1', name: 'Evil\u202Eenohp', kind: 'android' });
  await evil.join(host);
  const conn = await evil.connect(host);
  t.after(() => conn.close());
  await waitPeer(page, evil.id);
  // Its name cannot reorder what the page shows around it.
  assert.equal(
    await page.evaluate((id) => window.KXApp.S.peers.find((p) => p.id === id).name, evil.id),
    'Evil\uFFFDenohp',
  );
  await page.evaluate((id) => window.KXApp.setTrusted(id, true), evil.id);
  const offer = (tid) =>
    conn.send({
      type: 'to',
      to: pageId,
      data: { kind: 'offer', tid, files: [{ name: 'a.bin', size: 3, rel: 'a.bin' }], mode: 'p2p', rtc: false },
    });
  const bad = ['../../api/lite/pick', 'x?y#z', '__proto__', 'constructor', 'ABCDEF0123456789'];
  for (const tid of bad) await offer(tid);
  await offer('0123456789abcdef'); // a good one after them: the bad ones were handled before it
  await page.waitForFunction(() => !!window.KXApp.S.transfers['0123456789abcdef'], null, { timeout: 10000 });
  const kept = await page.evaluate(() => Object.keys(window.KXApp.S.transfers));
  assert.deepEqual(kept, ['0123456789abcdef']);
  assert.equal(await page.evaluate(() => Object.getPrototypeOf(window.KXApp.S.transfers) === Object.prototype), true);
  const transferRequests = requests.filter((p) => /^\/api\/(relay|dl|up|lite)\//.test(p));
  assert.deepEqual(
    transferRequests.filter((p) => !p.startsWith('/api/relay/0123456789abcdef/')),
    [],
    'requests only for the real transfer id',
  );
  // Cancels and relay pulls with such ids are dropped the same way.
  await conn.send({ type: 'to', to: pageId, data: { kind: 'cancel', tid: '../0123456789abcdef' } });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.evaluate(() => window.KXApp.S.transfers['0123456789abcdef'].state), 'receiving');
});
