// The radar column: this device, the bubbles, opening a device, selection of several
// devices, and the "Send again" button.
import { S, IS_HOST_UI } from '../state.js';
import { $, toast } from '../ui.js';
import { on, emit } from '../events.js';
import { canEncryptTo } from '../devices.js';
import { h, fill } from './dom.js';
import { renderBubbles, setBubbleActions } from './bubbles.js';
import { kindIcon } from './kinds.js';
import { openSend } from './sendsheet.js';
import { sendFilesTo, sendAgainTarget } from './send.js';
import { takeDropped, dropOnDevice } from './drop.js';
import { openSettings } from './settings.js';

let selecting = false;
const selected = new Set();
let shareWaiting = 0; // items announced by a host app's native side (kxShare)

export function isSelecting() {
  return selecting;
}

export function openDevice(dev) {
  if (selecting) {
    if (dev.offline) {
      toast(dev.name + ' is offline: tap it on its own to queue files for later', 4000);
      return;
    }
    if (!canEncryptTo(dev)) {
      toast(dev.name + ' runs an old Tavrin with no encryption. Update that device to Tavrin 1.1+', 4000);
      return;
    }
    if (selected.has(dev.id)) selected.delete(dev.id);
    else selected.add(dev.id);
    renderDevices();
    return;
  }
  const dropped = takeDropped();
  if (dropped) {
    dropped(dev);
    return;
  }
  const bridge = globalThis.KXAndroid || globalThis.kxNative;
  if (
    shareWaiting > 0 &&
    bridge &&
    typeof bridge.sendPending === 'function' &&
    (dev.isApp || !dev.isHost || dev.offline)
  ) {
    shareWaiting = 0;
    bridge.sendPending(dev.id);
    return;
  }
  openSend([dev]);
}

export function openOptions(dev) {
  if (selecting) {
    openDevice(dev);
    return;
  }
  openSend([dev], { forOptions: true });
}

function setSelecting(on) {
  selecting = on;
  if (!on) selected.clear();
  renderDevices();
}

function drawMultiBar(devs) {
  const bar = $('multiBar');
  if (!bar) return;
  bar.hidden = !selecting;
  if (!selecting) {
    fill(bar);
    return;
  }
  const n = [...selected].filter((id) => devs.some((d) => d.id === id)).length;
  fill(
    bar,
    h('span', { class: 'mb-text', text: n ? n + ' selected' : 'Tap devices to select' }),
    h('button', {
      class: 'btn primary',
      type: 'button',
      disabled: !n,
      text: n > 1 ? 'Send to ' + n + ' devices' : 'Send',
      onclick: () => {
        const chosen = devs.filter((d) => selected.has(d.id));
        if (chosen.length) openSend(chosen, { onSent: () => setSelecting(false) });
      },
    }),
    h('button', { class: 'btn ghost', type: 'button', text: 'Cancel', onclick: () => setSelecting(false) }),
  );
}

function drawMe() {
  const icon = $('myIcon');
  if (icon) icon.textContent = kindIcon(IS_HOST_UI ? { isHost: true, kind: S.kind } : { kind: S.kind });
  const name = $('myName');
  if (name) name.textContent = S.myName;
  const badge = $('e2eBadge');
  if (badge) {
    const ok = IS_HOST_UI
      ? !!(S.host && S.host.pub) || !!(S.config && S.config.pub)
      : !!(globalThis.KXCrypto && globalThis.KXCrypto.ok);
    badge.textContent = ok ? '🔒 End-to-end encrypted' : '⚠️ Encryption unavailable';
    badge.title = badge.textContent;
    badge.classList.toggle('bad', !ok);
  }
}

function drawSendAgain() {
  const btn = $('sendAgain');
  if (!btn) return;
  const t = sendAgainTarget();
  btn.hidden = !t;
  if (!t) return;
  btn.textContent = t.items
    ? '↻ Send again to ' + t.dev.name
    : 'Pick the files again (browsers forget them after a reload)';
}

export function renderDevices() {
  const devs = renderBubbles() || [];
  drawMe();
  const select = $('btnSelect');
  if (select) {
    const beforeAway = devs.filter(
      (d) => !(IS_HOST_UI && d.offline && !(S.apps || []).some((a) => a.id === d.id)),
    ).length;
    select.hidden = !(beforeAway >= 2 || selecting);
    select.textContent = selecting ? 'Done selecting' : 'Select several';
    select.setAttribute('aria-pressed', String(selecting));
  }
  drawMultiBar(devs);
  drawSendAgain();
}

export function initHome() {
  setBubbleActions({ open: openDevice, options: openOptions, dropOn: dropOnDevice }, () => selected);
  $('btnSelect')?.addEventListener('click', () => setSelecting(!selecting));
  $('btnRename')?.addEventListener('click', () => openSettings());
  $('sendAgain')?.addEventListener('click', () => {
    const t = sendAgainTarget();
    if (!t) return;
    if (t.items) sendFilesTo([t.dev], t.items);
    else openSend([t.dev]);
  });
  on('redraw', renderDevices);
  on('send-again', drawSendAgain);
  on('share', (n) => {
    shareWaiting = Number(n) || 0;
  });
  on('selection-end', () => setSelecting(false));
  emit('home-ready');
}
