// The words and numbers of the Activity cards and the live bar, free of the page.

export const MOVING = ['sending', 'receiving'];
export const ACTIVE = ['sending', 'receiving', 'waiting', 'connecting'];
export const ENDED = ['done', 'failed', 'declined', 'cancelled'];

const STATE_TEXT = {
  waiting: 'Waiting for accept…',
  away: 'Waiting for the device to come back',
  connecting: 'Connecting…',
  sending: 'Sending',
  receiving: 'Receiving',
  done: 'Done ✓',
  failed: 'Failed',
  stopped: 'Stopped',
  declined: 'Declined',
  cancelled: 'Cancelled',
  saving: 'Saving in your browser downloads',
};

export function stateText(tr) {
  const base = STATE_TEXT[tr.state] || String(tr.state || '');
  return tr.error ? base + ': ' + tr.error : base;
}

// "<name>", "<n> files" or "<top folder> (<n> files)", then the arrow and the other device.
export function cardTitle(tr) {
  const peer = tr.peerName || 'device';
  if (tr.isText) return (tr.dir === 'in' ? 'Text from ' : 'Text to ') + peer;
  const files = realFiles(tr.files);
  let what;
  if (files.length === 1) what = files[0].name || files[0].rel || '1 file';
  else {
    const folder = topFolder(files);
    what = folder ? folder + ' (' + files.length + ' files)' : files.length + ' files';
  }
  return what + ' ' + (tr.dir === 'in' ? '←' : '→') + ' ' + peer;
}

// A bundle entry stands for the files inside it.
export function realFiles(files) {
  return (files || []).flatMap((f) =>
    Array.isArray(f.bundle) && f.bundle.length
      ? f.bundle.map((b) => ({ name: String(b.rel).split('/').pop(), rel: b.rel, size: b.size }))
      : [f],
  );
}

function topFolder(files) {
  const rel = String((files[0] && files[0].rel) || '');
  const cut = rel.indexOf('/');
  if (cut <= 0) return '';
  const head = rel.slice(0, cut);
  return files.every((f) => String(f.rel || '').startsWith(head + '/')) ? head : '';
}

// Speed over the samples of the last 3000 ms (two kept at least), once the samples span
// more than 200 ms; a finished transfer shows its average.
export function addSample(samples, t, sent) {
  samples.push({ t, sent });
  while (samples.length > 2 && t - samples[0].t > 3000) samples.shift();
  return samples;
}

export function speedOf(tr, samples) {
  if (ENDED.includes(tr.state)) {
    const secs = ((tr.tEnd || 0) - (tr.t0 || 0)) / 1000;
    return tr.state === 'done' && secs > 0 && tr.total > 0 ? tr.total / secs : 0;
  }
  if (!samples || samples.length < 2) return 0;
  const a = samples[0];
  const b = samples[samples.length - 1];
  if (b.t - a.t <= 200) return 0;
  return Math.max(0, ((b.sent - a.sent) * 1000) / (b.t - a.t));
}

export function secondsLeft(tr, speed) {
  if (!(speed > 0) || !MOVING.includes(tr.state)) return -1;
  return Math.max(0, (tr.total - tr.sent) / speed);
}

export function percentOf(tr) {
  if (tr.state === 'done') return 100;
  return tr.total > 0 ? Math.min(100, Math.floor((tr.sent / tr.total) * 100)) : 0;
}

// The group card of a send to several devices.
export function groupSummary(trs) {
  const done = trs.filter((t) => t.state === 'done').length;
  const failed = trs.filter((t) => ['failed', 'declined', 'cancelled'].includes(t.state)).length;
  const avg = trs.length ? Math.floor(trs.reduce((n, t) => n + percentOf(t), 0) / trs.length) : 0;
  const chips = trs.map((t) => ({
    id: t.id,
    name: t.peerName,
    text: t.state === 'done' ? '✓' : ENDED.includes(t.state) ? '✕ ' + t.state : percentOf(t) + '%',
  }));
  return { done, failed, avg, chips };
}

// The device's progress ring: its unfinished transfers plus its queue items that are sending.
export function deviceProgress(deviceId, transfers, queueItems) {
  let total = 0;
  let sent = 0;
  let active = false;
  for (const tr of transfers) {
    if (tr.peer !== deviceId || tr.finished || !ACTIVE.includes(tr.state)) continue;
    total += tr.total || 0;
    sent += tr.sent || 0;
    active = true;
  }
  for (const q of queueItems || []) {
    if (q.to !== deviceId || q.state !== 'sending') continue;
    total += q.total || q.size || 0;
    sent += q.sent || 0;
    active = true;
  }
  return { active, pct: total > 0 ? Math.min(100, (sent / total) * 100) : 0 };
}

export function isLink(text) {
  return /^https?:\/\/\S+$/i.test(String(text || '').trim());
}
