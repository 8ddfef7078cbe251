// Finding a host that came back under another address, and handing this browser's identity
// over to it. The candidate list, batching, the match rule and the hand-over encoding are
// pure functions so Node tests can check them without timers or a network.
import { S, IS_HOST_UI } from './state.js';
import { store } from './store.js';
import { banner } from './ui.js';
import { sleep } from './backoff.js';

export const BATCH = 48;
export const PROBE_MS = 1200;
export const PASS_WAIT_MS = 2500;
export const MAX_PASSES = 40;
// A phone hotspot, a Wi-Fi Direct group owner and an iPhone hotspot.
export const HOTSPOT_ADDRS = ['192.168.43.1', '192.168.49.1', '172.20.10.1'];

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

// Candidate origins in probing order, each once, never the page's own origin.
// page: {hostname, port, origin} of this page; info: the host's last /api/info answer;
// lastHost: the stored "kx-lastHost".
export function candidateOrigins(page, info, lastHost) {
  const set = new Set();
  const advertised =
    info && Array.isArray(info.addrs) && info.addrs.length
      ? info.addrs
      : lastHost && Array.isArray(lastHost.addrs)
        ? lastHost.addrs
        : [];
  for (const a of advertised) {
    if (typeof a === 'string' && a) set.add(a.replace(/\/+$/, ''));
  }
  const port = (info && Number(info.port)) || Number(page.port) || 53530;
  const m = IPV4.exec(page.hostname || '');
  if (m) {
    const prefix = m[1] + '.' + m[2] + '.' + m[3] + '.';
    for (let i = 1; i <= 254; i++) set.add('http://' + prefix + i + ':' + port);
  }
  for (const a of HOTSPOT_ADDRS) set.add('http://' + a + ':' + port);
  set.delete(page.origin);
  return [...set];
}

export function batches(list, size = BATCH) {
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// Only the same host, proved by its id and its public key, may receive the hand-over.
export function probeMatches(answer, host) {
  return !!(answer && host && host.id && host.pub && answer.id === host.id && answer.pub === host.pub);
}

// Every "kx-" key with its stored text, as UTF-8 JSON in Base64, percent-encoded.
export function encodeMove(entries) {
  const bytes = new TextEncoder().encode(JSON.stringify(entries));
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return encodeURIComponent(btoa(bin));
}

export function moveUrl(origin, search, encoded) {
  return origin + '/' + (search || '') + '#kxmove=' + encoded;
}

function storedEntries() {
  const out = {};
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k && k.startsWith('kx-')) out[k] = localStorage.getItem(k);
    }
  } catch {
    /* storage disabled: nothing to carry */
  }
  return out;
}

// Replaces this page by the same page at the new origin, carrying the storage along in the
// fragment (which never leaves the browser).
export function handOver(origin) {
  location.replace(moveUrl(origin, location.search, encodeMove(storedEntries())));
}

async function probe(origin, host) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), PROBE_MS);
  try {
    const res = await fetch(origin + '/api/info', { cache: 'no-store', mode: 'cors', signal: ctl.signal });
    if (!res.ok) return false;
    return probeMatches(await res.json(), host);
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

// One pass: batches in order; the first batch with a match decides (its first match wins).
async function searchPass(list, host, socketOpen) {
  for (const batch of batches(list)) {
    if (socketOpen()) return null;
    const results = await Promise.all(batch.map((o) => probe(o, host)));
    const i = results.indexOf(true);
    if (i >= 0) return batch[i];
  }
  return null;
}

// Runs beside the reconnect loop; one search at a time, visitor pages only.
export async function findMovedHost() {
  if (IS_HOST_UI || S.searching || !S.info) return;
  S.searching = true;
  const socketOpen = () => !!(S.ws && S.ws.readyState === 1);
  try {
    banner('on', 'Host not answering here, looking for it on the network…');
    const page = { hostname: location.hostname, port: location.port, origin: location.origin };
    const host = S.host;
    for (let pass = 0; pass < MAX_PASSES && !socketOpen(); pass++) {
      const list = candidateOrigins(page, S.info, store.get('lastHost', null));
      const found = await searchPass(list, host, socketOpen);
      if (socketOpen()) return;
      if (found) {
        banner('on', 'Found the host at a new address, reconnecting…');
        handOver(found);
        return;
      }
      await sleep(PASS_WAIT_MS);
    }
  } finally {
    S.searching = false;
  }
}
