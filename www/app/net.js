// Talking to the host over HTTP: joining (with the PIN screen) and the one request function
// every other call goes through; plus sending on the WebSocket.
import { S, Q, IS_HOST_UI, VERSION } from './state.js';
import { store } from './store.js';
import { showJoinScreen } from './ui.js';

export const CAPS = ['e2e', 'bundle', 'reconnect', 'route', 'clip', 'room'];

// A typed or scanned room code made comparable: upper case, letters and digits, 12 at most.
export function normCode(text) {
  return String(text ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 12);
}

export function roomCode() { return normCode(Q.room); }

function myPub() {
  const c = globalThis.KXCrypto;
  return !IS_HOST_UI && c && c.ok ? c.myPub() : '';
}

// The body of POST /api/join.
export function joinBody(pin) {
  const body = {
    id: IS_HOST_UI ? null : S.myId,
    name: S.myName,
    kind: S.kind,
    pin,
    hostKey: Q.hostKey || '',
    pub: myPub(),
    caps: Q.tv === '1' ? [...CAPS, 'tv'] : [...CAPS],
    v: VERSION,
  };
  const room = roomCode();
  if (room) body.room = room;
  return body;
}

async function readJson(res) {
  const text = await res.text();
  try { return JSON.parse(text); } catch { return null; }
}

// One join. Resolves to "ok" (joined), "pin" (a silent join met the PIN check) or "screen"
// (the join screen is shown); throws when the host cannot be reached or answers otherwise.
// `typedPin`, from the join screen, wins over the query's and the stored PIN: the person
// has just typed it because those did not work.
export async function join(silent, typedPin) {
  const infoRes = await fetch('/api/info', { cache: 'no-store' });
  if (!infoRes.ok) throw new Error('info ' + infoRes.status);
  const info = await readJson(infoRes);
  if (!info || !info.id) throw new Error('info unreadable');
  S.info = info;
  const pin = typedPin || Q.pin || store.get('pin-' + info.id, '') || '';
  const res = await fetch('/api/join', {
    method: 'POST',
    cache: 'no-store',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(joinBody(pin)),
  });
  if (res.status === 403) {
    if (silent) return 'pin';
    showJoinScreen(info.name, S.myName, !!pin);
    return 'screen';
  }
  const ans = await readJson(res);
  if (!res.ok || !ans || !ans.token) throw new Error('join ' + res.status);
  S.token = ans.token;
  S.host = ans.host || S.host;
  S.net = ans.net || '';
  if (IS_HOST_UI && ans.you && ans.you.id) S.myId = ans.you.id;
  const room = roomCode();
  S.inRoom = !!room && ans.room === room;
  const hostId = (ans.host && ans.host.id) || info.id;
  if (pin) store.set('pin-' + hostId, pin);
  if (!IS_HOST_UI) {
    store.set('lastHost', {
      id: hostId,
      name: (ans.host && ans.host.name) || info.name,
      origin: location.origin,
      port: info.port,
      addrs: Array.isArray(info.addrs) ? info.addrs : [],
      at: Date.now(),
    });
  }
  return 'ok';
}

async function once(path, { method, json, body, headers, signal } = {}) {
  const h = { ...(headers || {}) };
  if (S.token) h['X-KX-Token'] = S.token;
  let payload = body;
  if (json !== undefined) {
    h['Content-Type'] = 'application/json';
    payload = JSON.stringify(json);
  }
  const res = await fetch(path, {
    method: method || (payload !== undefined ? 'POST' : 'GET'),
    headers: h,
    body: payload,
    signal,
    cache: 'no-store',
  });
  return { status: res.status, json: await readJson(res) };
}

// Every API call: the token added, a JSON argument sent as JSON, the answer's status and its
// parsed JSON (null when not JSON). A 401 means the token went stale (the host restarted):
// join again silently and repeat once; a second 401 goes back to the caller.
export async function api(path, opts = {}) {
  const first = await once(path, opts);
  if (first.status !== 401) return first;
  let joined;
  try { joined = await join(true); } catch { joined = 'failed'; }
  if (joined !== 'ok') return first;
  return once(path, opts);
}

// Sends on the socket only while it is open; false tells the caller it was not sent.
export function wsSend(msg) {
  const ws = S.ws;
  if (!ws || ws.readyState !== 1) return false;
  try {
    ws.send(JSON.stringify(msg));
    return true;
  } catch {
    return false;
  }
}

export function sendTo(deviceId, data) {
  return wsSend({ type: 'to', to: deviceId, data });
}
