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
  el.hidden = false;
  el.classList.remove('show');
  void el.offsetWidth; // restart the entry animation
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    el.classList.remove('show');
    el.hidden = true;
  }, ms);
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

// The join screen: the host's name, the current device name, the PIN field (focused a moment
// later, once the screen is laid out) and "Wrong PIN" when a PIN was sent, or the host's
// own reason (such as the wait after too many wrong PINs) when it gave one.
export function showJoinScreen(hostName, myName, pinSent, reason) {
  $('joinHostName').textContent = 'Host: ' + (hostName || '');
  $('joinName').value = myName || '';
  $('joinPinWrap').hidden = false;
  $('joinPin').value = '';
  $('joinErr').textContent = reason || (pinSent ? 'Wrong PIN' : '');
  $('joinScreen').hidden = false;
  $('main').hidden = true;
  setTimeout(() => {
    try {
      $('joinPin').focus();
    } catch {
      /* gone */
    }
  }, 50);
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
