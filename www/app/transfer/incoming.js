// The receiving side's start: which offers wait for the person, which are taken at once,
// accepting (and choosing the path for a browser-to-browser transfer) and declining. Plus
// the answers that end a transfer from the other side: cancel, decline, done.
import { S, T, IS_HOST_UI } from '../state.js';
import { store } from '../store.js';
import { sendTo } from '../net.js';
import { toast } from '../ui.js';
import { emit } from '../events.js';
import { canEncryptTo, devicePub, findDevice, isHostId, isTrusted } from '../devices.js';
import { addTransfer, updateTr, finish, closeRtc, abortRequests } from './record.js';
import { fetchDecrypt } from './fetch.js';
import { sendAnswer } from './answers.js';
import { kx, hasRtc, routes, log } from './env.js';
import { cleanName, cleanRel, shownText } from '../names.js';

const RECEIVER_OPEN_MS = 15000;
const SENDER_REJECTED = 'the receiver rejected the data (encryption check failed)';

function senderDevice(msg) {
  return findDevice(msg.from) || { id: msg.from, name: msg.fromName, kind: msg.fromKind, isHost: isHostId(msg.from) };
}

// Names and paths are the sender's: cleaned here once, so every card, download and ZIP
// shows and saves what the host would save (no "../", no hidden reordering of the name).
function offerRecord(data, msg) {
  const files = Array.isArray(data.files)
    ? data.files.map((f) => ({
        name: cleanName(String((f && f.name) || 'file')),
        size: Math.max(0, Math.floor(Number(f && f.size) || 0)),
        rel: cleanRel(String((f && (f.rel || f.name)) || ''), 'file'),
        ...(f && Array.isArray(f.bundle) ? { bundle: f.bundle } : {}),
      }))
    : [];
  return {
    id: String(data.tid),
    dir: 'in',
    peer: msg.from,
    peerName: shownText(msg.fromName || ''),
    peerKind: msg.fromKind || '',
    files,
    mode: data.mode || 'p2p',
    rtc: !!data.rtc,
    state: 'waiting',
  };
}

function dropQueued(tid) {
  const before = S.offerQueue.length;
  S.offerQueue = S.offerQueue.filter((o) => o.id !== tid);
  if (S.offerQueue.length !== before) emit('offers', S.offerQueue);
}

export function onOffer(data, msg) {
  if (!data || !data.tid) return;
  const offer = offerRecord(data, msg);
  if (S.transfers[offer.id]) return; // already known (a repeated message)
  const name = offer.peerName || 'a device';
  if (IS_HOST_UI && data.auto) {
    addTransfer({ ...offer, state: 'receiving', via: offer.mode === 'app' ? 'app' : 'host', t0: Date.now() });
    toast('Receiving from ' + name);
    return;
  }
  if (!IS_HOST_UI && !canEncryptTo(senderDevice(msg))) {
    sendTo(msg.from, { kind: 'decline', tid: offer.id, reason: 'no-e2e' });
    toast('Declined files from ' + name + ': no encryption (old version?)', 4000);
    return;
  }
  S.offerQueue = S.offerQueue.filter((o) => o.id !== offer.id).concat([offer]);
  if (!IS_HOST_UI && (isTrusted(msg.from) || (isHostId(msg.from) && S.inRoom))) {
    acceptOffer(offer, false);
    return;
  }
  emit('offers', S.offerQueue);
}

function routeFor(tr) {
  const rtcAvailable = tr.rtc && hasRtc() && !T.forceRelay && !T.noRtc;
  const maxFile = tr.files.reduce((m, f) => Math.max(m, f.size), 0);
  const stats = (store.get('routes', {}) || {})[tr.peer] || {};
  let pick;
  try {
    pick = routes().pickBrowserRoute({ rtcAvailable, maxFile, stats });
  } catch (e) {
    pick = null;
  }
  const kind = typeof pick === 'string' ? pick : pick && (pick.kind || pick.route || pick.via);
  return rtcAvailable && kind === 'rtc' ? 'rtc' : 'relay';
}

