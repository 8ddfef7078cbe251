// Every message from the host arrives here: parsed, re-announced on the document as "kx:ws"
// (the TV layout listens), handled by type for the frame's own state, then handed to the
// handlers other parts registered with onWs / onMsg.
import { S, IS_HOST_UI } from './state.js';
import { emit, runWs, runMsg } from './events.js';
import { toast, vibrate } from './ui.js';
import { bubbleDone } from './screens/index.js';
import { rememberTrustedNames } from './devices.js';
import { shownText } from './names.js';

export function queueDoneText(msg) {
  const n = Number(msg.files) || 0;
  return '✅ Delivered to ' + (msg.toName || 'the device') + ': ' + n + ' queued file' + (n === 1 ? '' : 's');
}

// Device names are chosen by the devices: shown so that no control or reordering character
// can make one look like another.
function shownNames(list) {
  return Array.isArray(list)
    ? list.map((d) =>
        d && typeof d === 'object' && typeof d.name === 'string' ? { ...d, name: shownText(d.name) } : d,
      )
    : [];
}

const OWN = {
  hello(msg) {
    if (msg.you && msg.you.id) S.myId = msg.you.id;
    if (msg.host) S.host = msg.host;
    emit('redraw');
  },
  error(msg) {
    if (msg.message) toast(String(msg.message), 5000);
  },
  peers(msg) {
    S.peers = shownNames(msg.peers);
    S.apps = shownNames(msg.apps);
    if (Array.isArray(msg.offline)) S.offline = shownNames(msg.offline);
    if (Array.isArray(msg.trusted)) S.hostTrusted = msg.trusted;
    rememberTrustedNames();
    emit('redraw');
  },
  'queue-done'(msg) {
    toast(queueDoneText(msg), 5000);
    try {
      bubbleDone(msg.to);
    } catch {
      /* the screens draw what they can */
    }
    vibrate();
  },
  config(msg) {
    S.config = msg;
    if (Array.isArray(msg.trusted)) S.hostTrusted = msg.trusted;
    rememberTrustedNames();
    if (IS_HOST_UI && msg.name) S.myName = String(msg.name);
    emit('redraw');
  },
  msg(msg) {
    const data = msg.data;
    if (data && typeof data === 'object' && typeof data.kind === 'string') runMsg(data.kind, data, msg);
  },
};

// Returns the parsed message, or null for text that is not a JSON object (dropped).
export function handleMessage(text) {
  let msg;
  try {
    msg = JSON.parse(text);
  } catch {
    return null;
  }
  if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return null;
  try {
    document.dispatchEvent(new CustomEvent('kx:ws', { detail: msg }));
  } catch (e) {
    console.warn('kx:ws listener failed:', e);
  }
  const own = Object.hasOwn(OWN, msg.type) ? OWN[msg.type] : null;
  if (own) {
    try {
      own(msg);
    } catch (e) {
      console.warn('handling', msg.type, 'failed:', e);
    }
  }
  runWs(msg.type, msg);
  return msg;
}
