// The host window's cards for transfers the host runs itself: files arriving at this PC
// ("recv", "recv-done"), files this PC offers to a browser ("sent-offer", "sent-progress",
// "sent-file") and pushes to other apps ("push").
import { S, IS_HOST_UI } from '../state.js';
import { toast } from '../ui.js';
import { onWs } from '../events.js';
import { api } from '../net.js';
import { peerName } from '../devices.js';
import * as engine from '../transfer/index.js';

function record(tid) {
  return (S.transfers && S.transfers[tid]) || null;
}

function waitingOffer(tid) {
  return (S.offerQueue || []).some((o) => (o.id || o.tid) === tid);
}

function started(tr) {
  if (typeof engine.hostSendStarted === 'function') engine.hostSendStarted(tr);
  else if (tr.state === 'waiting' || tr.state === 'connecting')
    engine.updateTr(tr, { state: 'sending', t0: tr.t0 || Date.now() });
}

function onRecv(m) {
  if (!m.tid || waitingOffer(m.tid)) return;
  const total = Number(m.total) || 0;
  const got = Math.min(total, Number(m.got) || 0);
  let tr = record(m.tid);
  if (!tr) {
    tr = engine.addTransfer({
      id: m.tid,
      dir: 'in',
      peer: m.from || '',
      peerName: peerName(m.from),
      state: 'receiving',
      via: 'host',
      total,
      sent: got,
      t0: Date.now(),
      files: [],
    });
    if (!tr) return;
  }
  if (tr.finished) return;
  engine.updateTr(tr, {
    total: total || tr.total,
    sent: Math.max(tr.sent || 0, got),
    state: 'receiving',
    t0: tr.t0 || Date.now(),
  });
}

function onRecvDone(m) {
  if (!m.tid) return;
  let tr = record(m.tid);
  const files = Array.isArray(m.files) ? m.files : [];
  const total = files.reduce((n, f) => n + (Number(f.size) || 0), 0);
  if (!tr) {
    tr = engine.addTransfer({
      id: m.tid,
      dir: 'in',
      peer: m.from || '',
      peerName: m.fromName || peerName(m.from),
      state: 'receiving',
      via: 'host',
      total,
      sent: 0,
      t0: Date.now(),
      files,
    });
    if (!tr) return;
  }
  if (tr.finished) return;
  // The saved names replace the offered ones so history can open them.
  tr.files = files.length ? files : tr.files;
  if (total) tr.total = total;
  engine.finish(tr, 'done');
}

function onSentOffer(m) {
  if (!m.tid || record(m.tid)) return;
  const files = Array.isArray(m.files) ? m.files : [];
  engine.addTransfer({
    id: m.tid,
    dir: 'out',
    peer: m.to || '',
    peerName: peerName(m.to),
    state: 'waiting',
    via: 'host',
    files,
    paths: Array.isArray(m.paths) ? m.paths : [],
    hostSent: true,
    filesDone: 0,
  });
}

function onSentProgress(m) {
  const tr = record(m.tid);
  if (!tr || tr.finished) return;
  started(tr);
  const total = Number(m.total) || tr.total;
  engine.updateTr(tr, { total, sent: Math.min(total, Math.max(tr.sent || 0, Number(m.sent) || 0)) });
}

function onSentFile(m) {
  const tr = record(m.tid);
  if (!tr || tr.finished) return;
  started(tr);
  tr.filesDone = (tr.filesDone || 0) + 1;
  if (m.done) engine.finish(tr, 'done');
  else engine.updateTr(tr);
}

async function askPin(m, tr) {
  const pin = window.prompt((m.toName || peerName(m.to)) + ' needs its 4-digit PIN');
  if (!pin) {
    engine.finish(tr, 'failed', 'PIN needed');
    return;
  }
  const r = await api('/api/push-pin', { method: 'POST', json: { to: m.to, tid: m.tid, pin: pin.trim() } });
  if (r.status !== 200) engine.finish(tr, 'failed', (r.json && r.json.error) || 'PIN needed');
}

function onPush(m) {
  if (m.state === 'text-sent') {
    toast('Sent ✓');
    return;
  }
  if (!m.tid) return;
  let tr = record(m.tid);
  if (!tr) {
    const files = Array.isArray(m.meta) ? m.meta : Array.isArray(m.files) ? m.files : [];
    tr = engine.addTransfer({
      id: m.tid,
      dir: 'out',
      peer: m.to || '',
      peerName: m.toName || peerName(m.to),
      state: 'waiting',
      via: 'app',
      files,
      paths: Array.isArray(m.paths) ? m.paths : [],
      total: Number(m.total) || 0,
      route: m.route || '',
    });
    if (!tr) return;
  }
  if (tr.finished) return;
  if (m.route) tr.route = m.route;
  const sent = Math.min(Number(m.total) || tr.total, Number(m.sent) || 0);
  switch (m.state) {
    case 'pin':
      askPin(m, tr);
      break;
    case 'waiting':
      engine.updateTr(tr, { state: 'waiting' });
      break;
    // The app stopped answering: the host goes on once it is back.
    case 'away':
      engine.updateTr(tr, { state: 'away', sent: Math.max(tr.sent || 0, sent) });
      break;
    case 'sending':
      engine.updateTr(tr, {
        state: 'sending',
        sent: Math.max(tr.sent || 0, sent),
        t0: tr.t0 || Date.now() - (Number(m.ms) || 0),
      });
      break;
    case 'done':
      engine.finish(tr, 'done');
      break;
    case 'declined':
      engine.finish(tr, 'declined');
      break;
    case 'failed':
      engine.finish(tr, 'failed', m.error || 'failed');
      break;
    default:
      break;
  }
}

export function initHostProgress() {
  if (!IS_HOST_UI) return;
  onWs('recv', onRecv);
  onWs('recv-done', onRecvDone);
  onWs('sent-offer', onSentOffer);
  onWs('sent-progress', onSentProgress);
  onWs('sent-file', onSentFile);
  onWs('push', onPush);
}
