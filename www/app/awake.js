// Keeping a phone's screen on while transfers run, and warning before the page is left.
// A locked phone freezes the page and its transfers with it, which is the most common way a
// transfer dies. The Screen Wake Lock does it where the browser offers it (secure pages);
// a page opened by its LAN address over plain http has no Wake Lock, and there a small
// muted video playing in a loop does what phones honour for video: keep the screen on.
// Both are held exactly while at least one transfer of this page runs.
import { S } from './state.js';
import { on } from './events.js';

const RUNNING = new Set(['connecting', 'sending', 'receiving']);

export const transfersRunning = () =>
  Object.values(S.transfers || {}).some((tr) => !tr.finished && RUNNING.has(tr.state));

let sentinel = null; // the Wake Lock while held
let asking = false;
let video = null; // the fallback while it plays
let wanted = false;

const hasWakeLock = () =>
  typeof navigator !== 'undefined' && !!navigator.wakeLock && typeof navigator.wakeLock.request === 'function';

async function takeWakeLock() {
  if (sentinel || asking) return;
  asking = true;
  try {
    const lock = await navigator.wakeLock.request('screen');
    if (!wanted) {
      lock.release().catch(() => {});
      return;
    }
    sentinel = lock;
    // The browser lets go by itself when the page is hidden; taken again when visible.
    lock.addEventListener('release', () => {
      if (sentinel === lock) sentinel = null;
    });
  } catch (e) {
    console.warn('screen wake lock refused:', e && e.message);
  } finally {
    asking = false;
  }
}

// A one-pixel canvas, drawn once a second, as a muted inline video: no file to serve, and
// the browser treats it as video that is playing.
function startVideo() {
  if (video) return;
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 2;
  if (typeof canvas.captureStream !== 'function') return;
  const ctx = canvas.getContext('2d');
  let tick = 0;
  const draw = () => {
    ctx.fillStyle = tick++ % 2 ? '#000' : '#010101';
    ctx.fillRect(0, 0, 2, 2);
  };
  draw();
  const v = document.createElement('video');
  v.muted = true;
  v.loop = true;
  v.playsInline = true;
  v.setAttribute('playsinline', '');
  v.setAttribute('aria-hidden', 'true');
  v.className = 'kx-awake';
  v.style.cssText = 'position:fixed;width:1px;height:1px;opacity:0.01;pointer-events:none;bottom:0;left:0';
  v.srcObject = canvas.captureStream(1);
  v._timer = setInterval(draw, 1000);
  document.body.append(v);
  video = v;
  v.play().catch((e) => console.warn('keep-awake video did not start:', e && e.message));
}

function stopVideo() {
  if (!video) return;
  clearInterval(video._timer);
  video.pause();
  for (const track of video.srcObject ? video.srcObject.getTracks() : []) track.stop();
  video.srcObject = null;
  video.remove();
  video = null;
}

function hold() {
  if (hasWakeLock()) takeWakeLock();
  else startVideo();
}

function letGo() {
  const lock = sentinel;
  sentinel = null;
  if (lock) lock.release().catch(() => {});
  stopVideo();
}

// Called on every transfer change: holds or lets go to match what runs.
export function syncAwake() {
  const now = transfersRunning();
  if (now === wanted) {
    if (now && !sentinel && !video && document.visibilityState === 'visible') hold();
    return;
  }
  wanted = now;
  if (now) hold();
  else letGo();
}

// What the tests read: which way the screen is being kept on right now.
export const awakeState = () => ({ wanted, wakeLock: !!sentinel, video: !!video && !video.paused });

export function initAwake() {
  for (const ev of ['tr-add', 'tr-update', 'tr-finish']) on(ev, syncAwake);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') syncAwake();
  });
  // Leaving (or reloading) the page ends what it sends and receives: the browser asks first.
  window.addEventListener('beforeunload', (ev) => {
    if (!transfersRunning()) return;
    ev.preventDefault();
    ev.returnValue = '';
  });
}
