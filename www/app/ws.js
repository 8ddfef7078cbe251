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

async function reconnectLoop() {
  if (looping) return;
  looping = true;
  try {
    for (;;) {
      const waited = backoff;
      backoff = nextBackoff(backoff);
      await nap(waited);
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
      failures++;
      if (failures >= SEARCH_AFTER && !IS_HOST_UI && !S.searching) findMovedHost();
    }
  } finally {
    looping = false;
  }
}
