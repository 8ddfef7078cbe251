// This device's kind and random name, and the device records of the last peer list: lookup,
// keys, trust and versions. detectKind, kindLabel, randomName, verOf and olderThanPage are pure
// so Node tests can check them.
import { S, IS_HOST_UI, VERSION } from './state.js';
import { store } from './store.js';
import { wsSend } from './net.js';

// First match wins; an iPad that asks for the desktop site says "Macintosh" but has touch.
export function detectKind(ua, maxTouchPoints = 0) {
  ua = String(ua || '');
  if (/iPhone|iPod/.test(ua)) return 'iphone';
  if (/iPad/.test(ua) || (/Macintosh/.test(ua) && maxTouchPoints > 1)) return 'ipad';
  if (/Android/.test(ua)) return 'android';
  if (/Windows/.test(ua)) return 'windows';
  if (/Mac/.test(ua)) return 'mac';
  if (/Linux|CrOS/.test(ua)) return 'linux';
  return 'browser';
}

const LABELS = {
  iphone: 'iPhone',
  ipad: 'iPad',
  android: 'Android',
  mac: 'Mac',
  windows: 'Windows',
  linux: 'Linux',
  desktop: 'Computer',
  browser: 'Browser',
};

export function kindLabel(kind) {
  return Object.hasOwn(LABELS, kind) ? LABELS[kind] : String(kind ?? '');
}

export const ADJECTIVES = [
  'Blue',
  'Swift',
  'Calm',
  'Bright',
  'Lucky',
  'Brave',
  'Quiet',
  'Sunny',
  'Mint',
  'Coral',
  'Amber',
  'Silver',
];
export const ANIMALS = [
  'Fox',
  'Tiger',
  'Panda',
  'Falcon',
  'Otter',
  'Koala',
  'Lynx',
  'Dolphin',
  'Owl',
  'Peacock',
  'Hawk',
  'Wolf',
];

// A uniform pick below n from the cryptographic source (rejection keeps it unbiased).
function randomBelow(n) {
  const buf = new Uint32Array(1);
  const limit = Math.floor(0x100000000 / n) * n;
  do globalThis.crypto.getRandomValues(buf);
  while (buf[0] >= limit);
  return buf[0] % n;
}

// "Calm Otter (Android)"; a plain browser gets no bracket. `pick(n)` is injectable for tests.
export function randomName(kind, pick = randomBelow) {
  const name = ADJECTIVES[pick(ADJECTIVES.length)] + ' ' + ANIMALS[pick(ANIMALS.length)];
  const label = kindLabel(kind);
  return label === 'Browser' ? name : name + ' (' + label + ')';
}

// The device list in the screens' order: peers, then apps, then (host window) remembered
// devices that are away; each id once, never this device.
export function allDevices() {
  const out = [];
  const seen = new Set([S.myId]);
  for (const p of S.peers || []) {
    if (!p || seen.has(p.id)) continue;
    seen.add(p.id);
    out.push(p);
  }
  for (const a of S.apps || []) {
    if (!a || seen.has(a.id)) continue;
    seen.add(a.id);
    const away = IS_HOST_UI && a.state && a.state !== 'connected';
    out.push(away ? { ...a, offline: true } : a);
  }
  if (IS_HOST_UI) {
    for (const o of S.offline || []) {
      if (!o || seen.has(o.id)) continue;
      seen.add(o.id);
      out.push({ ...o, offline: true });
    }
  }
  return out;
}

// The page's one test for "this id (or device) is the host": the joined host's id, or the
// id that /api/info gave before joining.
export function isHostId(id) {
  return !!id && ((S.host && S.host.id === id) || (S.info && S.info.id === id));
}

export const isHostDevice = (dev) => !!dev && (dev.isHost || isHostId(dev.id));

export function findDevice(id) {
  if (!id) return null;
  for (const list of [S.peers, S.apps, S.offline]) {
    const hit = (list || []).find((d) => d && d.id === id);
    if (hit) return hit;
  }
  if (S.host && isHostId(id)) return { ...S.host, isHost: true };
  return null;
}

export function peerName(id) {
  const d = findDevice(id);
  if (d && d.name) return d.name;
  const names = store.get('trustedNames', {});
  return (names && typeof names[id] === 'string' && names[id]) || 'Device';
}

// The key to encrypt to: the device's own, or the host's for the host.
export function devicePub(id) {
  if (S.host && isHostId(id)) return S.host.pub || '';
  const d = findDevice(id);
  return (d && d.pub) || '';
}

function pageCanEncrypt() {
  const c = globalThis.KXCrypto;
  return !!(c && c.ok);
}

export function canEncryptTo(dev) {
  if (!dev) return false;
  if (IS_HOST_UI) return !!dev.pub;
  return pageCanEncrypt() && !!devicePub(dev.id);
}

function trustList() {
  return IS_HOST_UI ? S.hostTrusted : S.trusted;
}

export function isTrusted(id) {
  return (trustList() || []).includes(id);
}

// The host window asks the host to change its list (the next peers/config message confirms);
// a visitor page keeps its own list. Both remember the name for Settings, which lists
// trusted devices that are away by it.
export function setTrusted(id, on) {
  const names = store.get('trustedNames', {}) || {};
  if (on) names[id] = peerName(id);
  else delete names[id];
  store.set('trustedNames', names);
  if (IS_HOST_UI) {
    const list = (S.hostTrusted || []).filter((x) => x !== id);
    if (on) list.push(id);
    S.hostTrusted = list;
    wsSend({ type: 'trust', id, on: !!on });
    return;
  }
  const list = (S.trusted || []).filter((x) => x !== id);
  if (on) list.push(id);
  S.trusted = list;
  store.set('trusted', list);
}

// The host's trusted list changes from any of its windows and from the host itself: the
// host window keeps the name of every trusted device it sees, so Settings can still name it
// once it is away. Writes only when a name is new or changed.
export function rememberTrustedNames() {
  if (!IS_HOST_UI) return;
  const names = store.get('trustedNames', {}) || {};
  let changed = false;
  for (const id of S.hostTrusted || []) {
    const d = findDevice(id);
    if (d && typeof d.name === 'string' && d.name && names[id] !== d.name) {
      names[id] = d.name;
      changed = true;
    }
  }
  if (changed) store.set('trustedNames', names);
}

// The version another device speaks.
export function verOf(dev) {
  if (!dev) return '1.0';
  if (dev.v) return String(dev.v);
  if (Array.isArray(dev.caps) && dev.caps.length) return '1.2';
  if (dev.pub) return '1.1';
  return '1.0';
}

// Older than this page: major below 1, or 1 with minor below 2.
export function olderThanPage(version) {
  const [maj, min] = String(version)
    .split('.')
    .map((x) => parseInt(x, 10) || 0);
  return maj < 1 || (maj === 1 && min < 2);
}

export function peerVer(dev) {
  return verOf(dev);
}
export function isOlder(dev) {
  return olderThanPage(verOf(dev));
}
export { VERSION };
