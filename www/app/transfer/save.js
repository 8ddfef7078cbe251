// Handing received files to the browser: each becomes an object URL, kept for the card's
// Save buttons and the history, and (unless quiet) a download starts at once. Held files
// count against a memory budget; the oldest are let go once they are a minute old.
// Every object URL made here is typed "application/octet-stream": the page's origin holds
// this device's private key, and a received HTML or SVG file opened from a same-origin
// "blob:" address must be downloaded, never rendered (and never run) beside it.
import { Q, T } from '../state.js';
import { toast } from '../ui.js';
import { updateTr } from './record.js';
import { emit, on } from '../events.js';
import { makeZip } from './zip.js';
import { fileType } from '../format.js';
import { log } from './env.js';
import { cleanRel } from '../names.js';

const MiB = 1048576;
const KEEP_MIN_MS = 60000;
const DEFAULT_BUDGET_MB = 1200;
const ZIP_KEEP_MS = 120000; // the archive exists only for its download
const DOWNLOAD_TYPE = 'application/octet-stream';

// An object URL for received bytes that the browser can only save, whatever they hold.
export function downloadUrl(blob) {
  return URL.createObjectURL(blob.type === DOWNLOAD_TYPE ? blob : new Blob([blob], { type: DOWNLOAD_TYPE }));
}

// This page's received files by transfer id (the history's Open button uses them).
export const receivedFiles = {};

const held = []; // {tr, entry, at}, oldest first

// A failed or cancelled receive frees what it gathered of its unfinished files; the files
// it completed stay (and were handed to the downloads).
on('tr-finish', (tr) => {
  if (tr.dir === 'in' && (tr.state === 'failed' || tr.state === 'cancelled')) tr.sinks = {};
});

export function budgetBytes() {
  const asked = Number(Q.keepmb);
  return (Number.isFinite(asked) && asked > 0 ? asked : DEFAULT_BUDGET_MB) * MiB;
}

// The files to let go so that the held bytes fit the budget: oldest first, never the last
// one held, never one saved less than a minute ago. Pure, for tests.
export function overBudget(list, budget, now, keepMinMs = KEEP_MIN_MS) {
  let total = list.reduce((n, h) => n + h.entry.size, 0);
  const out = [];
  for (let i = 0; total > budget && list.length - i > 1 && now - list[i].at > keepMinMs; i++) {
    out.push(list[i]);
    total -= list[i].entry.size;
  }
  return out;
}

// The object URL of a file being let go lives on this long, for a download just started.
const SAVE_GRACE_MS = 60000;

// Lets go of a held file. One the person has not saved yet (the quiet files of a large
// bundle) is handed to the downloads first: the budget frees memory, it never loses a file.
function release(h) {
  if (h.entry.downloaded) {
    URL.revokeObjectURL(h.entry.url);
  } else {
    saveEntry(h.entry);
    log('saved before letting go', h.entry.name);
    const url = h.entry.url;
    setTimeout(() => URL.revokeObjectURL(url), SAVE_GRACE_MS);
  }
  const saved = h.tr.saved;
  const at = saved.indexOf(h.entry);
  if (at >= 0) saved.splice(at, 1);
  if (!saved.length) delete receivedFiles[h.tr.id];
  log('released', h.entry.name);
  // A finished card still has to lose its Save button.
  if (h.tr.finished) emit('tr-update', h.tr);
  else updateTr(h.tr);
}

function applyBudget() {
  const gone = overBudget(held, budgetBytes(), Date.now(), T.keepMinMs ?? KEEP_MIN_MS);
  held.splice(0, gone.length);
  for (const h of gone) release(h);
}

// Types a browser shows without running anything of the file. SVG is an image that can
// hold scripts, so it is not among them.
const VIEWABLE = /^(image\/(png|jpeg|gif|webp|avif|bmp)|video\/[\w.+-]+|audio\/[\w.+-]+|text\/plain|application\/pdf)$/;

// An object URL for opening a file in a tab: as itself when its type is one of those,
// otherwise typed for download like received data.
export function viewUrl(file) {
  return VIEWABLE.test(String(file.type || '').toLowerCase()) ? URL.createObjectURL(file) : downloadUrl(file);
}

// Starts the browser's download of a kept file under its name (folders joined by "_").
function download(name, url) {
  const a = document.createElement('a');
  a.href = url;
  a.download = String(name).replace(/\//g, '_');
  a.hidden = true;
  document.body.appendChild(a);
  a.click();
  a.remove();
}

// A kept file handed to the downloads (the Save buttons, the budget).
export function saveEntry(entry) {
  entry.downloaded = true;
  download(entry.name, entry.url);
}

export function saveBlob(rawName, blob, tr, quiet) {
  const name = cleanRel(rawName, '');
  const url = downloadUrl(blob);
  const entry = { name, url, size: blob.size, type: fileType(name) };
  if (tr) {
    tr.saved = tr.saved || [];
    tr.saved.push(entry);
    receivedFiles[tr.id] = tr.saved;
  }
  T.received.push({ tid: tr ? tr.id : '', name, size: blob.size, url });
  if (!quiet) saveEntry(entry);
  held.push({ tr: tr || { id: '', saved: [], finished: true }, entry, at: Date.now() });
  applyBudget();
  return entry;
}

// One stored ZIP of every file this transfer still holds.
export async function saveZip(tr) {
  const saved = (tr && tr.saved) || [];
  toast('Making one ZIP of ' + saved.length + ' files…');
  try {
    const files = [];
    for (const s of saved) files.push({ name: s.name, blob: await (await fetch(s.url)).blob() });
    let shownAt = 0;
    const zip = await makeZip(files, (read, total) => {
      if (Date.now() - shownAt < 500) return;
      shownAt = Date.now();
      toast('Making one ZIP of ' + saved.length + ' files… ' + Math.floor((100 * read) / total) + '%');
    });
    const url = URL.createObjectURL(zip); // "application/zip": downloaded, never shown
    const name = 'Tavrin-' + saved.length + '-files.zip';
    T.received.push({ tid: tr.id, name, size: zip.size, url, zip: true });
    download(name, url);
    setTimeout(() => URL.revokeObjectURL(url), ZIP_KEEP_MS);
    return { name, url, size: zip.size };
  } catch (e) {
    toast('ZIP failed: ' + (e.message || e));
    return null;
  }
}
