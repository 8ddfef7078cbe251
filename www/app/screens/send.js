// Starting sends from the screens: files to one device or several, texts, the clipboard,
// and the "Send again" memory (the picked items live only as long as this page).
import { S, IS_HOST_UI } from '../state.js';
import { store } from '../store.js';
import { toast } from '../ui.js';
import { sendTo } from '../net.js';
import { canEncryptTo, devicePub, findDevice, allDevices } from '../devices.js';
import { sendFiles, sendMany } from '../transfer/index.js';
import { emit } from '../events.js';
import { noteSentText } from './texts.js';
import { sendClip, takesClips } from '../clip/index.js';

let lastItems = null; // {to, items} of the last file send in this page's life

export function lastSend() {
  const last = store.get('last', null);
  if (!last || !last.to) return null;
  return { ...last, items: lastItems && lastItems.to === last.to ? lastItems.items : null };
}

function remember(to, items, canRepeat) {
  store.set('last', { to, canRepeat });
  lastItems = items ? { to, items } : null;
  emit('send-again');
}

// Files to several devices: one independent transfer per device that can be encrypted to.
export function sendFilesTo(devs, items) {
  if (!items || !items.length || !devs.length) return;
  if (devs.length === 1) {
    const tr = sendFiles(devs[0], items);
    if (tr || canEncryptTo(devs[0])) remember(devs[0].id, items, true);
    return;
  }
  const targets = devs.filter((d) => !d.isApp);
  const ok = targets.filter((d) => canEncryptTo(d));
  const skipped = targets.filter((d) => !canEncryptTo(d));
  if (skipped.length) toast('Skipped ' + skipped.map((d) => d.name).join(', ') + ': no encryption key', 4000);
  else toast('Sending to ' + ok.length + ' devices');
  if (ok.length) sendMany(ok, items);
}

// A text to each target: the host window and texts to apps go to the host in the clear
// (it seals them itself); a visitor page seals for the receiver.
export async function sendText(devs, text) {
  const body = String(text || '');
  if (!body.trim()) return 0;
  let sent = 0;
  for (const d of devs) {
    if (!canEncryptTo(d)) {
      toast('Not sent: ' + d.name + ' has no encryption key', 4000);
      continue;
    }
    let data;
    if (IS_HOST_UI || d.isApp) data = { kind: 'text', text: body };
    else {
      try {
        const kx = globalThis.KXCrypto;
        const key = await kx.textKey(devicePub(d.id), S.myId, d.id);
        data = { kind: 'text', enc: await kx.sealText(key, body) };
      } catch (e) {
        toast('Not sent: ' + d.name + ' has no encryption key', 4000);
        continue;
      }
    }
    if (!sendTo(d.id, data)) {
      toast('Not sent: not connected to the host', 4000);
      continue;
    }
    sent++;
    noteSentText(d, body);
    remember(d.id, null, false);
  }
  return sent;
}

// The clipboard as a clip to devices that take clips and as a text to the others.
export async function sendClipboard(devs, text) {
  const clipOk = [];
  const textTo = [];
  for (const d of devs) (takesClips(d) ? clipOk : textTo).push(d);
  for (const d of clipOk) await sendClip(d, text);
  if (textTo.length) await sendText(textTo, text);
  toast('📋 Clipboard sent');
}

export function sendAgainTarget() {
  const last = lastSend();
  if (!last || !last.canRepeat) return null;
  const dev = allDevices().find((d) => d.id === last.to) || findDevice(last.to);
  if (!dev || !allDevices().some((d) => d.id === last.to)) return null;
  return { dev, items: last.items };
}
