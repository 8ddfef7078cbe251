// Many WebSocket clients in one bench process: each counts its messages and notes when a
// marker first appears, without parsing (the clients share the machine's cores with the
// host; parsing would dominate).
import WebSocket from 'ws';

export const PHASE_MS = 120000;

// Resolves when check() is true; polled on every message and by a timer, bounded.
export function until(check, what, ms = PHASE_MS) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      if (check()) return resolve();
      if (Date.now() - started > ms) return reject(new Error(`no ${what} within ${ms} ms`));
      setTimeout(poll, 2);
    };
    poll();
  });
}

// One bench client: counts messages and notes when a marker first appears, without
// parsing (the client shares the two cores with the host; parsing would dominate).
export function openClient(url) {
  const client = { count: 0, bytes: 0, markers: new Map(), closed: false };
  client.ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
  client.ws.on('message', (data) => {
    client.count++;
    client.bytes = data.length;
    client.last = data;
    for (const [marker, entry] of client.markers) {
      if (entry.at === null && data.includes(marker)) entry.at = performance.now();
    }
  });
  client.ws.on('close', () => {
    client.closed = true;
  });
  client.ws.on('error', () => {});
  // A marker may already be in the newest message (it can arrive before the watch is set).
  client.watch = (marker) =>
    client.markers.set(marker, { at: client.last && client.last.includes(marker) ? performance.now() : null });
  client.seen = (marker) => client.markers.get(marker)?.at ?? null;
  client.opened = new Promise((resolve, reject) => {
    client.ws.once('open', () => resolve(performance.now()));
    client.ws.once('error', reject);
  });
  return client;
}

export async function openAll(urls, parallel = 25) {
  const clients = new Array(urls.length);
  for (let i = 0; i < urls.length; i += parallel) {
    const batch = urls.slice(i, i + parallel).map((u, j) => {
      clients[i + j] = openClient(u);
      return clients[i + j].opened;
    });
    await Promise.all(batch);
  }
  return clients;
}
