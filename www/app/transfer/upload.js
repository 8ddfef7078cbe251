// Uploading an accepted transfer to the host, file by file. The host keeps the byte ranges
// it holds per file, so every pass first asks what is there and sends only the gaps; that
// is what makes a broken connection or a restarted host cost only the missing chunks.
import { api, join } from '../net.js';
import { devicePub } from '../devices.js';
import { S } from '../state.js';
import { finish, progress, setProgress } from './record.js';
import { sendBlob } from './http.js';
import { sealInWorker } from './stream-workers.js';
import { CHUNK, PARALLEL, MAX_TRIES, UPLOAD_PASSES, SC, kx, log, maybeTamper, pageAway, untilBack } from './env.js';
import { sleep } from '../backoff.js';

const REJECTED = 'the receiver rejected the data (decryption check failed)';
const STATUS_TRIES = 8;

// The stretches of [0, size) not covered by the held ranges (sorted, disjoint).
export function gapsOf(ranges, size) {
  const gaps = [];
  let at = 0;
  for (const [a, b] of ranges || []) {
    if (a > at) gaps.push([at, Math.min(a, size)]);
    at = Math.max(at, b);
  }
  if (at < size) gaps.push([at, size]);
  return gaps.filter(([a, b]) => b > a);
}

export const heldBytes = (ranges) => (ranges || []).reduce((n, [a, b]) => n + Math.max(0, b - a), 0);

// Gaps cut into chunks of at most CHUNK bytes; a 0-byte file is the single chunk [0, 0).
export function chunksOf(gaps, size) {
  if (size === 0) return [{ a: 0, b: 0, tries: 0 }];
  const out = [];
  for (const [a, b] of gaps) for (let x = a; x < b; x += CHUNK) out.push({ a: x, b: Math.min(b, x + CHUNK), tries: 0 });
  return out;
}

class Final extends Error {}

const statusPath = (tr, fi) => '/api/up/' + tr.id + '/' + fi;

async function askHost(tr, fi) {
  try {
    const res = await api(statusPath(tr, fi));
    return res.status === 200 && res.json ? res.json : null;
  } catch {
    return null;
  }
}

// What the host holds, asked until it answers: without an answer nothing is known, and
// sending the whole file again from 0 would repeat every chunk it already has.
async function statusOf(tr, fi) {
  for (let i = 0; i < STATUS_TRIES && !tr.cancelled; i++) {
    const st = await askHost(tr, fi);
    if (st) return st;
    log('status request failed', tr.id, fi, 'try', i + 1);
    if (pageAway()) {
      i--;
      await untilBack();
      continue;
    }
    await sleep(Math.min(4000, 500 * (i + 1)));
  }
  throw new Final('network');
}

// Seals one chunk and PUTs it; resolves to {ok} or {error, final, status}.
async function putChunk(tr, fi, key, ch, file, size) {
  let counted = 0;
  const onProgress = (loaded) => {
    const plain = Math.min(ch.b - ch.a, Math.floor(loaded * SC()));
    progress(tr, plain - counted);
    counted = plain;
  };
  const url = statusPath(tr, fi) + '?off=' + ch.a;
  const sealed = await sealInWorker(tr, { file, fi, a: ch.a, b: ch.b, size, key });
  let res = sealed && (await sealed.send('PUT', url, onProgress));
  if (!res) {
    const records = maybeTamper(await kx().sealSlice(key, fi, file, ch.a, ch.b, size));
    res = await sendBlob(tr, 'PUT', url, new Blob(records), onProgress);
  }
  if (res.status === 200 && res.json && (res.json.ok || res.json.done)) {
    progress(tr, ch.b - ch.a - counted);
    return { ok: true, done: !!res.json.done };
  }
  progress(tr, -counted);
  if (res.status === 403) return { error: 'host refused', final: true };
  // Trying again fills nothing until someone frees space on the PC; what it holds stays.
  if (res.status === 507) return { error: 'disk full', final: true };
  if (res.json && res.json.error === 'decrypt') return { error: REJECTED, final: true };
  return { error: res.status ? 'HTTP ' + res.status : 'network', status: res.status };
}

