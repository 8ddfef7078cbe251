// Sending over a direct WebRTC data channel. Host candidates only (no STUN or TURN): the
// two browsers share the network with the host, and nothing should leave it. When the
// channel does not open in time, or breaks, the transfer is not lost: it turns into a relay
// send that the receiver drives with its pulls, from the records it already has.
import { S, T } from '../state.js';
import { sendTo } from '../net.js';
import { devicePub } from '../devices.js';
import { updateTr, finish, setProgress, closeRtc } from './record.js';
import { sentSoFar } from './relay-send.js';
import { RTC_MSG, RTC_HIGH, RTC_LOW, RTC_SLICE, RTC_OPEN_MS, R, kx, log, maybeTamper } from './env.js';

export const rtcConfig = () => ({ iceServers: [] });

// Sends ICE candidates of `pc` as they come; the remote side adds them.
export function signalCandidates(tr, pc) {
  pc.onicecandidate = (ev) => {
    if (ev.candidate) sendTo(tr.peer, { kind: 'signal', tid: tr.id, cand: ev.candidate.toJSON() });
  };
}

function messageSize(pc) {
  const reported =
    pc.sctp && Number.isFinite(pc.sctp.maxMessageSize) && pc.sctp.maxMessageSize > 0 ? pc.sctp.maxMessageSize : RTC_MSG;
  return Math.max(16384, Math.min(262144, reported));
}

function channelClosed() {
  return new Error('channel closed');
}

// Resolves when the channel's buffer has drained to the low mark.
function drained(dc) {
  return new Promise((resolve, reject) => {
    const done = () => {
      dc.removeEventListener('bufferedamountlow', done);
      dc.removeEventListener('close', done);
      dc.readyState === 'open' ? resolve() : reject(channelClosed());
    };
    dc.addEventListener('bufferedamountlow', done);
    dc.addEventListener('close', done);
  });
}

// How far the sender runs ahead of what the receiver has opened, as the receiver
// acknowledges it. The window applies once the receiver has acknowledged anything (an
// older page never does, and is sent to as before); a wait ends when it acknowledges more
// or the channel closes.
export const RTC_WINDOW = 16 << 20;

function credit(tr, dc) {
  const base = tr.rtcBytes || 0; // bytes sent on earlier channels
  let acked = -1;
  let wake = null;
  const release = () => {
    const w = wake;
    wake = null;
    if (w) w();
  };
  dc.addEventListener('close', release);
  return {
    acked(n) {
      acked = Math.max(acked, n);
      release();
    },
    async room() {
      while (acked >= 0 && (tr.rtcBytes || 0) - base - acked > RTC_WINDOW && dc.readyState === 'open') {
        await new Promise((resolve) => (wake = resolve));
      }
    },
  };
}

async function sendFile(tr, pc, dc, fi, key, maxMsg) {
  const size = tr.files[fi].size;
  const file = tr.fileObjs[fi].file;
  tr.rtcSent = tr.rtcSent || {};
  dc.send(JSON.stringify({ f: fi, off: 0, size }));
  const seal = (a) => {
    const b = Math.min(size, a + RTC_SLICE);
    const p = kx()
      .sealSlice(key, fi, file, a, b, size)
      .then((records) => ({ b, records: maybeTamper(records) }));
    p.catch(() => {});
    return p;
  };
  let next = seal(0);
  for (let a = 0; ;) {
    const slice = await next;
    if (slice.b < size) next = seal(slice.b);
    for (const rec of slice.records) {
      for (let at = 0; at < rec.length; at += maxMsg) {
        if (tr.cancelled || tr.finished) throw new Error('cancelled');
        if (dc.readyState !== 'open') throw channelClosed();
        if (dc.bufferedAmount > RTC_HIGH) await drained(dc);
        await tr.rtcCredit.room();
        dc.send(rec.subarray(at, Math.min(rec.length, at + maxMsg)));
        tr.rtcBytes = (tr.rtcBytes || 0) + Math.min(maxMsg, rec.length - at);
        if (T.breakRtcAt > 0 && tr.rtcBytes >= T.breakRtcAt && !tr.rtcBroken) {
          tr.rtcBroken = true;
          log('breaking the WebRTC connection at', tr.rtcBytes);
          closeRtc(tr);
        }
      }
      // One more record on its way, less what still waits in the channel's buffer.
      const buffered = Math.floor(dc.bufferedAmount * (R / (R + 16)));
      tr.rtcSent[fi] = Math.max(0, Math.min(size, (a += R) - buffered));
      setProgress(tr, sentSoFar(tr));
    }
    if (slice.b >= size) break;
  }
  if (dc.readyState !== 'open') throw channelClosed();
  dc.send(JSON.stringify({ end: fi }));
  tr.rtcDone[fi] = true;
}

async function sendAll(tr, pc, dc) {
  const key = await kx().fileKey(devicePub(tr.peer), tr.id, S.myId, tr.peer);
  const maxMsg = messageSize(pc);
  for (let fi = 0; fi < tr.files.length; fi++) {
    if (tr.rtcDone[fi] || tr.relayDone[fi]) continue;
    await sendFile(tr, pc, dc, fi, key, maxMsg);
  }
  setProgress(tr, sentSoFar(tr));
}

// The receiver took the WebRTC path: offer a channel and send every file over it.
export async function startRtcSender(tr) {
  updateTr(tr, { state: 'connecting', via: 'rtc' });
  let pc;
  try {
    pc = new RTCPeerConnection(rtcConfig());
  } catch (e) {
    log('no peer connection', e);
    fallBack(tr);
    return;
  }
  tr.pc = pc;
  signalCandidates(tr, pc);
  const dc = pc.createDataChannel('kx', { ordered: true });
  dc.binaryType = 'arraybuffer';
  let opened = false;
  const timer = setTimeout(() => {
    if (!opened && !tr.cancelled && !tr.finished) {
      log('WebRTC did not open', tr.id);
      closeRtc(tr);
      fallBack(tr);
    }
  }, RTC_OPEN_MS);
  tr.rtcCredit = credit(tr, dc);
  dc.onmessage = (ev) => {
    if (typeof ev.data !== 'string') return;
    let m;
    try {
      m = JSON.parse(ev.data);
    } catch {
      return;
    }
    if (m && m.done === true) finish(tr, 'done');
    else if (m && Number.isSafeInteger(m.ack) && m.ack >= 0) tr.rtcCredit.acked(m.ack);
  };
  dc.onopen = async () => {
    if (tr.pc !== pc) return;
    opened = true;
    clearTimeout(timer);
    dc.bufferedAmountLowThreshold = RTC_LOW;
    updateTr(tr, { state: 'sending' });
    try {
      await sendAll(tr, pc, dc);
    } catch (e) {
      if (tr.cancelled || tr.finished) return;
      // The receiver notices the break and continues through the relay.
      log('WebRTC send failed', tr.id, e);
      updateTr(tr, { via: 'relay' });
    }
  };
  try {
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    sendTo(tr.peer, { kind: 'signal', tid: tr.id, sdp: pc.localDescription.toJSON() });
  } catch (e) {
    log('WebRTC offer failed', e);
  }
}

// The channel never opened: the receiver fetches everything through the relay.
function fallBack(tr) {
  updateTr(tr, { via: 'relay', state: 'sending' });
  sendTo(tr.peer, { kind: 'fallback', tid: tr.id, from: 0, off: 0 });
}
