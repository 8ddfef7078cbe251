// The transfer history: written when a file transfer ends and when a text goes or comes,
// kept in "kx-history", shown in the history sheet with Open, Re-share and Delete.
import { S, IS_HOST_UI } from '../state.js';
import { store } from '../store.js';
import { toast } from '../ui.js';
import { fmtSize } from '../format.js';
import { allDevices, canEncryptTo, findDevice } from '../devices.js';
import { saveEntry, sendFiles, viewUrl } from '../transfer/index.js';
import { h, fill } from './dom.js';
import { openSheet, closeSheet, isOpen } from './sheets.js';
import {
  putEntry,
  removeEntry,
  entryForTransfer,
  entryForText,
  entryTitle,
  entryTime,
  entryStatus,
  filterEntries,
} from './history-rules.js';
import { copyText } from './activity.js';
import { sendText } from './send.js';

let segment = 'all';
// Files of this page's life, by transfer id: sent items and received saved blobs.
const sentItems = new Map();

export function readHistory() {
  const list = store.get('history', []);
  return Array.isArray(list) ? list : [];
}

function save(list) {
  store.set('history', list);
  if (isOpen('historyModal')) drawList();
}

export function recordTransfer(tr) {
  if (!tr || !tr.id || tr.isText) return;
  if (tr.dir === 'out' && tr.items) sentItems.set(tr.id, tr.items);
  save(putEntry(readHistory(), entryForTransfer(tr)));
}

export function recordText(t) {
  save(putEntry(readHistory(), entryForText(t)));
}

function receivedBlobs(e) {
  const tr = S.transfers && S.transfers[e.id];
  return tr && tr.dir === 'in' && tr.saved && tr.saved.length ? tr.saved : null;
}

function sentFiles(e) {
  const tr = S.transfers && S.transfers[e.id];
  return sentItems.get(e.id) || (tr && tr.dir === 'out' && tr.items) || null;
}

function savedPaths(e) {
  return (e.files || []).map((f) => f.path).filter(Boolean);
}

function openAction(e) {
  if (typeof e.text === 'string') return () => copyText(e.text);
  const paths = savedPaths(e);
  const native = globalThis.kxNative;
  const android = globalThis.KXAndroid;
  if (paths.length && native && typeof native.openPath === 'function') {
    return () => (paths.length > 1 && native.openFolder ? native.openFolder() : native.openPath(paths[0]));
  }
  if (paths.length && android && typeof android.openPath === 'function') return () => android.openPath(paths[0]);
  const blobs = receivedBlobs(e);
  if (blobs) return () => blobs.forEach((f, i) => setTimeout(() => saveEntry(f), i * 400));
  const items = sentFiles(e);
  if (items && items.length) {
    return () =>
      items.forEach(({ file }) => {
        const url = viewUrl(file);
        window.open(url, '_blank', 'noopener');
        setTimeout(() => URL.revokeObjectURL(url), 60000);
      });
  }
  return null;
}

function row(e) {
  const open = openAction(e);
  const isText = typeof e.text === 'string';
  return h(
    'li',
    { class: 'h-row', dataset: { id: e.id } },
    h('span', { class: 'h-dir', 'aria-hidden': 'true', text: e.dir === 'in' ? '⬇️' : '⬆️' }),
    h(
      'div',
      { class: 'h-main' },
      h('div', { class: 'h-title', text: entryTitle(e) }),
      h(
        'div',
        { class: 'h-meta' },
        h('span', { text: (e.dir === 'in' ? 'from ' : 'to ') + (e.peerName || 'device') }),
        h('span', { text: isText ? 'text' : fmtSize(e.size || 0) }),
        h('span', { text: entryTime(e.at) }),
        h('span', { class: 'h-status ' + (e.status === 'done' ? 'ok' : 'bad'), text: entryStatus(e) }),
        h('span', { title: 'End-to-end encrypted', text: '🔒' }),
      ),
    ),
    h(
      'div',
      { class: 'h-actions' },
      h('button', {
        class: 'btn small',
        type: 'button',
        text: isText ? 'Copy' : 'Open',
        disabled: !open,
        onclick: () =>
          open ? open() : toast('This browser does not keep files after a reload. Look in your Downloads.', 4000),
      }),
      h('button', { class: 'btn small', type: 'button', text: 'Re-share', onclick: () => openReshare(e) }),
      h('button', {
        class: 'btn small ghost',
        type: 'button',
        text: 'Delete',
        'aria-label': 'Delete ' + entryTitle(e),
        onclick: () => {
          save(removeEntry(readHistory(), e.id));
          toast('Removed from history');
        },
      }),
    ),
  );
}

