// What a receiver does with a file once every record of it has opened: keep its Blob, cut
// a bundle back into its files, hand each file to the browser. And the one way a receiver
// refuses data that does not open.
import { T } from '../state.js';
import { sendTo } from '../net.js';
import { toast } from '../ui.js';
import { updateTr, finish, closeRtc } from './record.js';
import { saveBlob } from './save.js';
import { kb, log } from './env.js';

const QUIET_OVER = 8; // bundles with more files than this are kept for the Save buttons only

export const REJECTED_HERE = 'rejected: the data did not pass the encryption check (wrong key or tampered)';

export function allComplete(tr) {
  return tr.files.every((f, fi) => tr.sinks[fi] && tr.sinks[fi].complete);
}

export async function completeFile(tr, fi) {
  const sink = tr.sinks[fi];
  if (!sink || sink.complete) return;
  const blob = sink.blob();
  tr.sinks[fi] = { complete: true, got: sink.got, size: sink.size };
  const meta = tr.files[fi];
  if (Array.isArray(meta.bundle) && meta.bundle.length) {
    tr.unpacking++;
    updateTr(tr);
    try {
      const parts = await kb().unpackBlob(blob, meta.bundle);
      const quiet = parts.length > QUIET_OVER;
      for (const p of parts) saveBlob(p.rel, p.blob, tr, quiet);
    } catch (e) {
      log('bundle check failed', tr.id, fi, e);
      toast('A bundle failed its check: ' + e.message, 5000);
    } finally {
      tr.unpacking--;
      updateTr(tr);
    }
    return;
  }
  saveBlob(meta.rel || meta.name, blob, tr);
}

// The data did not open (wrong key, tampered, extra or missing records): end here and tell
// the sender why, so it does not keep sending.
export function reject(tr, why) {
  if (tr.finished) return;
  log('rejecting', tr.id, why);
  T.rejected.push({ tid: tr.id, error: String(why) });
  tr.cancelled = true;
  tr.rtcDead = true;
  closeRtc(tr);
  sendTo(tr.peer, { kind: 'cancel', tid: tr.id, reason: 'decrypt' });
  finish(tr, 'failed', REJECTED_HERE);
}
