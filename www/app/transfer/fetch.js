// Fetching sealed files over HTTP: "dl" for files the host itself offers, "relay" for files
// another browser serves through the host. Each request asks for the bytes from the first
// record we do not hold yet ("Range"), and the host says where its data begins ("X-KX-Off"),
// so an interrupted file continues at its last whole record, whichever path brought the
// earlier ones.
import { S } from '../state.js';
import { sendTo, join } from '../net.js';
import { updateTr, finish, closeRtc, setProgress, abortRequests } from './record.js';
import { Sink, SINK_FLUSH } from './sink.js';
import { fetchInWorker } from './stream-workers.js';
import { completeFile, reject } from './receive.js';
import { R, FETCH_TRIES, kx, log, pageAway, untilBack } from './env.js';
import { sleep } from '../backoff.js';
import { offerRetry } from './resume.js';

const RETRY_MS = 800;

class Rejected extends Error {}

// The same request opened in a worker; false when no worker can take it.
async function fetchInWorkerOnce(tr, kind, fi, sink) {
  const size = tr.files[fi].size;
  const url = '/api/' + kind + '/' + tr.id + '/' + fi;
  const res = await fetchInWorker(tr, { url, fi, size, key: tr.key, sink, flush: SINK_FLUSH }, (opened) =>
    setProgress(tr, tr.doneBytes + sink.got + opened),
  );
  if (!res) return false;
  if (tr.cancelled) return true;
  if (res.opening && /decrypt|extra data/.test(res.error)) throw new Rejected(res.error);
  if (/^HTTP /.test(res.error)) throw Object.assign(new Error(kind + ' ' + res.error), { status: res.status });
  if (res.error) throw new Error(res.error);
  return true;
}

async function fetchOnce(tr, kind, fi, sink, abort) {
  if (await fetchInWorkerOnce(tr, kind, fi, sink)) return;
  const size = tr.files[fi].size;
  const res = await fetch('/api/' + kind + '/' + tr.id + '/' + fi, {
    headers: { 'X-KX-Token': S.token || '', Range: 'bytes=' + sink.got + '-' },
    cache: 'no-store',
    signal: abort.signal,
  });
  if (res.status !== 200 && res.status !== 206) {
    res.body && res.body.cancel().catch(() => {});
    throw Object.assign(new Error(kind + ' HTTP ' + res.status), { status: res.status });
  }
  const off = Number(res.headers.get('X-KX-Off') || 0);
  if (off !== sink.got) {
    res.body && res.body.cancel().catch(() => {});
    throw new Error('offset mismatch');
  }
  const dec = kx().Decoder(tr.key, fi, size, Math.floor(sink.got / R), (offset, plain) => {
    sink.push(plain);
    setProgress(tr, tr.doneBytes + sink.got);
  });
  const reader = res.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    try {
      await dec.push(value);
    } catch (e) {
      reader.cancel().catch(() => {});
      throw /decrypt|extra data/.test(e.message) ? new Rejected(e.message) : e;
    }
    if (tr.cancelled) {
      reader.cancel().catch(() => {});
      return;
    }
  }
}

async function fetchFile(tr, kind, fi) {
  const sink = tr.sinks[fi] || (tr.sinks[fi] = new Sink(tr.files[fi].size));
  let requests = 0;
  while (!sink.full()) {
    if (tr.cancelled || tr.finished) return false;
    requests++;
    const abort = new AbortController();
    tr.xhrs.push(abort);
    let error = null;
    try {
      await fetchOnce(tr, kind, fi, sink, abort);
      if (!sink.full() && !tr.cancelled) error = new Error(kind + ' ended early');
    } catch (e) {
      error = e;
    } finally {
      tr.xhrs.splice(tr.xhrs.indexOf(abort) >>> 0, 1);
    }
    if (tr.cancelled || tr.finished) return false;
    if (error instanceof Rejected) {
      reject(tr, error.message);
      return false;
    }
    if (!error) continue;
    log('fetch failed', tr.id, kind, fi, error.message, 'request', requests);
    if (pageAway()) {
      requests--; // not the transfer's fault: wait for the page instead
      await untilBack();
      continue;
    }
    if (requests >= FETCH_TRIES) throw error;
    await sleep(RETRY_MS);
    if (error.status === 401) {
      try {
        await join(true);
      } catch {
        /* the next request reports it */
      }
    }
  }
  await completeFile(tr, fi);
  return true;
}

// The peers list changed: a relay request whose sender has left would wait for the host's
// long segment limit; it ends now, and the retries meet "sender offline" at once (the
// sender has the retry budget's time to come back).
export function peersChanged() {
  const here = new Set((S.peers || []).map((p) => p.id));
  for (const tr of Object.values(S.incoming)) {
    if (!tr.finished && tr.recovering && tr.via === 'relay' && !here.has(tr.peer)) abortRequests(tr);
  }
}

// Receives every file that is not complete yet through the host; one fetch per transfer.
export async function fetchDecrypt(tr, kind) {
  if (tr.recovering || tr.finished) return;
  tr.recovering = true;
  tr.rtcDead = true;
  closeRtc(tr);
  if (!tr.t0) tr.t0 = Date.now();
  updateTr(tr, { via: kind === 'dl' ? 'host' : 'relay', state: 'receiving' });
  try {
    tr.doneBytes = 0;
    for (let fi = 0; fi < tr.files.length; fi++) {
      const s = tr.sinks[fi];
      if (!(s && s.complete)) {
        if (!(await fetchFile(tr, kind, fi))) return;
      }
      tr.doneBytes += tr.files[fi].size;
    }
    if (kind === 'relay') sendTo(tr.peer, { kind: 'done', tid: tr.id });
    finish(tr, 'done');
  } catch (e) {
    if (tr.finished) return;
    tr.recovering = false;
    // "Try again" carries on from the records held; a refused request (the offer ended)
    // has nothing to carry on.
    if (e.status === 403) finish(tr, 'failed', e.message);
    else offerRetry(tr, e, () => fetchDecrypt(tr, kind));
  }
}
