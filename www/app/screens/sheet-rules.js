// Words of the send sheet that depend only on the devices, free of the page.
import { kindText } from './kinds.js';

export function retentionText(days) {
  const d = Number(days);
  if (d === 0) return 'until it is sent';
  if (d === 1) return '1 day';
  return (Number.isFinite(d) && d > 0 ? d : 7) + ' days';
}

export function sheetSubtitle(devs, canEncrypt) {
  if (devs.length > 1) return 'Send to all of them';
  const d = devs[0];
  let s;
  if (d.offline) s = 'Offline · queue for later';
  else if (d.isHost) s = 'Host';
  else if (d.isApp) s = 'Tavrin app';
  else s = kindText(d.kind);
  return canEncrypt ? s + ' · 🔒 encrypted' : s;
}

export function offlineNote(dev, retentionDays) {
  const first =
    '📬 ' +
    dev.name +
    ' is offline. Pick files and Tavrin holds them here, then sends them by itself the moment ' +
    dev.name +
    ' is back on this Wi-Fi.';
  const browser = !dev.isApp && !dev.isHost;
  return [
    first,
    browser
      ? "It's a browser, so this works only while Tavrin stays open here (a closed browser tab can't be woken up)."
      : 'Kept for ' + retentionText(retentionDays) + ". You get a notification when it's delivered.",
  ];
}

export function forgetPrompt(name, queued) {
  return queued > 0
    ? 'Tap again: forget ' + name + ' and cancel ' + queued + ' queued drop(s)'
    : 'Tap again to forget ' + name;
}

export function infoLine(ver, route, net) {
  const parts = [];
  if (ver) parts.push('Tavrin ' + ver);
  if (route) parts.push('route ' + route);
  if (net) parts.push(net);
  return parts.join(' · ');
}

export function offerSummary(files, sizeText, hasBundle) {
  const n = files;
  return n + (n === 1 ? ' file · ' : ' files · ') + sizeText + (hasBundle ? ' · sent as one fast stream' : '');
}

export function selectBarText(n) {
  return n ? n + ' selected' : 'Tap devices to select';
}

export function selectSendText(n) {
  return n > 1 ? 'Send to ' + n + ' devices' : 'Send';
}

export const OLD_HINT = (v) =>
  'ℹ️ Other device is on v' + v + ' — update it for faster transfers. Sending still works (files go one by one).';
