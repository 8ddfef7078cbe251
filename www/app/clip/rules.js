// The clipboard panel's words and lists as pure functions over plain records, so Node tests
// can check every case. `hostUi` is whether the page is the host window.
import { kindIcon } from '../screens/kinds.js';

export const ALL = '*';

// The target entries: "*" first in the host window when two or more of the devices share;
// then each device with its icon, " (host)" for the host and " · 📋 on" while it shares.
export function targetEntries(devices, sharing, hostUi) {
  const on = devices.filter((d) => sharing.includes(d.id));
  const out = [];
  if (hostUi && on.length > 1)
    out.push({ value: ALL, text: 'All ' + on.length + ' devices with clipboard sharing on' });
  for (const d of devices) {
    out.push({
      value: d.id,
      text: kindIcon(d) + ' ' + d.name + (d.isHost ? ' (host)' : '') + (sharing.includes(d.id) ? ' · 📋 on' : ''),
    });
  }
  return out;
}

export function hintText(devices, sharing, hostUi) {
  if (!hostUi) return 'Clips are end-to-end encrypted, like files. The last 20 stay on this device.';
  const names = devices.filter((d) => sharing.includes(d.id)).map((d) => d.name);
  return names.length
    ? 'Clipboard sharing is on with ' + names.join(', ') + ". Clips from them land on this device's clipboard."
    : 'Turn on "Share clipboard" for a trusted device (tap it) to copy here and paste there.';
}

const twoDigits = (n) => String(n).padStart(2, '0');

// Hours and minutes of a time in ms, in this device's time zone.
export function clockOf(at) {
  const d = new Date(Number(at) || 0);
  return twoDigits(d.getHours()) + ':' + twoDigits(d.getMinutes());
}

// The line under a clip: direction, the other device, the time, whether it was applied.
export function clipMeta(c) {
  return (
    (c.dir === 'out' ? '⬆️ to ' : '⬇️ from ') +
    (c.peerName || 'device') +
    ' · ' +
    clockOf(c.at) +
    (c.applied ? ' · on clipboard' : '')
  );
}

// The host's answer to a send to everyone sharing.
export function sentToText(n) {
  const count = Number(n) || 0;
  return count
    ? '📋 Sent to ' + count + ' device' + (count === 1 ? '' : 's')
    : 'No device has clipboard sharing on (tap a device to switch it on)';
}

// The toast for an arrived clip.
export function arrivedText(name, isLink, applied) {
  return (
    (applied ? '📋 Copied from ' : '📋 Clip from ') +
    name +
    (isLink ? ': a link (tap Open)' : applied ? '. Paste it anywhere' : '')
  );
}

// The one-time question when sharing is first switched on.
export function autoQuestion(name) {
  return (
    "Also send this PC's clipboard to " +
    (name || 'it') +
    ' automatically whenever you copy?\n\nYou can change this any time under "Clipboard & text".'
  );
}
