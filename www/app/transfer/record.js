// Transfer records: making them, changing them and ending them. Every change is announced
// on the page's bus ("tr-add", "tr-update", "tr-finish") so the screens redraw; a finished
// record never changes state again.
import { S } from '../state.js';
import { store } from '../store.js';
import { emit } from '../events.js';
import { toast, vibrate } from '../ui.js';
import { routes, log } from './env.js';
import { humanError } from './errors.js';

const PROGRESS_EVERY_MS = 150;
const STATS_MIN_BYTES = 4 << 20;

export function addTransfer(tr) {
  const rec = Object.assign(
    {
      files: [],
      state: 'waiting',
      via: '',
      sent: 0,
      total: 0,
      t0: 0,
      tEnd: 0,
      cancelled: false,
      finished: false,
      error: '',
      xhrs: [],
      saved: [],
      sinks: {},
      relayFiles: {},
      relayGen: {},
      rtcDone: {},
      relayDone: {},
      unpacking: 0,
    },
    tr,
  );
  if (!rec.total) rec.total = rec.files.reduce((n, f) => n + (Number(f.size) || 0), 0);
  S.transfers[rec.id] = rec;
  if (rec.dir === 'out') S.outgoing[rec.id] = rec;
  else S.incoming[rec.id] = rec;
  log('add', rec.id, rec.dir, rec.state);
  emit('tr-add', rec);
  return rec;
}

// Changes fields of a transfer that has not ended yet and redraws it.
export function updateTr(tr, fields) {
  if (!tr || tr.finished) return;
  if (fields) Object.assign(tr, fields);
  tr._drawnAt = Date.now();
  emit('tr-update', tr);
}

// Progress moves many times a second; the card is redrawn at most every 150 ms.
export function progress(tr, delta) {
  if (!tr || tr.finished) return;
  tr.sent = Math.max(0, Math.min(tr.total, tr.sent + delta));
  if (Date.now() - (tr._drawnAt || 0) >= PROGRESS_EVERY_MS) updateTr(tr);
}

export function setProgress(tr, sent) {
  progress(tr, sent - tr.sent);
}

export function closeRtc(tr) {
  const pc = tr.pc;
  tr.pc = null;
  if (pc)
    try {
      pc.close();
    } catch {
      /* already closed */
    }
}

export function abortRequests(tr) {
  for (const x of tr.xhrs.splice(0))
    try {
      x.abort();
    } catch {
      /* done already */
    }
}

function recordRouteSpeed(tr) {
  if (tr.state !== 'done' || (tr.via !== 'rtc' && tr.via !== 'relay')) return;
  if (!(tr.total > STATS_MIN_BYTES) || !tr.t0) return;
  const seconds = (tr.tEnd - tr.t0) / 1000;
  if (!(seconds > 0)) return;
  const all = store.get('routes', {}) || {};
  const stats = all[tr.peer] || {};
  routes().record(stats, tr.via, tr.total / 1048576 / seconds);
  routes().ok(stats, tr.via);
  all[tr.peer] = stats;
  store.set('routes', all);
}

// A failed WebRTC attempt with this device, so the route chooser can avoid it for a while.
export function noteRtcFailure(peer) {
  const all = store.get('routes', {}) || {};
  const stats = all[peer] || {};
  routes().fail(stats, 'rtc');
  all[peer] = stats;
  store.set('routes', all);
}

// Ends a transfer: "done", "failed", "declined" or "cancelled", with an optional error text.
export function finish(tr, state, error) {
  if (!tr || tr.finished) return;
  tr.finished = true;
  tr.state = state;
  tr.tEnd = Date.now();
  if (state === 'done') tr.sent = tr.total;
  if (error) {
    tr.error = humanError(error);
    if (tr.error !== String(error)) {
      tr.detail = String(error);
      console.warn('transfer', tr.id, state + ':', tr.detail);
    }
  }
  if (!S.transfers[tr.id]) S.transfers[tr.id] = tr; // an offer declined from the queue
  // A receiver's last message ({"done": true}) must still leave over the channel: its
  // connection is closed a little later (the sender closes it first as a rule).
  if (tr.dir === 'in' && state === 'done' && tr.pc) setTimeout(() => closeRtc(tr), 3000);
  else closeRtc(tr);
  abortRequests(tr);
  log('finish', tr.id, state, tr.detail || tr.error || '');
  try {
    recordRouteSpeed(tr);
  } catch (e) {
    log('route stats failed', e);
  }
  emit('tr-finish', tr);
  if (typeof document !== 'undefined') {
    document.dispatchEvent(new CustomEvent('kx:finish', { detail: { id: tr.id, dir: tr.dir, state } }));
  }
  if (state === 'done') {
    vibrate();
    toast(tr.dir === 'out' ? 'Sent ✓' : 'Received ✓');
  }
}
