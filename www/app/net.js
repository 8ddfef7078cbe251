// Talking to the host over HTTP: joining (with the PIN screen) and the one request function
// every other call goes through; plus sending on the WebSocket.
import { S, Q, IS_HOST_UI, VERSION, WINDOW_CODE, hostKey, keepHostKey } from './state.js';
import { store } from './store.js';
import { randHex } from './format.js';
import { showJoinScreen, showWindowLinkUsed, toast } from './ui.js';
import { retryAfterSeconds, pinWaitText, NEW_ID } from './joinwords.js';

export const CAPS = ['e2e', 'bundle', 'reconnect', 'route', 'clip', 'room'];

// The room code this page was opened with, made comparable (kxclip.js is loaded first).
export function roomCode() {
  return globalThis.KXClip.normCode(Q.room);
}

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
    hostKey: hostKey(),
    pub: myPub(),
    caps: Q.tv === '1' ? [...CAPS, 'tv'] : [...CAPS],
    v: VERSION,
  };
  const room = roomCode();
  if (room) body.room = room;
  // The window's one-time code, until it has been exchanged for the key.
  if (IS_HOST_UI && !body.hostKey && WINDOW_CODE) body.code = WINDOW_CODE;
  return body;
}

async function readJson(res) {
  const text = await res.text();
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// One join. Resolves to "ok" (joined), "pin" (a silent join met the PIN check) or "screen"
// (the join screen is shown); throws when the host cannot be reached or answers otherwise.
// `typedPin`, from the join screen, wins over the query's and the stored PIN: the person
// has just typed it because those did not work.
export function join(silent, typedPin) {
  // Silent joins asked for at the same moment (several requests meeting one stale token)
  // share one: each join hands out a new token, and a second would undo the first.
  if (!silent || typedPin) return joinAgain(silent, typedPin);
  if (!silentJoin) silentJoin = joinAgain(true).finally(() => (silentJoin = null));
  return silentJoin;
}

let silentJoin = null;

async function joinAgain(silent, typedPin) {
  const result = await joinOnce(silent, typedPin);
  if (result !== 'id taken') return result;
  // The host knows this id with another key: some other device is using it. Take a new
  // id (this page's key stays) and join once more.
  S.myId = randHex(8);
  store.set('id', S.myId);
  toast(NEW_ID, 6000);
  const again = await joinOnce(silent, typedPin);
  if (again === 'id taken') throw new Error('join: id taken');
  return again;
}

async function joinOnce(silent, typedPin) {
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
  const ans = await readJson(res);
  // A refusal that needs the person: a silent join reloads the page, which shows it.
  if (res.status === 403 || res.status === 429) {
    if (silent) return 'pin';
    if (ans && ans.error === 'code') {
      showWindowLinkUsed(info.name);
    } else {
      const wait = res.status === 429 ? pinWaitText(retryAfterSeconds(res.headers.get('Retry-After'), ans)) : '';
      showJoinScreen(info.name, S.myName, !!pin, wait);
    }
    return 'screen';
  }
  if (res.status === 409 && ans && ans.error === 'id taken' && !IS_HOST_UI) return 'id taken';
  if (!res.ok || !ans || !ans.token) throw new Error('join ' + res.status);
  if (IS_HOST_UI && typeof ans.hostKey === 'string' && ans.hostKey) keepHostKey(ans.hostKey);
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
  try {
    joined = await join(true);
  } catch {
    joined = 'failed';
  }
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
