// Who can take a clip from this page, and sending one: the host window hands the text to
// the host, which seals it and notes it in its history; a visitor page seals it itself for
// the receiver and notes it in its own history.
import { S, IS_HOST_UI } from '../state.js';
import { toast } from '../ui.js';
import { sendTo, wsSend } from '../net.js';
import { canEncryptTo, devicePub, isHostDevice } from '../devices.js';
import { addOwnClip } from './history.js';

const kx = () => globalThis.KXClip;

// Whether the host itself takes clips (its info lists the capability) and can be sealed to.
function hostTakesClips() {
  return !!S.host && kx().hasCap(S.info, kx().CAP_CLIP) && !!S.host.pub;
}

// Whether a clip (rather than a text) can go to this device.
export function takesClips(dev) {
  if (!dev) return false;
  if (isHostDevice(dev)) return !IS_HOST_UI && hostTakesClips();
  if (dev.isApp && dev.state === 'offline') return false;
  return kx().canClip(dev);
}

// The devices this page can send a clip to, in the card's order: on a visitor page the
// host first; then the other browsers; in the host window also the apps that are around.
export function clipDevices() {
  const out = [];
  if (!IS_HOST_UI && hostTakesClips()) out.push({ ...S.host, isHost: true });
  const seen = new Set([S.myId, ...out.map((d) => d.id)]);
  for (const p of S.peers || []) {
    if (!p || seen.has(p.id) || isHostDevice(p) || !kx().canClip(p)) continue;
    seen.add(p.id);
    out.push(p);
  }
  if (IS_HOST_UI) {
    for (const a of S.apps || []) {
      if (!a || seen.has(a.id) || a.state === 'offline' || !kx().canClip(a)) continue;
      seen.add(a.id);
      out.push(a);
    }
  }
  return out;
}

// Ids with clipboard sharing on (the host's settings; the host window only).
export function sharingIds() {
  const list = IS_HOST_UI && S.config && Array.isArray(S.config.clipShare) ? S.config.clipShare : [];
  return list.filter((id) => typeof id === 'string');
}

// Sends one clip to one device; true when it left. Failures are told to the person here.
export async function sendClip(dev, text) {
  const body = kx().clean(text);
  if (!body.trim()) return false;
  if (!canEncryptTo(dev)) {
    toast('Not sent: ' + dev.name + ' has no encryption key', 5000);
    return false;
  }
  let data;
  if (IS_HOST_UI) data = { kind: 'clip', text: body };
  else {
    try {
      const crypto = globalThis.KXCrypto;
      const key = await crypto.textKey(devicePub(dev.id), S.myId, dev.id);
      data = { kind: 'clip', enc: await crypto.sealText(key, body) };
    } catch (e) {
      toast('Could not encrypt: ' + ((e && e.message) || e), 5000);
      return false;
    }
  }
  if (!sendTo(dev.id, data)) {
    toast('Not sent: not connected to the host', 4000);
    return false;
  }
  if (!IS_HOST_UI) addOwnClip({ text: body, dir: 'out', peer: dev.id, peerName: dev.name });
  return true;
}

// One clip to every device with sharing on (host window): the host answers "clip-sent".
export function sendToSharing(text) {
  return wsSend({ type: 'clipsend', text: kx().clean(text) });
}
