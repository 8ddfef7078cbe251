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

// A page opened with the host's window key speaks for the host itself.
export const IS_HOST_UI = !!Q.hostKey;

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
