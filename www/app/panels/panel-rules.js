// The words and states of the room, Drop Queue and save-folder panels, free of the page, so
// Node tests can check every case. `memberState` comes from KXClip and is passed in.
import { fmtSize } from '../format.js';
import { retentionText } from '../screens/sheet-rules.js';

const plural = (n, one, many = one + 's') => n + ' ' + (n === 1 ? one : many);
const own = (obj, key) => !!obj && typeof obj === 'object' && Object.hasOwn(obj, key);

// ---- Room ----

export function memberCountText(n) {
  return n > 0 ? plural(n, 'member') : 'waiting for people to scan…';
}

// The ids one drop has a row for: those offered it, those it failed for, then the members
// who have neither (in that order, each once).
export function dropRowIds(drop, members) {
  const ids = [];
  const add = (id) => {
    if (id && !ids.includes(id)) ids.push(id);
  };
  Object.keys((drop && drop.tids) || {}).forEach(add);
  Object.keys((drop && drop.err) || {}).forEach(add);
  (members || []).forEach((m) => add(m && m.id));
  return ids;
}

// One row's state {state, pct, reason}: "none" (no offer yet), "failed", or memberState of
// the page's own record of the offer. `left` holds the transfer ids of members who left
// before their copy was done.
export function rowState(drop, id, { transfers, left, memberState }) {
  const tid = own(drop && drop.tids, id) ? drop.tids[id] : '';
  if (!tid) {
    const err = own(drop && drop.err, id) ? String(drop.err[id] || '') : '';
    return err ? { state: 'failed', pct: 0, reason: err } : { state: 'none', pct: 0, reason: '' };
  }
  const tr = (transfers && transfers[tid]) || null;
  if (left && left.has(tid) && !(tr && tr.state === 'done')) {
    return { state: 'failed', pct: sentPct(tr), reason: 'left' };
  }
  // Offered before this page was opened (another host window, a reload): how far it got is
  // not known here, but the member did not join after the drop.
  if (!tr) return { state: 'offered', pct: 0, reason: '' };
  return memberState(tr, true);
}

// How much of a copy went out, in whole percent below 100 (a copy cut off is never whole).
function sentPct(tr) {
  const total = Number(tr && tr.total) || 0;
  return total > 0 ? Math.max(0, Math.min(99, Math.floor(((Number(tr.sent) || 0) / total) * 100))) : 0;
}

const FAILED_WORD = { left: 'Left', declined: 'Declined' };

export function rowLabel(st) {
  switch (st.state) {
    case 'done':
      return '✅ Done';
    case 'failed':
      return '❌ ' + (FAILED_WORD[st.reason] || 'Failed') + (st.pct > 0 ? ' at ' + st.pct + '%' : '');
    case 'sending':
      return '⬇️ ' + st.pct + '%';
    case 'waiting':
      return '⏳ Starting…';
    case 'offered':
      return '📨 Offered';
    default:
      return '🆕 Joined after this drop';
  }
}

// The drop card's count line: "<done>/<rows − fresh> got it ✅" and "<n> failed".
export function dropSummary(states) {
  const done = states.filter((s) => s.state === 'done').length;
  const fresh = states.filter((s) => s.state === 'none').length;
  const failed = states.filter((s) => s.state === 'failed').length;
  return { got: done + '/' + (states.length - fresh) + ' got it ✅', failed: failed ? failed + ' failed' : '' };
}

// Members that have no offer of this drop yet (what "room-send" without `to` offers to).
export function newMembers(drop, members) {
  return (members || []).filter((m) => m && m.id && !own(drop && drop.tids, m.id));
}

export function sendNewText(n) {
  return 'Send to ' + n + ' new ' + (n === 1 ? 'member' : 'members');
}

// What a new room info changes. Every member of the previous info missing from the new one
// has its unfinished drop transfers (not done; the copy may have failed as the member went)
// added to `left`. In auto mode a member who is present
// again gets each drop whose copy was cut off sent once more: the list of {drop, id, tid}
// to send, not yet in `seen` (the caller notes them there).
export function roomChanges(prev, next, transfers, left, seen) {
  const addLeft = [];
  const nowIds = new Set(((next && next.members) || []).map((m) => m && m.id));
  const drops = (next && next.drops) || (prev && prev.drops) || [];
  for (const m of (prev && prev.members) || []) {
    if (!m || nowIds.has(m.id)) continue;
    for (const d of drops) {
      const tid = own(d.tids, m.id) ? d.tids[m.id] : '';
      const tr = tid && transfers ? transfers[tid] : null;
      if (tid && !left.has(tid) && !(tr && tr.state === 'done')) addLeft.push(tid);
    }
  }
  const resend = [];
  if (next && next.auto) {
    const gone = new Set([...left, ...addLeft]);
    for (const d of next.drops || []) {
      for (const id of nowIds) {
        const tid = own(d.tids, id) ? d.tids[id] : '';
        if (tid && gone.has(tid) && !seen.has(tid)) resend.push({ drop: d.id, id, tid });
      }
    }
  }
  return { addLeft, resend };
}

