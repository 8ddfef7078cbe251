// Small page helpers: element lookup, the toast, vibration, the status line, the reconnect
// banner and the join screen.
import { store } from './store.js';
import { WINDOW_LINK_USED } from './joinwords.js';

export function $(id) {
  return document.getElementById(id);
}

let toastTimer = 0;

// One toast at a time: a new one replaces the one on screen and restarts the timer.
export function toast(text, ms = 2600) {
  const el = $('toast');
  if (!el) return;
  el.textContent = String(text ?? '');
  const following = !el.hidden;
  el.hidden = false;
  el.classList.remove('show');
  void el.offsetWidth; // restart the entry animation
  el.classList.add('show');
  if (!following) followControls(el);
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    el.classList.remove('show');
    el.hidden = true;
  }, ms);
}

// What a toast must never hide: on a short phone screen its place at the bottom can fall
// on a button ("Send again" appears right as "Sent ✓" does), so while it shows it keeps
// above whatever it would cover, as the page changes, scrolls or turns.
const CONTROLS = 'button, a[href], input, select, textarea, [role="button"], .bubble';
const TOAST_GAP = 8;

function followControls(el) {
  const step = () => {
    if (el.hidden) return;
    placeToast(el);
    requestAnimationFrame(step);
  };
  step();
}

const overlap = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

// Measured from the layout, not the screen, so the entry animation's offset does not count.
function placeToast(el) {
  el.style.bottom = '';
  const view = document.documentElement;
  const width = el.offsetWidth;
  const height = el.offsetHeight;
  const left = (view.clientWidth - width) / 2; // centred: left 50%, translateX(-50%)
  const home = view.clientHeight - parseFloat(getComputedStyle(el).bottom) - height;
  const controls = [...document.querySelectorAll(CONTROLS)]
    .map((c) => c.getBoundingClientRect())
    .filter((r) => r.width > 0 && r.height > 0);
  let top = home;
  for (;;) {
    const box = { left, right: left + width, top, bottom: top + height };
    const covered = controls.filter((r) => overlap(r, box));
    if (!covered.length) break;
    top = Math.min(...covered.map((r) => r.top)) - TOAST_GAP - height;
    if (top < TOAST_GAP) {
      top = home; // no free place on this screen: the bottom is the least bad one
      break;
    }
  }
  if (top !== home) el.style.bottom = view.clientHeight - top - height + 'px';
}

export function vibrate() {
  try {
    if (navigator.vibrate) navigator.vibrate(60);
  } catch {
    /* not allowed here */
  }
}

// state: "wait" (amber), "good" (green) or "bad" (red).
export function setStatus(state, text) {
  const el = $('connStatus');
  if (!el) return;
  el.dataset.state = state;
  const label = el.querySelector('.conn-text');
  if (label) label.textContent = text;
}

let bannerTimer = 0;

// "on": spinner and text; "ok": the good style with its text, gone after 2500 ms; anything
// else hides it at once.
export function banner(mode, text) {
  const el = $('reconnBanner');
  const label = $('reconnText');
  if (!el || !label) return;
  clearTimeout(bannerTimer);
  el.classList.remove('ok', 'on');
  if (mode === 'on') {
    label.textContent = text;
    el.classList.add('on');
    el.hidden = false;
  } else if (mode === 'ok') {
    label.textContent = text;
    el.classList.add('ok');
    el.hidden = false;
    store.del('moved-at');
    bannerTimer = setTimeout(() => {
      el.hidden = true;
      el.classList.remove('ok');
    }, 2500);
  } else {
    el.hidden = true;
  }
}

// Focuses `target` (an element, or a function that finds it) a moment later, once a screen
// or sheet is laid out; unless the focus moved to another element meanwhile: then the
// person has tapped or tabbed somewhere themselves, and the typing they started must stay
// where they put it. (Focus that merely fell back to the page, its element redrawn, does
// not count.)
export function focusSoon(target, ms = 30) {
  const before = document.activeElement;
  setTimeout(() => {
    const now = document.activeElement;
    if (now && now !== before && now !== document.body) return;
    const el = typeof target === 'function' ? target() : target;
    if (el && el.isConnected && typeof el.focus === 'function') el.focus();
  }, ms);
}

// The join screen: the host's name, the current device name, the PIN field (focused a moment
// later) and "Wrong PIN" when a PIN was sent, or the host's own reason (such as the wait
// after too many wrong PINs) when it gave one.
export function showJoinScreen(hostName, myName, pinSent, reason) {
  $('joinHostName').textContent = 'Host: ' + (hostName || '');
  $('joinName').value = myName || '';
  $('joinPinWrap').hidden = false;
  $('joinPin').value = '';
  $('joinErr').textContent = reason || (pinSent ? 'Wrong PIN' : '');
  $('joinScreen').hidden = false;
  $('main').hidden = true;
  focusSoon($('joinPin'), 50);
}

// The host window opened on a window code that was spent or too old: nothing to type here,
// the person opens the window again from the host.
export function showWindowLinkUsed(hostName) {
  $('joinHostName').textContent = 'Host: ' + (hostName || '');
  $('joinPinWrap').hidden = true;
  $('joinErr').textContent = WINDOW_LINK_USED;
  $('joinScreen').hidden = false;
  $('main').hidden = true;
}

export function hideJoinScreen() {
  $('joinScreen').hidden = true;
}
