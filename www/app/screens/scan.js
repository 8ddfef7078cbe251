// The scan dialog: the live camera (or a photo on plain http pages), typing the address,
// and what a scanned code means: a Tavrin address, a Wi-Fi network, or other text.
import { IS_HOST_UI, Q } from '../state.js';
import { toast, vibrate, focusSoon } from '../ui.js';
import { api } from '../net.js';
import { allDevices } from '../devices.js';
import { sleep } from '../backoff.js';
import { h } from './dom.js';
import { openSheet, closeSheet, isOpen } from './sheets.js';
import { copyText, openLink } from './activity.js';
import { openSend } from './sendsheet.js';

const FRAME_MS = 120;
const MAX_SIDE = 900;
const CONNECT_TRIES = 5;
const CONNECT_GAP_MS = 1500;

let stream = null;
let jsqrLoading = null;

export function scanMode() {
  const android = globalThis.KXAndroid;
  const canNative = !!(android && typeof android.scan === 'function');
  if (Q.tv === '1') return canNative ? 'native' : 'none';
  if (android) return canNative ? 'native' : 'none';
  if (window.isSecureContext && navigator.mediaDevices && navigator.mediaDevices.getUserMedia) return 'live';
  return 'photo';
}

function stopCamera() {
  if (stream) for (const t of stream.getTracks()) t.stop();
  stream = null;
}

function loadJsQR() {
  if (globalThis.jsQR) return Promise.resolve(globalThis.jsQR);
  jsqrLoading ??= new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = 'jsqr.js';
    s.onload = () => resolve(globalThis.jsQR);
    s.onerror = () => {
      jsqrLoading = null;
      reject(new Error('jsqr'));
    };
    document.head.append(s);
  });
  return jsqrLoading;
}

let detector;
async function qrDetector() {
  if (detector !== undefined) return detector;
  detector = null;
  try {
    if ('BarcodeDetector' in window && (await window.BarcodeDetector.getSupportedFormats()).includes('qr_code')) {
      detector = new window.BarcodeDetector({ formats: ['qr_code'] });
    }
  } catch {
    detector = null;
  }
  return detector;
}

// Decodes an image source (video frame, image bitmap) scaled to at most 900 px on its longer side.
async function decode(source, width, height) {
  const det = await qrDetector();
  if (det) {
    const found = await det.detect(source);
    if (found && found.length) return found[0].rawValue;
  }
  const jsQR = await loadJsQR();
  const scale = Math.min(1, MAX_SIDE / Math.max(width, height));
  const w = Math.max(1, Math.round(width * scale));
  const hgt = Math.max(1, Math.round(height * scale));
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = hgt;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(source, 0, 0, w, hgt);
  const img = ctx.getImageData(0, 0, w, hgt);
  const r = jsQR(img.data, w, hgt, { inversionAttempts: 'attemptBoth' });
  return r ? r.data : null;
}

function typingView(explain) {
  const addr = h('input', {
    type: 'text',
    inputmode: 'url',
    placeholder: '192.168.1.5:53530',
    'aria-label': 'Address',
    autocomplete: 'off',
    spellcheck: 'false',
  });
  const pin = h('input', {
    type: 'text',
    inputmode: 'numeric',
    maxlength: '4',
    placeholder: 'PIN (optional)',
    'aria-label': 'PIN',
    autocomplete: 'off',
  });
  const go = () => {
    const t = globalThis.KXQR && globalThis.KXQR.typedAddress(addr.value);
    if (!t) {
      toast('That doesn’t look like a Tavrin address. It looks like 192.168.1.5:53530 (shown under the QR).', 5000);
      return;
    }
    const p = /^\d{4}$/.test(pin.value.trim()) ? pin.value.trim() : t.pin;
    handleTavrin({ ...t, pin: p, text: addr.value });
  };
  addr.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') go();
  });
  return h(
    'div',
    { class: 'scan-type' },
    explain ? h('p', { class: 'note', text: explain }) : null,
    h('p', { class: 'field-label', text: 'Or type the address shown under the QR' }),
    h(
      'div',
      { class: 'row' },
      addr,
      pin,
      h('button', { class: 'btn primary', type: 'button', text: 'Connect', onclick: go }),
    ),
  );
}

function show(body, opts = {}) {
  return openSheet('scanModal', { title: opts.title || 'Scan QR', icon: '📷', body, closed: stopCamera });
}

