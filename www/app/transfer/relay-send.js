// Serving a file through the host's relay. The receiver asks the host, the host asks us
// ("relay-pull" with a plain offset), and we POST sealed segments of CHUNK plain bytes from
// there; while one segment travels the next is being sealed. A newer pull for the same file
// (the receiver reconnected) supersedes this one by its pull number.
import { S, T } from '../state.js';
import { sendTo } from '../net.js';
import { devicePub } from '../devices.js';
import { updateTr, finish, setProgress } from './record.js';
import { sendBlob } from './http.js';
import { sealInWorker } from './stream-workers.js';
import { CHUNK, R, RS, kx, log, maybeTamper } from './env.js';

const FINISH_DELAY_MS = 1500;
// A receiver that asks for nothing and takes no byte for this long has gone (its page was
// closed, its phone lost the network): the send fails instead of showing "Sending" for ever.
export const QUIET_MS = 90000;
const QUIET_CHECK_MS = 5000;

// Any sign of life of the receiver: its accept, a pull, a byte of a segment taken.
export function touch(tr) {
  tr.heardAt = Date.now();
  if (tr.quietTimer) return;
  tr.quietTimer = setInterval(() => {
    if (tr.finished) {
      clearInterval(tr.quietTimer);
      return;
    }
    if (tr.pc || Date.now() - tr.heardAt < (T.quietMs || QUIET_MS)) return;
    clearInterval(tr.quietTimer);
    log('receiver quiet', tr.id);
    tr.cancelled = true;
    sendTo(tr.peer, { kind: 'cancel', tid: tr.id });
    finish(tr, 'failed', 'relay receiver quiet');
  }, QUIET_CHECK_MS);
}

// Plain bytes delivered so far over the relay and over WebRTC, file by file.
export function sentSoFar(tr) {
  let n = 0;
  for (let fi = 0; fi < tr.files.length; fi++) {
    if (tr.rtcDone[fi] || tr.relayDone[fi]) n += tr.files[fi].size;
    else n += Math.max(tr.relayFiles[fi] || 0, (tr.rtcSent && tr.rtcSent[fi]) || 0);
  }
  return n;
}

// Every file reached the receiver one way or the other: done shortly, unless the receiver's
// own "done" (or a rejection) comes first.
export function maybeAllServed(tr) {
  const all = tr.files.every((f, fi) => tr.rtcDone[fi] || tr.relayDone[fi]);
  if (!all || tr.finishTimer) return;
  tr.finishTimer = setTimeout(() => finish(tr, 'done'), FINISH_DELAY_MS);
}

// Seals the segment at plain offset a: in a worker, which keeps it until it is sent, or
// on the page. Resolves to {a, b, send(url, onProgress), drop()}.
function sealSegment(tr, fi, key, a, size) {
  const b = Math.min(size, a + CHUNK);
  const file = tr.fileObjs[fi].file;
  const p = sealInWorker(tr, { file, fi, a, b, size, key, relay: true }).then(async (sealed) => {
    if (sealed) return { a, b, send: (url, onProgress) => sealed.send('POST', url, onProgress), drop: sealed.drop };
    const body = new Blob(maybeTamper(await kx().sealSlice(key, fi, file, a, b, size)));
    return { a, b, send: (url, onProgress) => sendBlob(tr, 'POST', url, body, onProgress), drop: () => {} };
  });
  p.catch(() => {}); // read when its turn comes
  return p;
}

export async function relayPull(tid, fi, off) {
  const tr = S.outgoing[tid];
  fi = Number(fi);
  if (!tr || tr.cancelled || !tr.fileObjs || !(fi >= 0 && fi < tr.files.length)) return;
  if (tr.via !== 'relay' && tr.via !== 'rtc') tr.via = 'relay';
  if (!tr.t0) tr.t0 = Date.now();
  updateTr(tr, { state: 'sending' });
  touch(tr);
  const gen = (tr.relayGen[fi] || 0) + 1;
  tr.relayGen[fi] = gen;
  const size = tr.files[fi].size;
  const stale = () => tr.cancelled || tr.relayGen[fi] !== gen;
  let a = Math.max(0, Math.floor((Number(off) || 0) / R) * R);
  if (size > 0 && a >= size) return;
  log('relay pull', tid, fi, a);
  try {
    const key = await kx().fileKey(devicePub(tr.peer), tid, S.myId, tr.peer);
    let next = sealSegment(tr, fi, key, a, size);
    for (;;) {
      const seg = await next;
      if (stale()) return seg.drop();
      const more = seg.b < size;
      if (more) next = sealSegment(tr, fi, key, seg.b, size);
      const url = '/api/relay/' + tid + '/' + fi + '?off=' + seg.a;
      // Progress moves by whole record as the segment leaves, not once per 8 MiB.
      const res = await seg.send(url, (loaded) => {
        touch(tr);
        if (stale()) return;
        const records = Math.floor(loaded / RS);
        tr.relayFiles[fi] = Math.max(tr.relayFiles[fi] || 0, Math.min(seg.b, seg.a + records * R));
        setProgress(tr, sentSoFar(tr));
      });
      // A segment sealed ahead that will not be sent is let go (a worker keeps it otherwise).
      const dropNext = () =>
        more &&
        next.then(
          (s) => s.drop(),
          () => {},
        );
      if (!(res.status === 200 && res.json && res.json.ok)) {
        log('relay segment failed', tid, fi, seg.a, res.status ? 'relay ' + res.status : 'relay network');
        dropNext();
        return; // the receiver asks again from where it is
      }
      tr.relayFiles[fi] = Math.max(tr.relayFiles[fi] || 0, seg.b);
      setProgress(tr, sentSoFar(tr));
      if (stale()) return dropNext();
      if (!more) break;
      a = seg.b;
    }
    tr.relayDone[fi] = true;
    maybeAllServed(tr);
  } catch (e) {
    log('relay pull failed', tid, fi, e);
  }
}
