// Receiving over WebRTC, and the signalling both sides share. Records are opened as they
// arrive and gathered per file; when the channel breaks, everything already opened stays
// and the rest comes through the relay from the last whole record.
import { S, T } from '../state.js';
import { sendTo } from '../net.js';
import { updateTr, finish, noteRtcFailure, closeRtc, setProgress } from './record.js';
import { rtcConfig, signalCandidates } from './rtc-send.js';
import { Sink } from './sink.js';
import { R, kx, log } from './env.js';
import { completeFile, allComplete, reject } from './receive.js';
import { fetchDecrypt } from './fetch.js';

const RELAY_AFTER_BREAK_MS = 300;
const queuedCands = new Map(); // tid -> candidates that came before the remote description

async function flushCandidates(tr, pc) {
  const list = queuedCands.get(tr.id) || [];
  queuedCands.delete(tr.id);
  for (const c of list) {
    try {
      await pc.addIceCandidate(c);
    } catch (e) {
      log('candidate failed', e);
    }
  }
}

function onBreak(tr) {
  if (tr.finished || tr.rtcDead || tr.recovering) return;
  tr.rtcDead = true;
  log('WebRTC broke', tr.id);
  noteRtcFailure(tr.peer);
  setTimeout(() => {
    if (!tr.finished && !tr.recovering) fetchDecrypt(tr, 'relay');
  }, RELAY_AFTER_BREAK_MS);
}

// Back-pressure: this side tells the sender how many of the channel's bytes it has opened
// (once at the start, then every MiB), and the sender keeps at most a window beyond that on
// their way. So a slow phone holds a bounded backlog, never a whole file's worth of records
// waiting to be opened.
const ACK_EVERY = 1 << 20;

function acknowledger(tr, dc) {
  let opened = 0;
  let told = 0;
  const tell = () => {
    told = opened;
    try {
      dc.send(JSON.stringify({ ack: opened }));
    } catch {
      /* closing */
    }
  };
  tell(); // announces that this side acknowledges
  return {
    received: 0,
    opened(bytes) {
      opened += bytes;
      if (opened - told >= ACK_EVERY) tell();
    },
    backlog() {
      return this.received - opened;
    },
  };
}

function receiveOn(tr, pc, dc) {
  dc.binaryType = 'arraybuffer';
  let cur = null; // {fi, dec, sink}
  let acks = null;
  const live = () => !tr.finished && !tr.rtcDead;
  const opened = () => {
    if (!live()) return;
    acks = acks || acknowledger(tr, dc);
    updateTr(tr, { state: 'receiving', via: 'rtc' });
  };
  dc.onopen = opened;
  if (dc.readyState === 'open') opened(); // announced already open
  dc.onclose = () => onBreak(tr);
  pc.onconnectionstatechange = () => {
    if (['failed', 'closed', 'disconnected'].includes(pc.connectionState)) onBreak(tr);
  };
  dc.onmessage = (ev) => {
    if (!live()) return;
    if (typeof ev.data !== 'string') {
      if (!cur) return reject(tr, 'data before a file started');
      const bytes = ev.data.byteLength;
      acks = acks || acknowledger(tr, dc);
      acks.received += bytes;
      T.rtcBacklogMax = Math.max(T.rtcBacklogMax || 0, acks.backlog());
      cur.dec.push(new Uint8Array(ev.data)).then(
        () => acks.opened(bytes),
        (e) => reject(tr, e.message),
      );
      return;
    }
    let m;
    try {
      m = JSON.parse(ev.data);
    } catch {
      return;
    }
    if (m && Number.isInteger(m.f) && m.f >= 0 && m.f < tr.files.length) {
      const fi = m.f;
      const size = tr.files[fi].size;
      const existing = tr.sinks[fi];
      if (existing && existing.complete) {
        cur = null;
        return;
      }
      const sink = existing || (tr.sinks[fi] = new Sink(size));
      const first = Math.floor((Number(m.off) || 0) / R);
      const dec = kx().Decoder(tr.key, fi, size, first, (offset, plain) => {
        if (tr.rtcDead) return; // the relay fetch owns the sink now
        // Records this sink already holds (a restarted file) are skipped.
        const end = offset + plain.length;
        if (end <= sink.got && !(size === 0 && !sink.empty)) return;
        sink.push(offset < sink.got ? plain.subarray(sink.got - offset) : plain);
        setProgress(
          tr,
          Object.values(tr.sinks).reduce((n, s) => n + (s.got || 0), 0),
        );
      });
      cur = { fi, dec, sink };
    } else if (m && Number.isInteger(m.end) && cur && cur.fi === m.end) {
      const { fi, dec, sink } = cur;
      cur = null;
      dec.chain.then(
        async () => {
          if (!live()) return;
          if (!dec.done || !sink.full()) return reject(tr, 'decrypt failed (file incomplete)');
          await completeFile(tr, fi);
          if (allComplete(tr) && live()) {
            try {
              dc.send(JSON.stringify({ done: true }));
            } catch {
              /* closing */
            }
            finish(tr, 'done');
          }
        },
        (e) => reject(tr, e.message),
      );
    }
  };
}

// Signalling between the two pages: the sender's offer makes our connection, answers come
// back to the sender, candidates wait until the remote description is set.
export async function onSignal(from, data) {
  const tr = S.transfers[data && data.tid];
  if (!tr || tr.finished || tr.peer !== from) return;
  try {
    if (data.sdp && data.sdp.type === 'offer' && tr.dir === 'in') {
      if (tr.rtcDead || tr.recovering) return;
      closeRtc(tr);
      const pc = new RTCPeerConnection(rtcConfig());
      tr.pc = pc;
      signalCandidates(tr, pc);
      pc.ondatachannel = (ev) => {
        if (tr.pc === pc) receiveOn(tr, pc, ev.channel);
      };
      await pc.setRemoteDescription(data.sdp);
      await flushCandidates(tr, pc);
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      sendTo(tr.peer, { kind: 'signal', tid: tr.id, sdp: pc.localDescription.toJSON() });
    } else if (data.sdp && data.sdp.type === 'answer' && tr.pc) {
      await tr.pc.setRemoteDescription(data.sdp);
      await flushCandidates(tr, tr.pc);
    } else if (data.cand) {
      if (tr.pc && tr.pc.remoteDescription) await tr.pc.addIceCandidate(data.cand);
      else {
        if (!queuedCands.has(tr.id)) queuedCands.set(tr.id, []);
        queuedCands.get(tr.id).push(data.cand);
      }
    }
  } catch (e) {
    log('signalling failed', tr.id, e);
  }
}