export async function openScan(explain) {
  const mode = scanMode();
  if (mode === 'native') {
    globalThis.KXAndroid.scan();
    return;
  }
  if (mode === 'photo') {
    photoView(explain);
    return;
  }
  if (mode === 'none') return;
  const video = h('video', { class: 'scan-video', playsinline: true, muted: true, autoplay: true });
  const torch = h('button', { class: 'btn small', type: 'button', text: '🔦 Torch', hidden: true });
  const live = h('div', { class: 'scan-live' }, video, torch);
  show([live, typingView(explain)]);
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: false,
      video: { facingMode: { ideal: 'environment' }, width: { ideal: 1280 }, height: { ideal: 720 } },
    });
  } catch (e) {
    const blocked = e && (e.name === 'NotAllowedError' || e.name === 'SecurityError');
    // The typing view stays as it is (the person may be typing already); the camera's
    // place explains why it is gone.
    live.replaceWith(
      h('p', {
        class: 'note',
        role: 'status',
        text: blocked
          ? 'Camera access is blocked. Allow the camera for this page in the browser’s site settings, or type the address.'
          : 'No camera could be opened. Type the address shown under the QR.',
      }),
    );
    return;
  }
  if (!isOpen('scanModal')) {
    stopCamera();
    return;
  }
  video.srcObject = stream;
  const track = stream.getVideoTracks()[0];
  try {
    if (track && track.getCapabilities && track.getCapabilities().torch) {
      let on = false;
      torch.hidden = false;
      torch.onclick = () => {
        on = !on;
        track.applyConstraints({ advanced: [{ torch: on }] }).catch(() => {});
      };
    }
  } catch {
    /* no torch */
  }
  let busy = false;
  const timer = setInterval(async () => {
    if (!stream || !isOpen('scanModal')) {
      clearInterval(timer);
      return;
    }
    if (busy || video.readyState < 2) return;
    busy = true;
    try {
      const text = await decode(video, video.videoWidth, video.videoHeight);
      if (text && stream) {
        clearInterval(timer);
        vibrate();
        stopCamera();
        handleScanned(text);
      }
    } catch {
      /* try the next frame */
    } finally {
      busy = false;
    }
  }, FRAME_MS);
}

function photoView(explain) {
  const input = h('input', { type: 'file', accept: 'image/*', capture: 'environment', hidden: true });
  input.addEventListener('change', async () => {
    const f = input.files && input.files[0];
    if (!f) return;
    try {
      const bmp = await createImageBitmap(f);
      const text = await decode(bmp, bmp.width, bmp.height);
      if (text) handleScanned(text);
      else
        toast(
          'No QR code found in that photo. Try again a bit closer, with the whole QR in the picture, or type the address.',
          5000,
        );
    } catch {
      toast('Could not read that photo. Try again, or type the address.', 5000);
    }
  });
  show([
    h('p', {
      class: 'note',
      text: 'Browsers open the live camera only on https pages. Take a photo of the QR instead.',
    }),
    h('button', {
      class: 'btn primary',
      type: 'button',
      text: '📷 Take a photo of the QR',
      onclick: () => input.click(),
    }),
    input,
    typingView(explain),
  ]);
}

export function handleScanned(text) {
  const kx = globalThis.KXQR;
  const r = typeof text === 'object' && text ? text : kx ? kx.parse(text) : { kind: 'text', text: String(text) };
  if (r.kind === 'manual' || r.kind === 'denied') {
    show([
      typingView(
        r.kind === 'denied'
          ? 'Camera access is blocked. Allow the camera for this page in the browser’s site settings, or type the address.'
          : '',
      ),
    ]);
  } else if (r.kind === 'tavrin') handleTavrin(r);
  else if (r.kind === 'wifi') wifiView(r);
  else textView(r.text || '');
}

const SECURITY = { nopass: 'Open (no password)', WPA: 'WPA/WPA2', SAE: 'WPA3', WEP: 'WEP', EAP: 'WPA2-Enterprise' };

function wifiView(r) {
  show(
    [
      h(
        'div',
        { class: 'wifi-card' },
        h('p', {}, h('b', { text: 'Network: ' }), r.ssid, r.hidden ? ' · hidden' : ''),
        r.password ? h('p', {}, h('b', { text: 'Password: ' }), r.password) : null,
        h('p', {}, h('b', { text: 'Security: ' }), SECURITY[r.security] || r.security),
        h('p', { class: 'muted', text: 'Open your Wi-Fi settings, choose this network and enter the password.' }),
        h(
          'div',
          { class: 'row' },
          r.password
            ? h('button', { class: 'btn', type: 'button', text: 'Copy password', onclick: () => copyText(r.password) })
            : null,
          h('button', { class: 'btn', type: 'button', text: '📷 Scan Tavrin QR', onclick: () => openScan() }),
        ),
      ),
    ],
    { title: 'Wi-Fi' },
  );
}