function drawList() {
  const list = document.querySelector('#historyModal .h-list');
  if (!list) return;
  const items = filterEntries(readHistory(), segment);
  fill(list, items.length ? items.map(row) : h('li', { class: 'muted h-empty', text: 'Nothing here yet.' }));
  for (const b of document.querySelectorAll('#historyModal .seg button'))
    b.setAttribute('aria-pressed', String(b.dataset.seg === segment));
}

export function openHistory() {
  const seg = h(
    'div',
    { class: 'seg', role: 'group', 'aria-label': 'Show' },
    [
      ['all', 'All'],
      ['out', 'Sent'],
      ['in', 'Received'],
    ].map(([k, label]) =>
      h('button', {
        type: 'button',
        class: 'seg-btn',
        dataset: { seg: k },
        text: label,
        onclick: () => {
          segment = k;
          drawList();
        },
      }),
    ),
  );
  openSheet('historyModal', {
    title: 'Received & history',
    icon: '🕘',
    wide: true,
    body: [seg, h('ul', { class: 'h-list' })],
    foot: [
      h('button', {
        class: 'btn ghost',
        type: 'button',
        text: 'Clear history',
        onclick: () => {
          if (!window.confirm('Clear the whole transfer history? Files you received stay where they are.')) return;
          save([]);
          toast('History cleared');
        },
      }),
    ],
  });
  drawList();
}

function reshareTargets() {
  return allDevices().filter((d) => !d.offline && canEncryptTo(d));
}

function openReshare(e) {
  const devs = reshareTargets();
  if (!devs.length) {
    toast('No device to send to right now');
    return;
  }
  const boxes = devs.map((d) =>
    h('label', { class: 'tick' }, h('input', { type: 'checkbox', value: d.id }), ' ' + d.name),
  );
  const body = openSheet('reshareModal', {
    title: 'Re-share',
    subtitle: entryTitle(e),
    icon: '↗️',
    body: [h('div', { class: 'tick-list' }, boxes)],
    foot: [h('button', { class: 'btn primary', type: 'button', text: 'Send', onclick: () => reshare(e, body) })],
  });
}

async function reshare(e, body) {
  const ids = [...body.querySelectorAll('input:checked')].map((i) => i.value);
  if (!ids.length) {
    toast('Choose at least one device');
    return;
  }
  const devs = ids.map((id) => allDevices().find((d) => d.id === id) || findDevice(id)).filter(Boolean);
  if (typeof e.text === 'string') {
    await sendText(devs, e.text);
    closeSheet('reshareModal');
    return;
  }
  const paths = savedPaths(e);
  const native = globalThis.kxNative;
  if (IS_HOST_UI && paths.length && native && typeof native.sendPaths === 'function') {
    for (const d of devs) native.sendPaths(d.id, paths);
    closeSheet('reshareModal');
    return;
  }
  const items = sentFiles(e) || (await itemsFromSaved(receivedBlobs(e)));
  if (!items) {
    toast('Pick the file again: browsers forget files after a reload', 4000);
    return;
  }
  for (const d of devs) sendFiles(d, items);
  closeSheet('reshareModal');
}

async function itemsFromSaved(saved) {
  if (!saved) return null;
  try {
    return await Promise.all(
      saved.map(async (f) => ({
        file: new File([await (await fetch(f.url)).blob()], String(f.name).split('/').pop()),
        rel: f.name,
      })),
    );
  } catch {
    return null;
  }
}
