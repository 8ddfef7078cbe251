// Start-up: the look, this device's identity, the screens and the engine, then joining the
// host until it answers, and the main view with its WebSocket.
import { S, Q, T, IS_HOST_UI, VERSION } from './state.js';
import { store } from './store.js';
import { emit } from './events.js';
import { fmtSize, fmtTime, esc, randHex } from './format.js';
import { $, toast, setStatus, hideJoinScreen } from './ui.js';
import { applyLook, toggleTheme } from './look.js';
import { api, join, sendTo, wsSend } from './net.js';
import { openWs } from './ws.js';
import { joinWait, sleep } from './backoff.js';
import { detectKind, randomName, setTrusted, isTrusted, peerName } from './devices.js';
import * as engine from './transfer/index.js';
import * as screens from './screens/index.js';
import { initAwake, awakeState } from './awake.js';

function initIdentity() {
  if (IS_HOST_UI) {
    S.kind = globalThis.KXAndroid ? 'android' : 'windows';
  } else {
    S.kind = detectKind(navigator.userAgent, navigator.maxTouchPoints || 0);
    let id = store.get('id', '');
    if (typeof id !== 'string' || !/^[0-9a-f]{16}$/.test(id)) {
      id = randHex(8);
      store.set('id', id);
    }
    S.myId = id;
    const trusted = store.get('trusted', []);
    S.trusted = Array.isArray(trusted) ? trusted.filter((x) => typeof x === 'string') : [];
  }
  let name = store.get('name', '');
  if (typeof name !== 'string' || !name.trim()) {
    name = randomName(S.kind);
    store.set('name', name);
  }
  S.myName = name.slice(0, 40);
}

let mainStarted = false;

function startMain() {
  $('main').hidden = false;
  hideJoinScreen();
  const nameEl = $('myName');
  if (nameEl) nameEl.textContent = S.myName;
  if (!mainStarted) {
    mainStarted = true;
    emit('joined');
  }
  emit('redraw');
  openWs();
}

// Repeated until the host answers; the PIN screen ends the loop (its button takes over).
async function joinLoop() {
  for (let i = 0; ; i++) {
    let result;
    try {
      result = await join(false);
    } catch {
      setStatus('bad', 'Cannot reach the host');
      $('main').hidden = false;
      await sleep(joinWait(i));
      continue;
    }
    if (result === 'ok') startMain();
    return;
  }
}

async function onJoinSubmit(ev) {
  ev.preventDefault();
  const typedName = $('joinName').value.trim().slice(0, 40);
  if (typedName) {
    S.myName = typedName;
    store.set('name', typedName);
  }
  const typedPin = $('joinPin').value.trim();
  if (typedPin && S.info && S.info.id) store.set('pin-' + S.info.id, typedPin);
  const btn = $('btnJoin');
  btn.disabled = true;
  try {
    if ((await join(false, typedPin)) === 'ok') startMain();
  } catch {
    $('joinErr').textContent = 'Cannot reach the host';
  } finally {
    btn.disabled = false;
  }
}

// The host window's bridge reports its errors by posting to its own window. Any other
// window (a frame, an opener, a page this one opened) could post the same message, so only
// the host window's own posts from its own origin count.
function fromOwnBridge(ev) {
  return IS_HOST_UI && ev.source === window && ev.origin === location.origin;
}

function wireFrame() {
  $('joinForm').addEventListener('submit', onJoinSubmit);
  $('btnTheme').addEventListener('click', toggleTheme);
  // Callbacks of the host apps' native sides.
  window.kxRefreshConfig = () => wsSend({ type: 'config' });
  window.kxShare = (n) => {
    toast(n + ' item(s) ready: tap a device to send', 6000);
    emit('share', n);
  };
  window.addEventListener('message', (ev) => {
    if (!fromOwnBridge(ev)) return;
    const d = ev.data;
    if (d && typeof d === 'object' && d.kxError) toast(String(d.kxError), 5000);
  });
}

function publish() {
  const app = {
    VERSION,
    S,
    T,
    qs: Q,
    api,
    sendTo,
    wsSend,
    fmtSize,
    fmtTime,
    esc,
    toast,
    setTrusted,
    isTrusted,
    peerName,
    addTransfer: engine.addTransfer,
    sendFiles: engine.sendFiles,
    sendMany: engine.sendMany,
    acceptOffer: engine.acceptOffer,
    declineOffer: engine.declineOffer,
    cancelTransfer: engine.cancelTransfer,
    saveBlob: engine.saveBlob,
    saveZip: engine.saveZip,
    tickUi: screens.tickUi,
    bubbleDone: screens.bubbleDone,
    renderDevices: screens.renderDevices,
    openMore: screens.openMore,
    kindIcon: screens.kindIcon,
    qrSvg: screens.qrSvg,
    joinUrl: screens.joinUrl,
  };
  Object.defineProperty(app, 'token', { get: () => S.token, enumerable: true });
  window.KXApp = app;
}

function start() {
  applyLook();
  initIdentity();
  wireFrame();
  publish();
  engine.initEngine();
  initAwake();
  T.awake = awakeState;
  screens.initScreens();
  joinLoop();
}

start();