// What the host's status says about a chunk that failed: how many of its bytes it holds
// after all (from a held range that covers the chunk's start) and what is left to send
// (null when nothing). Without such a range the whole chunk is sent again.
export function settleChunk(ch, status) {
  if (status && status.done) return { settled: ch.b - ch.a, rest: null };
  const cover = status && (status.ranges || []).find(([a, b]) => a <= ch.a && ch.a < b);
  if (!cover) return { settled: 0, rest: ch };
  const upTo = Math.min(cover[1], ch.b);
  return { settled: upTo - ch.a, rest: upTo < ch.b ? { a: upTo, b: ch.b, tries: ch.tries } : null };
}

// Goes on from what the host's status says it holds of a chunk: the rest of it goes back
// on the list (nothing when the host has it all).
function resume(tr, ch, status, list) {
  const { settled, rest } = settleChunk(ch, status);
  progress(tr, settled);
  if (rest) list.unshift({ a: rest.a, b: rest.b, tries: rest.tries });
}

// After a failed chunk: wait, join again when the token went stale, and settle what the
// host already holds of it. Without the host's answer the chunk goes back marked to ask
// first: sent whole, it would repeat every record the host took before the connection
// broke. A broken connection alone needs no new join (a new token would make the other
// requests in flight fail as well); a restarted host answers the status request 401, and
// api() joins.
async function settle(tr, fi, ch, failure, list) {
  await sleep(Math.min(5000, 400 * ch.tries));
  if (tr.cancelled) return;
  if (failure.status === 401) {
    try {
      await join(true);
    } catch {
      /* the next try reports the failure */
    }
  }
  const status = await askHost(tr, fi);
  if (status) resume(tr, ch, status, list);
  else list.unshift({ ...ch, ask: true });
}

async function sendChunk(tr, fi, key, ch, file, size) {
  try {
    return await putChunk(tr, fi, key, ch, file, size);
  } catch (e) {
    // A read can fail for a moment (a phone's file provider, a busy disk): retried like
    // any failed chunk, within the same budget.
    return { error: 'cannot read the file: ' + ((e && e.message) || e) };
  }
}

async function worker(tr, fi, key, list, file, size) {
  while (list.length && !tr.cancelled && !tr.finished) {
    const ch = list.shift();
    let res;
    if (ch.ask) {
      const status = await askHost(tr, fi);
      if (status) {
        resume(tr, ch, status, list);
        continue;
      }
      res = { error: 'network', status: 0 }; // a failed try of the chunk
    } else {
      res = await sendChunk(tr, fi, key, ch, file, size);
    }
    if (res.ok) continue;
    if (tr.cancelled) return;
    if (pageAway()) {
      // Not the chunk's fault: it goes again once the page is back, its budget untouched.
      log('chunk failed while the page was away', tr.id, fi, ch.a);
      await untilBack();
      await settle(tr, fi, ch, res, list);
      continue;
    }
    ch.tries++;
    log('chunk failed', tr.id, fi, ch.a, res.error, 'try', ch.tries);
    if (res.final || ch.tries >= MAX_TRIES) {
      list.length = 0; // the other workers stop after their current chunk
      throw new Final(res.error);
    }
    await settle(tr, fi, ch, res, list);
  }
}

async function uploadFile(tr, fi, doneBytes) {
  const meta = tr.files[fi];
  const file = tr.fileObjs[fi].file;
  const size = meta.size;
  const key = await kx().fileKey(devicePub(tr.peer), tr.id, S.myId, tr.peer);
  for (let pass = 0; pass < UPLOAD_PASSES && !tr.cancelled; pass++) {
    const st = await statusOf(tr, fi);
    if (st.done) return;
    const ranges = st.ranges || [];
    setProgress(tr, doneBytes + heldBytes(ranges));
    const list = chunksOf(gapsOf(ranges, size), size);
    const n = Math.min(PARALLEL, Math.max(1, list.length));
    const workers = [];
    for (let i = 0; i < n; i++) workers.push(worker(tr, fi, key, list, file, size));
    const results = await Promise.allSettled(workers);
    const failed = results.find((r) => r.status === 'rejected');
    if (failed) throw failed.reason;
  }
  if (tr.cancelled) return;
  const last = await askHost(tr, fi);
  if (!(last && last.done)) throw new Final('host did not confirm the file');
}

export async function upload(tr) {
  let doneBytes = 0;
  try {
    for (let fi = 0; fi < tr.files.length; fi++) {
      if (tr.cancelled || tr.finished) return;
      await uploadFile(tr, fi, doneBytes);
      doneBytes += tr.files[fi].size;
    }
    if (!tr.cancelled) finish(tr, 'done');
  } catch (e) {
    if (!tr.cancelled) finish(tr, 'failed', e.message || String(e));
  }
}