function textView(text) {
  const lone = /^https?:\/\/\S+$/i.test(text.trim());
  show([
    h('p', { text: 'This QR isn’t a Tavrin address. It says:' }),
    h('pre', { class: 'scan-text', text }),
    h(
      'div',
      { class: 'row' },
      h('button', { class: 'btn', type: 'button', text: 'Copy', onclick: () => copyText(text) }),
      lone
        ? h('button', { class: 'btn', type: 'button', text: 'Open link', onclick: () => openLink(text.trim()) })
        : h('button', { class: 'btn', type: 'button', text: '📷 Scan again', onclick: () => openScan() }),
    ),
  ]);
}

function roomOf(text) {
  try {
    const code = new URL(String(text)).searchParams.get('room') || '';
    return /^[A-Za-z0-9]{4,12}$/.test(code) ? code.toUpperCase() : '';
  } catch {
    return '';
  }
}

async function handleTavrin(r) {
  const room = roomOf(r.text);
  if (room) {
    const url = r.url + '/?room=' + room;
    if (IS_HOST_UI) {
      const native = globalThis.kxNative;
      if (native && typeof native.openUrl === 'function') native.openUrl(url);
      else window.open(url, '_blank', 'noopener');
      closeSheet('scanModal');
    } else location.href = url;
    return;
  }
  if (!IS_HOST_UI) {
    if (r.url === location.origin) {
      toast('You’re already connected to this device');
      return;
    }
    location.href = r.url + '/' + (r.pin ? '?pin=' + encodeURIComponent(r.pin) : '');
    return;
  }
  await connect(r.url, r.pin || '');
}

async function connect(url, pin) {
  const address = url.replace(/^https?:\/\//, '');
  show([h('p', { class: 'muted', text: 'Connecting to ' + address + '…' })]);
  let res = null;
  for (let i = 0; i < CONNECT_TRIES; i++) {
    try {
      res = await api('/api/connect', { method: 'POST', json: { url, pin } });
    } catch {
      res = null;
    }
    if (res && res.status !== 502) break;
    if (i < CONNECT_TRIES - 1) await sleep(CONNECT_GAP_MS);
  }
  const j = (res && res.json) || {};
  if (res && res.status === 200 && j.ok && j.needPin) {
    pinView(url, j.name || address);
    return;
  }
  if (res && res.status === 200 && j.ok) {
    closeSheet('scanModal');
    toast('Connected to ' + (j.name || address) + ' ✓');
    for (let i = 0; i < 20; i++) {
      const dev = allDevices().find((d) => d.id === j.id);
      if (dev) {
        openSend([dev]);
        return;
      }
      await sleep(100);
    }
    return;
  }
  let msg;
  if (res && res.status === 409) msg = 'That’s this device’s own QR code. Scan the QR on the other device.';
  else if (res && res.status === 400) msg = 'That isn’t a Tavrin address.';
  else
    msg =
      'Couldn’t reach Tavrin at ' +
      address +
      '. Make sure both devices are on the same Wi-Fi or hotspot and Tavrin is open there.';
  show([
    h('p', { class: 'note err', role: 'alert', text: msg }),
    h(
      'div',
      { class: 'row' },
      h('button', { class: 'btn primary', type: 'button', text: 'Try again', onclick: () => connect(url, pin) }),
      h('button', { class: 'btn', type: 'button', text: '📷 Scan again', onclick: () => openScan() }),
    ),
  ]);
}

function pinView(url, name) {
  const pin = h('input', {
    type: 'text',
    inputmode: 'numeric',
    maxlength: '4',
    'aria-label': 'PIN',
    autocomplete: 'off',
  });
  const go = () => {
    if (/^\d{4}$/.test(pin.value.trim())) connect(url, pin.value.trim());
    else toast('PIN must be 4 digits');
  };
  pin.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') go();
  });
  show([
    h('p', { text: name + ' needs its 4-digit PIN.' }),
    h(
      'div',
      { class: 'row' },
      pin,
      h('button', { class: 'btn primary', type: 'button', text: 'Connect', onclick: go }),
    ),
  ]);
  focusSoon(pin);
}

export function initScan() {
  const btn = document.getElementById('btnScan');
  if (btn) {
    btn.textContent = '📷 Scan QR';
    btn.hidden = scanMode() === 'none';
    btn.addEventListener('click', () => openScan());
  }
  // The phone app reports a scan it made itself, already parsed.
  window.kxScan = (result) => handleScanned(result);
}
