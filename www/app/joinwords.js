// What the join screen says when the host refuses a join for a while: too many wrong PINs
// from this device's address make the host answer 429 with the wait in seconds.

// The wait the host asked for, in whole seconds: its "Retry-After" header, else the
// answer's "retryAfter"; 0 when neither gives a positive number.
export function retryAfterSeconds(header, body) {
  for (const v of [header, body && body.retryAfter]) {
    const n = Math.ceil(Number(v));
    if (Number.isFinite(n) && n > 0) return n;
  }
  return 0;
}

function count(n, unit) {
  return n + ' ' + unit + (n === 1 ? '' : 's');
}

// The wait in words, rounded up to the unit that reads naturally.
export function pinWaitText(seconds) {
  const s = Math.max(1, Math.ceil(Number(seconds) || 0));
  let wait;
  if (s < 60) wait = count(s, 'second');
  else if (s < 3600) wait = count(Math.ceil(s / 60), 'minute');
  else wait = count(Math.ceil(s / 3600), 'hour');
  return 'Too many wrong PINs. Try again in ' + wait + '.';
}

export const WINDOW_LINK_USED = 'This window link has expired. Open Tavrin again from its icon.';
export const NEW_ID = "Another device was using this device's id, so this device now has a new one.";
