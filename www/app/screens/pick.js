// Picking what to send: the host window's native picker through its bridge, or the
// browser's own pickers; photos and videos first show a grid of thumbnails.
import { IS_HOST_UI } from '../state.js';
import { $, toast, focusSoon } from '../ui.js';
import { fmtSize, fileType } from '../format.js';
import { h } from './dom.js';
import { openSheet, closeSheet } from './sheets.js';
import { sendFilesTo } from './send.js';

const INPUT = { media: 'pickMedia', files: 'pickFiles', folder: 'pickFolder' };
let pending = null; // {targets, mode, done} of the browser picker that is open

export function pickFor(targets, mode, done = () => {}) {
  closeSheet('sheet');
  const native = globalThis.kxNative;
  if (IS_HOST_UI && native && typeof native.pick === 'function' && targets.some((d) => d.isApp || !d.isHost)) {
    native.pick(targets.map((d) => d.id).join(','), mode);
    done();
    return;
  }
  if (targets.some((d) => d.offline)) {
    toast('Queueing needs the Tavrin app window on this device', 4000);
    return;
  }
  const left = targets.filter((d) => !d.isApp);
  if (!left.length) {
    toast('Use the app to send to another app', 4000);
    return;
  }
  const input = $(INPUT[mode]);
  if (!input) return;
  pending = { targets: left, mode, done };
  input.value = '';
  input.click();
}

function itemsOf(files, mode) {
  return [...files].map((file) => ({
    file,
    rel: mode === 'folder' && file.webkitRelativePath ? file.webkitRelativePath : file.name,
  }));
}

function picked(mode, files) {
  const p = pending;
  pending = null;
  if (!p || !files || !files.length) return;
  const items = itemsOf(files, mode);
  if (mode === 'media') {
    openGrid(p.targets, items, p.done);
    return;
  }
  sendFilesTo(p.targets, items);
  p.done();
}

// The grid of picked photos and videos, all selected at first.
function openGrid(targets, items, done) {
  const chosen = new Set(items.map((_, i) => i));
  const urls = [];
  const count = h('p', { class: 'grid-count', 'aria-live': 'polite' });
  const send = h('button', { class: 'btn primary', type: 'button', text: 'Send' });
  const update = () => {
    const size = items.reduce((n, it, i) => n + (chosen.has(i) ? it.file.size : 0), 0);
    count.textContent = chosen.size + ' selected · ' + fmtSize(size);
    send.disabled = chosen.size === 0;
  };
  const cells = items.map((it, i) => {
    const type = fileType(it.file.name) === 'file' ? (it.file.type || '').split('/')[0] : fileType(it.file.name);
    let thumb;
    if (type === 'image' || type === 'video') {
      const url = URL.createObjectURL(it.file);
      urls.push(url);
      thumb =
        type === 'image'
          ? h('img', { src: url, alt: '', loading: 'lazy', decoding: 'async' })
          : h('video', { src: url, muted: true, preload: 'metadata' });
    } else {
      thumb = h('span', { class: 'thumb-file', text: '📄' });
    }
    const cell = h(
      'button',
      { class: 'thumb on', type: 'button', 'aria-pressed': 'true', 'aria-label': it.file.name, title: it.file.name },
      thumb,
      h('span', { class: 'tick-mark', 'aria-hidden': 'true', text: '✓' }),
    );
    cell.addEventListener('click', () => {
      if (chosen.has(i)) chosen.delete(i);
      else chosen.add(i);
      cell.classList.toggle('on', chosen.has(i));
      cell.setAttribute('aria-pressed', String(chosen.has(i)));
      update();
    });
    return cell;
  });
  const setAll = (on) => {
    chosen.clear();
    if (on) items.forEach((_, i) => chosen.add(i));
    cells.forEach((c, i) => {
      c.classList.toggle('on', chosen.has(i));
      c.setAttribute('aria-pressed', String(chosen.has(i)));
    });
    update();
  };
  send.addEventListener('click', () => {
    const list = items.filter((_, i) => chosen.has(i));
    closeSheet('mediaModal');
    sendFilesTo(targets, list);
    done();
  });
  openSheet('mediaModal', {
    title: 'Photos & videos',
    icon: '🖼️',
    wide: true,
    body: [
      h(
        'div',
        { class: 'grid-bar' },
        count,
        h('button', { class: 'btn small ghost', type: 'button', text: 'Select all', onclick: () => setAll(true) }),
        h('button', { class: 'btn small ghost', type: 'button', text: 'Select none', onclick: () => setAll(false) }),
      ),
      h('div', { class: 'thumbs' }, cells),
    ],
    foot: [send],
    closed: () => urls.forEach((u) => URL.revokeObjectURL(u)),
  });
  update();
  focusSoon(send);
}

export function initPick() {
  for (const [mode, id] of Object.entries(INPUT)) {
    const input = $(id);
    if (input) input.addEventListener('change', () => picked(mode, input.files));
  }
}
