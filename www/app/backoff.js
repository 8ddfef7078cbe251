// The waits of the join and reconnect loops and the socket's address. Pure, so Node tests
// can check the sequences without timers.

// The page's one way to wait.
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const FIRST_WAIT_MS = 500;
export const MAX_WAIT_MS = 4000;
// From this many failed re-joins on, a visitor page also looks for the host elsewhere.
export const SEARCH_AFTER = 3;

// 500, 1000, 2000, 4000, 4000, …
export function nextBackoff(current) {
  return Math.min(current * 2, MAX_WAIT_MS);
}

export function backoffSeq(n) {
  const out = [];
  let w = FIRST_WAIT_MS;
  for (let i = 0; i < n; i++) {
    out.push(w);
    w = nextBackoff(w);
  }
  return out;
}

// The wait after the i-th failed join at start-up (i from 0).
export function joinWait(i) {
  return Math.min(5000, 500 * (i + 1));
}

export function wsUrl(loc, token) {
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return scheme + '//' + loc.host + '/ws?t=' + encodeURIComponent(token);
}
