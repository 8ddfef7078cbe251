// The page's shared state: the version it announces, its query parameters, its role, the
// one state record every module reads and writes, and the switches tests use to steer it.

export const VERSION = '1.5.2';

// Query parameters as a plain object (the first value of each name wins).
export function parseQuery(search) {
  const out = {};
  for (const [k, v] of new URLSearchParams(search || '')) if (!Object.hasOwn(out, k)) out[k] = v;
  return out;
}

const hasWindow = typeof window !== 'undefined';

export const Q = parseQuery(hasWindow && window.location ? window.location.search : '');

// The host's own window. The host opens it on a one-time window code, which its first
// join exchanges for the host key; the key then stays in this tab's session storage, so
// a reload is still the host window (server-only mode prints an address with the key).
const SESSION_KEY = 'kx-hostKey';

function sessionKey() {
  try {
    return (hasWindow && window.sessionStorage.getItem(SESSION_KEY)) || '';
  } catch {
    return '';
  }
}

export const WINDOW_CODE = Q.code || '';

// A page opened with the host's window key or code speaks for the host itself.
export const IS_HOST_UI = !!(Q.hostKey || WINDOW_CODE || sessionKey());

export function hostKey() {
  return Q.hostKey || sessionKey();
}

// Keeps the key the window code was exchanged for and takes the spent code out of the
// address bar.
export function keepHostKey(key) {
  try {
    window.sessionStorage.setItem(SESSION_KEY, String(key));
  } catch {
    /* storage off: this visit only */
  }
  Q.hostKey = String(key);
  try {
    const url = new URL(window.location.href);
    url.searchParams.delete('code');
    window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
  } catch {
    /* the address stays as it was */
  }
}

export const S = {
  myId: null,
  myName: '',
  kind: 'browser',
  token: null,
  info: null,
  host: null,
  net: '',
  inRoom: false,
  ws: null,
  peers: [],
  apps: [],
  offline: [],
  trusted: [],
  hostTrusted: [],
  config: null,
  transfers: {},
  outgoing: {},
  incoming: {},
  offerQueue: [],
  queue: [],
  queueTtl: 0,
  searching: false,
};

// Switches and records for the browser tests (fault injection, received items, log).
export const T = {
  tamper: 0,
  breakRtcAt: 0,
  forceRelay: false,
  noRtc: false,
  noBundle: false,
  received: [],
  log: [],
  rejected: [],
};
if (hasWindow) window.__kxTest = T;
