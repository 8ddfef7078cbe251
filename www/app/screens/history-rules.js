// The transfer history's rules, free of the page: one entry per transfer id, newest first,
// at most HMAX; an update keeps the entry's first time and its place.

export const HMAX = 500;
const MAX_FILES = 200;
const TEXT_KEEP = 2000;
const END_STATES = ['done', 'failed', 'declined', 'cancelled'];

export function putEntry(list, entry) {
  const out = Array.isArray(list) ? list.slice() : [];
  const at = out.findIndex((e) => e && e.id === entry.id);
  if (at >= 0) out[at] = { ...entry, at: out[at].at || entry.at };
  else out.unshift(entry);
  return out.slice(0, HMAX);
}

export function removeEntry(list, id) {
  return (Array.isArray(list) ? list : []).filter((e) => e && e.id !== id);
}

// A history entry for a finished file transfer.
export function entryForTransfer(tr, now = Date.now()) {
  const files = (tr.files || []).flatMap((f, i) => {
    // A bundle stands for the files inside it.
    if (Array.isArray(f.bundle) && f.bundle.length) {
      return f.bundle.map((b) => ({ name: baseName(b.rel), rel: b.rel, size: b.size || 0, path: '' }));
    }
    return [
      {
        name: f.name || baseName(f.rel),
        rel: f.rel || f.name || '',
        size: f.size || 0,
        path: f.savedAs || f.path || (tr.paths && tr.paths[i]) || '',
      },
    ];
  });
  const size = files.reduce((n, f) => n + (Number(f.size) || 0), 0);
  return {
    id: tr.id,
    dir: tr.dir === 'in' ? 'in' : 'out',
    at: now,
    peer: tr.peer || '',
    peerName: tr.peerName || '',
    status: END_STATES.includes(tr.state) ? tr.state : 'failed',
    err: tr.error ? String(tr.error) : '',
    via: tr.via || '',
    e2e: true,
    files: files.slice(0, MAX_FILES),
    count: files.length,
    size: size || tr.total || 0,
  };
}

export function entryForText({ id, dir, peer, peerName, text, status = 'done', err = '' }, now = Date.now()) {
  const t = String(text || '');
  return {
    id,
    dir,
    at: now,
    peer,
    peerName,
    status,
    err,
    via: '',
    e2e: true,
    text: t.slice(0, TEXT_KEEP),
    files: [],
    count: 0,
    size: t.length,
  };
}

export function baseName(rel) {
  const s = String(rel || '');
  return s.slice(s.lastIndexOf('/') + 1);
}

// "💬 " and the text's start; one file by name; several by top folder (or first name).
export function entryTitle(e) {
  if (typeof e.text === 'string') return '💬 ' + e.text.slice(0, 60);
  const files = e.files || [];
  const count = e.count || files.length;
  if (!files.length) return count ? count + ' files' : '';
  if (count <= 1) return files[0].name || baseName(files[0].rel);
  const rel = String(files[0].rel || '');
  const head = rel.includes('/') ? rel.slice(0, rel.indexOf('/')) : files[0].name || rel;
  return head + ' + ' + (count - 1) + ' more';
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function entryTime(at, now = Date.now()) {
  const d = new Date(at);
  const n = new Date(now);
  const hm = String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  const today = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  return today ? 'Today ' + hm : d.getDate() + ' ' + MONTHS[d.getMonth()] + ' ' + hm;
}

export function entryStatus(e) {
  return e.status === 'done' ? '✓' : '✕ ' + e.status;
}

export function filterEntries(list, segment) {
  if (segment === 'out') return list.filter((e) => e.dir === 'out');
  if (segment === 'in') return list.filter((e) => e.dir === 'in');
  return list;
}
