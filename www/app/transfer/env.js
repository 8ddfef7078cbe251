// The engine's constants and the page globals it depends on (the crypto, bundle and route
// modules load as plain scripts before the page's own code). Looked up on each use, so a
// module that arrives late, or is missing, is noticed where it matters.
import { S, T } from '../state.js';

export const CHUNK = 8388608; // plain bytes per upload request and per relay segment
export const PARALLEL = 4; // upload requests in flight per file
export const RTC_MSG = 65536; // data-channel message size when the browser reports none
export const RTC_HIGH = 8 << 20; // pause sending above this many buffered bytes...
export const RTC_LOW = 1 << 20; // ...and resume at this mark
export const RTC_SLICE = 4 << 20; // plain bytes sealed at a time for the data channel
export const RTC_OPEN_MS = 9000;
export const R = 65536;
export const RS = 65552;
export const MAX_TRIES = 32;
export const UPLOAD_PASSES = 5;
export const FETCH_TRIES = 22;

export const kx = () => globalThis.KXCrypto || null;
export const kb = () => globalThis.KXBundle || null;

// Plain bytes per sealed byte, to turn sealed upload progress into plain progress.
export const SC = () => (kx() && kx().ok ? R / RS : 1);

export const hasRtc = () => typeof globalThis.RTCPeerConnection === 'function';

// The route chooser; without it every browser-to-browser transfer goes through the relay,
// which always works.
const FALLBACK_ROUTE = {
  pickBrowserRoute: () => ({ kind: 'relay', reason: 'WebRTC not available' }),
  record: () => {},
  ok: () => {},
  fail: () => {},
};
export const routes = () => globalThis.KXRoute || FALLBACK_ROUTE;

// A line for the tests' log (and the console), never shown to people.
export function log(...parts) {
  const line = parts
    .map((p) => (typeof p === 'string' ? p : p instanceof Error ? p.message : JSON.stringify(p)))
    .join(' ');
  T.log.push(line);
  if (T.log.length > 2000) T.log.splice(0, T.log.length - 2000);
}

// A locked phone hides the page and often cuts its network: requests fail then for reasons
// that say nothing about the transfer. Failures while the page is away do not count against
// a retry budget; the transfer waits for the page to come back and carries on.
// navigator.onLine is only a hint: some browsers say "offline" for as long as the network
// has no route beyond the LAN (WebKitGTK without a default route), while the PC answers
// fine. A socket open to the host proves the page is online whatever the hint says.
export const pageAway = () =>
  (typeof document !== 'undefined' && document.visibilityState === 'hidden') ||
  (typeof navigator !== 'undefined' && navigator.onLine === false && !(S.ws && S.ws.readyState === 1));

export function untilBack() {
  if (!pageAway()) return Promise.resolve();
  return new Promise((resolve) => {
    const check = () => {
      if (pageAway()) return;
      document.removeEventListener('visibilitychange', check);
      window.removeEventListener('online', check);
      clearInterval(timer);
      resolve();
    };
    document.addEventListener('visibilitychange', check);
    window.addEventListener('online', check);
    const timer = setInterval(check, 1000); // the events are not sent everywhere
  });
}

// Flips one byte of the first sealed record when the tests asked for tampered data.
export function maybeTamper(records) {
  if (!(T.tamper > 0) || !records.length) return records;
  T.tamper--;
  const first = new Uint8Array(records[0]);
  first[Math.min(first.length - 1, 100)] ^= 0x55;
  log('tampered a record');
  return [first, ...records.slice(1)];
}
