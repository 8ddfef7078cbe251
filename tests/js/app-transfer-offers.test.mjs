// The rules for incoming offers and for the answers that end a transfer, in Node with a
// recording socket: who is declined for lack of a key, who waits in the queue, who is
// accepted at once, and how cancel and decline end transfers on each side.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

globalThis.document = { getElementById: () => null, dispatchEvent: () => true };
globalThis.KXCrypto = { ok: true, fileKey: async () => ({ raw: new Uint8Array(32) }) };
globalThis.fetch = () => new Promise(() => {}); // a host that never answers: nothing here downloads

const { S, T } = await import('../../www/app/state.js');
const { on, runMsg } = await import('../../www/app/events.js');
const engine = await import('../../www/app/transfer/index.js');
engine.initEngine();

let sent;
let offersEvents;
on('offers', () => {
  offersEvents++;
});

beforeEach(() => {
  sent = [];
  offersEvents = 0;
  S.ws = { readyState: 1, send: (text) => sent.push(JSON.parse(text)) };
  S.myId = 'me00000000000001';
  S.host = { id: 'host000000000001', name: 'PC', pub: 'HOSTPUB' };
  S.info = { id: S.host.id, caps: ['bundle'] };
  S.peers = [
    { id: 'keyed00000000001', name: 'Phone', pub: 'PHONEPUB' },
    { id: 'oldie00000000001', name: 'Old tablet' },
  ];
  S.trusted = [];
  S.inRoom = false;
  S.offerQueue = [];
  for (const k of ['transfers', 'outgoing', 'incoming']) S[k] = {};
  T.forceRelay = false;
});

let n = 0;
function offer(from, fields = {}) {
  const tid = 'feed' + String(++n).padStart(12, '0');
  const name = S.peers.find((p) => p.id === from)?.name || 'PC';
  runMsg(
    'offer',
    {
      kind: 'offer',
      tid,
      files: [{ name: 'a.bin', size: 10, rel: 'a.bin' }],
      mode: 'p2p',
      rtc: true,
      e2e: 1,
      ...fields,
    },
    { type: 'msg', from, fromName: name },
  );
  return tid;
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const toMsgs = () => sent.filter((m) => m.type === 'to').map((m) => ({ to: m.to, ...m.data }));

test('an offer from a device without a key is declined with "no-e2e"', () => {
  const tid = offer('oldie00000000001');
  assert.deepEqual(toMsgs(), [{ to: 'oldie00000000001', kind: 'decline', tid, reason: 'no-e2e' }]);
  assert.equal(S.offerQueue.length, 0);
});

test('an offer from an unknown device waits in the queue; a cancel removes it', () => {
  const tid = offer('keyed00000000001');
  assert.deepEqual(
    S.offerQueue.map((o) => o.id),
    [tid],
  );
  assert.equal(offersEvents, 1);
  assert.deepEqual(toMsgs(), []);
  runMsg('cancel', { kind: 'cancel', tid }, { type: 'msg', from: 'keyed00000000001' });
  assert.equal(S.offerQueue.length, 0);
  assert.equal(offersEvents, 2);
});

test('trusted senders, and the host while in a room, are accepted at once', async () => {
  const cases = [
    {
      what: 'trusted browser',
      from: 'keyed00000000001',
      setup: () => {
        S.trusted = ['keyed00000000001'];
      },
      fields: {},
      accept: { via: 'relay' },
    },
    {
      what: 'host in a room',
      from: 'host000000000001',
      setup: () => {
        S.inRoom = true;
      },
      fields: { mode: 'http', rtc: false },
      accept: {},
    },
  ];
  for (const c of cases) {
    sent = [];
    c.setup();
    T.forceRelay = true; // no WebRTC in Node either way
    const tid = offer(c.from, c.fields);
    await settle();
    assert.equal(S.offerQueue.length, 0, c.what);
    assert.deepEqual(toMsgs(), [{ to: c.from, kind: 'accept', tid, ...c.accept }], c.what);
    const tr = S.transfers[tid];
    assert.equal(tr.state, 'receiving', c.what);
    assert.equal(tr.via, c.fields.mode === 'http' ? 'host' : 'relay', c.what);
    engine.cancelTransfer(tr);
    assert.equal(tr.state, 'cancelled', c.what);
  }
});

test('declining sends "decline", empties the queue and ends the offer declined', () => {
  const tid = offer('keyed00000000001');
  engine.declineOffer(S.offerQueue[0]);
  assert.deepEqual(toMsgs(), [{ to: 'keyed00000000001', kind: 'decline', tid }]);
  assert.equal(S.offerQueue.length, 0);
  assert.equal(S.transfers[tid].state, 'declined');
});

test("the receiver's answers end an outgoing transfer", () => {
  const cases = [
    { what: 'offline', data: { kind: 'decline', reason: 'offline' }, state: 'declined', error: 'device offline' },
    { what: 'declined', data: { kind: 'decline' }, state: 'declined', error: '' },
    {
      what: 'rejected',
      data: { kind: 'cancel', reason: 'decrypt' },
      state: 'failed',
      error: 'the receiver rejected the data (encryption check failed)',
    },
    { what: 'cancelled', data: { kind: 'cancel' }, state: 'cancelled', error: '' },
    { what: 'done', data: { kind: 'done' }, state: 'done', error: '' },
  ];
  for (const c of cases) {
    const tr = engine.sendFiles(S.peers[0], [{ file: new File([new Uint8Array(10)], 'x.bin'), rel: 'x.bin' }]);
    assert.equal(tr.state, 'waiting', c.what);
    const offered = toMsgs().find((m) => m.kind === 'offer' && m.tid === tr.id);
    assert.equal(offered.mode, 'p2p', c.what);
    // Someone else's answer changes nothing.
    runMsg(c.data.kind, { ...c.data, tid: tr.id }, { type: 'msg', from: 'oldie00000000001' });
    assert.equal(tr.state, 'waiting', c.what);
    runMsg(c.data.kind, { ...c.data, tid: tr.id }, { type: 'msg', from: 'keyed00000000001' });
    assert.deepEqual([tr.state, tr.error], [c.state, c.error], c.what);
  }
});

test('sending to a device without a key is refused before any offer', () => {
  const tr = engine.sendFiles(S.peers[1], [{ file: new File(['x'], 'x.txt'), rel: 'x.txt' }]);
  assert.equal(tr, null);
  assert.deepEqual(toMsgs(), []);
});
