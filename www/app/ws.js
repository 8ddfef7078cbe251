// The page's WebSocket to the host and the loop that brings it back: growing waits, a silent
// re-join (the host may have restarted and forgotten the token), a reload when a PIN is now
// needed, and the moved-host search once the host keeps failing here.
import { S, IS_HOST_UI } from './state.js';
import { store } from './store.js';
import { banner, setStatus } from './ui.js';
import { join } from './net.js';
import { handleMessage } from './dispatch.js';
import { emit } from './events.js';
import { findMovedHost } from './moved.js';
import { pageAway } from './transfer/env.js';
import { FIRST_WAIT_MS, SEARCH_AFTER, nextBackoff, wsUrl } from './backoff.js';

let backoff = FIRST_WAIT_MS;
let failures = 0;
let everConnected = false;
let looping = false;
let wake = null; // ends the reconnect loop's current wait early
let watching = false;

// A wait of the reconnect loop that the page's return can cut short.
function nap(ms) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      wake = null;
      resolve();
    };
    const timer = setTimeout(done, ms);
    wake = done;
  });
}

// A phone that unlocks, or a network that comes back, tries at once instead of finishing a
// wait that started while nothing could work.
function reconnectNow() {
  backoff = FIRST_WAIT_MS;
  if (wake) wake();
}

function watchReturn() {
  if (watching) return;
  watching = true;
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') reconnectNow();
  });
  window.addEventListener('online', reconnectNow);
  window.addEventListener('pageshow', reconnectNow);
}

function hostName() {
  return (S.host && S.host.name) || (S.info && S.info.name) || '';
}

export function openWs() {
  watchReturn();
  const ws = new WebSocket(wsUrl(location, S.token));
  S.ws = ws;
  ws.onopen = () => {
    if (S.ws !== ws) return;
    backoff = FIRST_WAIT_MS;
    failures = 0;
    setStatus('good', 'Connected');
    if (everConnected || store.getText('moved-at', null) !== null) {
      banner('ok', 'Connected to ' + (hostName() || 'the host'));
    } else {
      banner('off');
    }
    everConnected = true;
    emit('ws-open');
  };
  ws.onmessage = (ev) => {
    if (S.ws === ws) handleMessage(ev.data);
  };
  ws.onclose = () => {
    if (S.ws !== ws) return; // replaced: its successor owns the connection now
    setStatus('bad', 'Reconnecting…');
    banner('on', 'Reconnecting to ' + (hostName() || 'the host') + '…');
    reconnectLoop();
  };
  return ws;
}

// Whether the host still knows this page's token: a route behind the token answers
// anything but 401 then (an offer id that no one uses answers 404).
async function tokenKnown() {
  try {
    const res = await fetch('/api/offer/token-check', { headers: { 'X-KX-Token': S.token }, cache: 'no-store' });
    return res.status !== 401;
  } catch {
    return false;
  }
}

async function reconnectLoop() {
  if (looping) return;
  looping = true;
  try {
    for (;;) {
      const waited = backoff;
      backoff = nextBackoff(backoff);
      await nap(waited);
      // The host usually still knows this page's token (the phone was locked, the network
      // came back): a socket on it keeps the token that transfers in flight use, where a
      // join would hand out a new one and make the host forget the old.
      if (S.token && (await tokenKnown())) {
        openWs();
        return;
      }
      let result;
      try {
        result = await join(true);
      } catch {
        result = 'failed';
      }
      if (result === 'ok') {
        openWs();
        return;
      }
      if (result === 'pin') {
        location.reload();
        return;
      }
      // A phone that is locked or offline fails every try: that says nothing of where the
      // host is, and a search for it then would only take the page away from its transfers.
      if (!pageAway()) failures++;
      if (failures >= SEARCH_AFTER && !IS_HOST_UI && !S.searching) findMovedHost();
    }
  } finally {
    looping = false;
  }
}