export function roomBannerLines(hostName, code) {
  return [
    "👥 You're in " + (hostName || 'the') + "'s room · code " + code,
    'Files ' +
      (hostName || 'the host') +
      ' drops arrive here by themselves, end-to-end encrypted. Keep this page open.',
  ];
}

// ---- Drop Queue ----

export const QUEUE_LIVE = ['waiting', 'sending', 'failed', 'declined'];

export function queueCount(items) {
  return (items || []).filter((q) => q && (q.state === 'waiting' || q.state === 'sending')).length;
}

// 48 hours or more in whole days, 1 hour or more in whole hours, else whole minutes (≥ 1).
export function timeLeft(ms) {
  const m = Math.max(0, Number(ms) || 0);
  const hours = m / 3600000;
  if (hours >= 48) return Math.floor(hours / 24) + ' days';
  if (hours >= 1) return Math.floor(hours) + ' h';
  return Math.max(1, Math.floor(m / 60000)) + ' min';
}

const STATE_CHIP = {
  sending: 'Sending',
  delivered: 'Delivered ✅',
  failed: 'Failed',
  declined: 'Declined',
  expired: 'Expired',
};

export function queueStateText(item) {
  if (item.state === 'waiting') {
    if (Number(item.retryIn) > 0) return 'Retrying in ' + timeLeft(item.retryIn);
    return item.err ? 'Waiting · ' + item.err : 'Waiting';
  }
  return STATE_CHIP[item.state] || String(item.state || '');
}

export function queueTitle(item) {
  const names = (Array.isArray(item.names) ? item.names : []).join(', ');
  const more = Number(item.more) > 0 ? ' +' + Number(item.more) : '';
  return names + more + ' → ' + (item.toName || 'device');
}

export function queuePct(item) {
  const total = Number(item.total) || 0;
  return total > 0 ? Math.min(100, Math.floor(((Number(item.sent) || 0) / total) * 100)) : 0;
}

export function queueMeta(item, now) {
  const files = Number(item.files) || 0;
  let s = plural(files, 'file') + ' · ' + fmtSize(Number(item.total) || 0);
  if (item.state === 'sending') s += ' · ' + queuePct(item) + '%';
  const exp = Number(item.exp) || 0;
  if ((item.state === 'waiting' || item.state === 'failed') && exp > 0) s += ' · expires in ' + timeLeft(exp - now);
  if (item.browser) s += ' · while this app is open';
  if ((item.state === 'failed' || item.state === 'declined') && item.err) s += ' · ' + item.err;
  return s;
}

export const canRetry = (item) => ['failed', 'declined', 'expired'].includes(item.state);
export const canCancel = (item) => item.state !== 'delivered';
export const hasFinished = (items) => (items || []).some((q) => q && !QUEUE_LIVE.includes(q.state));

export function queueFoot(ttlDays) {
  return (
    'Sent by itself when the device is back on this Wi-Fi, with retries. Kept for ' +
    retentionText(ttlDays) +
    ' (Settings).'
  );
}

const BIG_COPY = 500000000;

export function queuedText(msg) {
  const name = msg.toName || 'the device';
  if (msg.dup) return '📬 Already queued for ' + name;
  const files = Number(msg.files) || 0;
  let s =
    '📬 Queued ' +
    plural(files, 'file') +
    ' (' +
    fmtSize(Number(msg.total) || 0) +
    ') for ' +
    name +
    '. It goes the moment ' +
    name +
    ' is back';
  if (Number(msg.copied) > BIG_COPY) s += ' · ' + fmtSize(Number(msg.copied)) + " kept in Tavrin's storage until then";
  return s;
}

export const RETENTION_CHOICES = [
  [1, '1 day'],
  [7, '7 days'],
  [30, '30 days'],
  [0, 'Until sent (never expire)'],
];

// ---- Save folder ----

// The default folder as the reset button names it.
export function shortDefault(defaultLabel) {
  const d = String(defaultLabel || '');
  if (/Downloads?[\\/]Tavrin$/.test(d)) return 'Downloads/Tavrin';
  return d || 'default';
}

export function saveDirLabel(sd, downloadDir) {
  return (sd && sd.label) || downloadDir || '';
}

export const showReset = (sd) => !!sd && (!!sd.custom || !!sd.chosen);
