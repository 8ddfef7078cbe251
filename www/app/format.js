// Formatting helpers used throughout the page. Pure: Node tests import this file directly.

const UNITS = ['KB', 'MB', 'GB', 'TB'];

// "512 B", "1.50 KB", "12.3 MB", "120 GB": two decimals below 10, one below 100, none above.
export function fmtSize(n) {
  n = Number(n) || 0;
  if (n < 1024) return Math.max(0, Math.round(n)) + ' B';
  let v = n;
  let unit = -1;
  do {
    v /= 1024;
    unit++;
  } while (v >= 1024 && unit < UNITS.length - 1);
  const digits = v < 10 ? 2 : v < 100 ? 1 : 0;
  return v.toFixed(digits) + ' ' + UNITS[unit];
}

// "45s", "3m 7s", "2h 5m"; nothing for a negative or unknown duration.
export function fmtTime(seconds) {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s < 0) return '';
  const whole = Math.floor(s);
  if (whole < 60) return whole + 's';
  if (whole < 3600) return Math.floor(whole / 60) + 'm ' + (whole % 60) + 's';
  return Math.floor(whole / 3600) + 'h ' + Math.floor((whole % 3600) / 60) + 'm';
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Everything another device sends goes through this before it is placed in markup.
export function esc(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ESC[c]);
}

function randomBytes(n) {
  const bytes = new Uint8Array(n);
  globalThis.crypto.getRandomValues(bytes);
  return bytes;
}

// n random bytes from the cryptographic source as 2n lower-case hex digits.
export function randHex(nBytes) {
  let out = '';
  for (const b of randomBytes(nBytes)) out += b.toString(16).padStart(2, '0');
  return out;
}

// Media files get a thumbnail; everything else is a plain file.
export function fileType(name) {
  const ext = String(name || '')
    .toLowerCase()
    .split('.')
    .pop();
  if (/^(jpe?g|png|gif|webp|heic|heif|bmp|avif|svg)$/.test(ext)) return 'image';
  if (/^(mp4|mov|m4v|webm|mkv|avi|3gp)$/.test(ext)) return 'video';
  return 'file';
}
