// The host window's sharing switches: "Share clipboard with this device" in a device's
// send sheet (with the one-time question about sending this PC's copies by themselves),
// and the auto-send switch of Settings, shown while the host watches a clipboard.
import { S, IS_HOST_UI } from '../state.js';
import { store } from '../store.js';
import { wsSend } from '../net.js';
import { isTrusted, setTrusted } from '../devices.js';
import { emit } from '../events.js';
import { h } from '../screens/dom.js';
import { sharingIds } from './send.js';
import { autoQuestion } from './rules.js';

const ASKED_KEY = 'clipAsked';

// The first switch-on while the host watches the clipboard and auto-send is off asks once.
function askAboutAutoSend(dev) {
  const cfg = S.config || {};
  if (!cfg.clipWatch || cfg.clipAuto || store.get(ASKED_KEY, false) === true) return;
  store.set(ASKED_KEY, true);
  if (window.confirm(autoQuestion(dev.name))) wsSend({ type: 'clipauto', on: true });
}

function setSharing(dev, on, trustBox) {
  if (on && !dev.isApp && !isTrusted(dev.id)) {
    setTrusted(dev.id, true);
    if (trustBox) trustBox.checked = true;
  }
  wsSend({ type: 'clipshare', id: dev.id, on });
  if (on) askAboutAutoSend(dev);
  emit('redraw');
}

// The send sheet's switch for one device (host window, devices that take clips); null
// elsewhere. `trustBox` is the sheet's trust switch, ticked when sharing trusts the device.
export function clipShareSwitch(dev, trustBox) {
  const kx = globalThis.KXClip;
  if (!IS_HOST_UI || !dev || dev.isHost || !kx.canClip(dev)) return null;
  const box = h('input', {
    type: 'checkbox',
    class: 'clip-share',
    checked: sharingIds().includes(dev.id),
    onchange: (e) => setSharing(dev, e.target.checked, trustBox),
  });
  return h('label', { class: 'opt' }, box, ' Share clipboard with this device');
}

// Settings: "📋 Auto-send ..." while the host watches a clipboard (host window).
export function autoSendField() {
  const cfg = S.config || {};
  if (!IS_HOST_UI || !cfg.clipWatch) return null;
  const box = h('input', {
    type: 'checkbox',
    class: 'clip-auto',
    checked: cfg.clipAuto === true,
    onchange: (e) => wsSend({ type: 'clipauto', on: e.target.checked }),
  });
  return h(
    'label',
    { class: 'opt field' },
    box,
    " 📋 Auto-send this PC's clipboard to devices with clipboard sharing on",
  );
}
