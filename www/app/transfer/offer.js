// The sending side's start: offering files to a device (grouping small ones into bundles
// when both ends take them), and what happens when the receiver answers.
import { S, T, IS_HOST_UI } from '../state.js';
import { sendTo } from '../net.js';
import { toast } from '../ui.js';
import { randHex } from '../format.js';
import { canEncryptTo, findDevice, isHostDevice } from '../devices.js';
import { addTransfer, updateTr, finish } from './record.js';
import { upload } from './upload.js';
import { startRtcSender } from './rtc-send.js';
import { touch } from './relay-send.js';
import { kb, hasRtc, log } from './env.js';
import { sendStaged } from './window-send.js';

const hasCap = (caps, cap) => Array.isArray(caps) && caps.includes(cap);

function canBundle(dev) {
  return (
    !!kb() &&
    !T.noBundle &&
    hasCap(S.info && S.info.caps, 'bundle') &&
    (isHostDevice(dev) || hasCap(dev.caps, 'bundle'))
  );
}

// Offer entries and the objects to send for them, in offer order.
export function offerEntries(items, bundling) {
  const list = items.map((it) => ({ file: it.file, rel: it.rel || it.file.name, size: it.file.size }));
  const groups = bundling ? kb().plan(list) : list.map((item) => ({ one: item }));
  const files = [];
  const fileObjs = [];
  for (const g of groups) {
    if (g.one) {
      files.push({ name: g.one.file.name, size: g.one.size, rel: g.one.rel });
      fileObjs.push({ file: g.one.file, rel: g.one.rel });
    } else {
      const entries = g.bundle.map((it) => ({ rel: it.rel, size: it.size }));
      const name = kb().bundleName(g.bundle.length);
      const blob = kb().blobOf(g.bundle);
      files.push({ name, size: blob.size, rel: name, bundle: entries });
      fileObjs.push({ file: blob, rel: name, entries: g.bundle });
    }
  }
  return { files, fileObjs };
}

// The host window speaks for the host, whose key only the host holds: files picked in the
// window's browser go to the host through the bridge (staged on this PC), and the host
// offers and seals them like any file of this PC. Without the bridge they are copied to the
// host over HTTP, then offered the same way.
function sendThroughHost(dev, items) {
  const native = globalThis.kxNative;
  if (!native || typeof native.pathFor !== 'function' || typeof native.sendPaths !== 'function') {
    sendStaged(dev, items);
    return;
  }
  native.sendPaths(
    dev.id,
    items.map((it) => native.pathFor(it.file)),
  );
}

export function sendFiles(device, items, group) {
  const dev = typeof device === 'string' ? findDevice(device) : device;
  if (!items || !items.length || !dev) return null;
  if (IS_HOST_UI && !isHostDevice(dev)) {
    sendThroughHost(dev, items);
    return null;
  }
  if (!canEncryptTo(dev)) {
    toast(
      'Not sent: ' +
        (dev.name || 'Device') +
        ' runs an old Tavrin with no encryption. Update that device to Tavrin 1.1+',
      6000,
    );
    return null;
  }
  const tid = randHex(8);
  const toHost = isHostDevice(dev);
  const { files, fileObjs } = offerEntries(items, canBundle(dev));
  const tr = addTransfer({
    id: tid,
    dir: 'out',
    peer: dev.id,
    peerName: dev.name || '',
    peerKind: dev.kind || '',
    files,
    fileObjs,
    items,
    state: 'waiting',
    via: toHost ? 'host' : '',
    group: group || '',
  });
  const sent = sendTo(dev.id, {
    kind: 'offer',
    tid,
    files,
    mode: toHost ? 'host' : 'p2p',
    rtc: hasRtc() && !T.noRtc,
    e2e: 1,
  });
  if (!sent) finish(tr, 'failed', 'not connected to the host');
  return tr;
}

export function sendMany(devices, items) {
  if ((devices || []).length === 1) return [sendFiles(devices[0], items)];
  const targets = (devices || []).filter((d) => d && !d.isApp && canEncryptTo(d));
  const group = 'g' + randHex(4);
  return targets.map((d) => sendFiles(d, items, group));
}

// In the host window, a transfer this PC offered moves on at the receiver's first sign of life.
export function hostSendStarted(tr) {
  if (!tr || tr.finished) return;
  if (tr.state !== 'waiting' && tr.state !== 'connecting') return;
  updateTr(tr, { state: 'sending', t0: tr.t0 || Date.now() });
}

export function onAccept(data, msg) {
  const tr = S.outgoing[data.tid];
  if (!tr || tr.cancelled || tr.finished) return;
  if (msg && msg.from && msg.from !== tr.peer) return;
  if (!tr.fileObjs) {
    if (IS_HOST_UI) hostSendStarted(tr);
    return;
  }
  if (tr.started) return;
  tr.started = true;
  tr.t0 = Date.now();
  log('accepted', tr.id, data.via || tr.via);
  if (tr.via === 'host') {
    updateTr(tr, { state: 'sending' });
    upload(tr);
    return;
  }
  // A browser without WebRTC that was asked for it still opens nothing: the sender tells the
  // receiver to fall back to the relay.
  const via = data.via === 'rtc' ? 'rtc' : 'relay';
  updateTr(tr, { state: 'sending', via });
  if (via === 'rtc') startRtcSender(tr);
  else touch(tr); // from now on the receiver pulls; silence for too long ends the send
}