// An accept that never reached the sender: nothing will come, so the card says why.
const acceptLost = (tr) => () => {
  abortRequests(tr);
  closeRtc(tr);
  finish(tr, 'failed', 'not connected to the host');
};

export async function acceptOffer(offer, fromPanel) {
  if (!offer || S.transfers[offer.id]) return S.transfers[offer && offer.id] || null;
  dropQueued(offer.id);
  if (IS_HOST_UI && offer.mode !== 'p2p') {
    // The host receives and opens the data itself: the window's card starts as receiving.
    const via = offer.mode === 'app' ? 'app' : 'host';
    const tr = addTransfer({ ...offer, fromPanel: !!fromPanel, via, state: 'receiving', t0: Date.now() });
    sendAnswer(tr.peer, { kind: 'accept', tid: tr.id }, acceptLost(tr));
    return tr;
  }
  const tr = addTransfer({ ...offer, fromPanel: !!fromPanel });
  try {
    tr.key = await kx().fileKey(devicePub(tr.peer), tr.id, tr.peer, S.myId);
  } catch (e) {
    log('no file key', tr.id, e);
    sendTo(tr.peer, { kind: 'decline', tid: tr.id, reason: 'no-e2e' });
    finish(tr, 'failed', 'no encryption key');
    return tr;
  }
  if (tr.mode === 'http') {
    sendAnswer(tr.peer, { kind: 'accept', tid: tr.id }, acceptLost(tr));
    fetchDecrypt(tr, 'dl');
    return tr;
  }
  const via = routeFor(tr);
  sendAnswer(tr.peer, { kind: 'accept', tid: tr.id, via }, acceptLost(tr));
  tr.t0 = Date.now();
  if (via === 'rtc') {
    updateTr(tr, { state: 'connecting', via: 'rtc' });
    // The sender falls back by itself when its channel does not open; this covers a sender
    // that never answers at all (its page went away): the relay then says so.
    setTimeout(() => {
      if (!tr.finished && !tr.recovering && tr.state === 'connecting') fetchDecrypt(tr, 'relay');
    }, RECEIVER_OPEN_MS);
  } else {
    fetchDecrypt(tr, 'relay');
  }
  return tr;
}

export function declineOffer(offer) {
  if (!offer) return;
  sendAnswer(offer.peer, { kind: 'decline', tid: offer.id });
  dropQueued(offer.id);
  const tr = S.transfers[offer.id] || addTransfer({ ...offer });
  finish(tr, 'declined');
}

export function cancelTransfer(tr) {
  if (!tr || tr.finished) return;
  tr.cancelled = true;
  sendAnswer(tr.peer, { kind: 'cancel', tid: tr.id });
  abortRequests(tr);
  closeRtc(tr);
  finish(tr, 'cancelled');
}

// The other side (or the host) gave up on a transfer or an offer still waiting here.
export function onCancel(data, msg) {
  dropQueued(data.tid);
  const tr = S.transfers[data.tid];
  if (!tr || tr.finished) return;
  if (msg.from !== tr.peer && !isHostId(msg.from)) return;
  tr.cancelled = true;
  abortRequests(tr);
  closeRtc(tr);
  if (data.reason === 'decrypt' && tr.dir === 'out') finish(tr, 'failed', SENDER_REJECTED);
  else finish(tr, 'cancelled');
}

export function onDecline(data, msg) {
  const tr = S.outgoing[data.tid];
  if (!tr || tr.finished) return;
  if (msg.from !== tr.peer && !isHostId(msg.from)) return;
  tr.cancelled = true;
  abortRequests(tr);
  closeRtc(tr);
  finish(tr, 'declined', data.reason === 'offline' ? 'device offline' : '');
}

export function onFallback(data, msg) {
  const tr = S.incoming[data.tid];
  if (!tr || tr.finished || tr.recovering || msg.from !== tr.peer) return;
  fetchDecrypt(tr, 'relay');
}

export function onDone(data, msg) {
  const tr = S.outgoing[data.tid];
  if (!tr || tr.finished || msg.from !== tr.peer) return;
  finish(tr, 'done');
}
