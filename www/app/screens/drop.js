// Files dragged onto the page: onto a bubble (sent to that device), or anywhere (sent to
// the only device, or held until a bubble is tapped). Dropped folders are walked into
// relative paths "folder/sub/name".
import { IS_HOST_UI } from '../state.js';
import { $, toast } from '../ui.js';
import { allDevices } from '../devices.js';
import { h, fill } from './dom.js';
import { sendFilesTo } from './send.js';
import { hasFiles } from './bubbles.js';

let held = null; // a function(dev) that sends the held drop

// The opener of a device asks for this first: files dropped earlier go to the tapped device.
export function takeDropped() {
  const f = held;
  if (f) clearHeld();
  return f;
}

function clearHeld() {
  held = null;
  const b = $('shareBanner');
  if (b) {
    b.hidden = true;
    fill(b);
  }
}

function readEntries(reader) {
  return new Promise((resolve) => reader.readEntries(resolve, () => resolve([])));
}

async function walk(entry, prefix, out) {
  if (!entry) return;
  if (entry.isFile) {
    const file = await new Promise((resolve) => entry.file(resolve, () => resolve(null)));
    if (file) out.push({ file, rel: prefix + file.name });
    return;
  }
  if (entry.isDirectory) {
    const reader = entry.createReader();
    for (;;) {
      const batch = await readEntries(reader);
      if (!batch.length) break;
      for (const e of batch) await walk(e, prefix + entry.name + '/', out);
    }
  }
}

// The dropped items as {file, rel}, plus the bridge's paths in the host window (taken at
// drop time, while the dropped files can still be read).
export async function droppedItems(dt) {
  const entries = [...(dt.items || [])]
    .filter((i) => i.kind === 'file')
    .map((i) => (typeof i.webkitGetAsEntry === 'function' ? i.webkitGetAsEntry() : null));
  const files = [...(dt.files || [])];
  const native = globalThis.kxNative;
  const paths =
    IS_HOST_UI && native && typeof native.pathFor === 'function' ? files.map((f) => native.pathFor(f)) : null;
  let items = [];
  if (entries.length && entries.every(Boolean)) {
    for (const e of entries) await walk(e, '', items);
  } else {
    items = files.map((file) => ({ file, rel: file.name }));
  }
  return { items, paths };
}

function deliver(dev, { items, paths }) {
  const native = globalThis.kxNative;
  if (
    paths &&
    paths.length &&
    native &&
    typeof native.sendPaths === 'function' &&
    (dev.isApp || !dev.isHost || dev.offline)
  ) {
    native.sendPaths(dev.id, paths);
    return;
  }
  if (dev.offline) {
    toast('Queueing needs the Tavrin app window on this device', 4000);
    return;
  }
  if (dev.isApp) {
    toast('Use the app to send to another app', 4000);
    return;
  }
  sendFilesTo([dev], items);
}

export async function dropOnDevice(dev, dt) {
  const got = await droppedItems(dt);
  if (got.items.length || (got.paths && got.paths.length)) deliver(dev, got);
}

function hold(got) {
  held = (dev) => deliver(dev, got);
  toast('Now tap a device to send', 4000);
  const b = $('shareBanner');
  if (!b) return;
  fill(
    b,
    h('span', { text: '📎 ' + got.items.length + ' file(s) ready: tap a device to send. ' }),
    h('button', { class: 'link-btn', type: 'button', text: 'Cancel', onclick: clearHeld }),
  );
  b.hidden = false;
}

export function initDrop() {
  const overlay = $('dropOverlay');
  let depth = 0;
  const show = (on) => {
    if (overlay) overlay.hidden = !on;
  };
  window.addEventListener('dragenter', (e) => {
    if (hasFiles(e)) {
      depth++;
      show(true);
    }
  });
  window.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (!depth) show(false);
  });
  window.addEventListener('dragover', (e) => {
    if (hasFiles(e)) e.preventDefault();
  });
  window.addEventListener('drop', async (e) => {
    depth = 0;
    show(false);
    if (!hasFiles(e)) return;
    e.preventDefault();
    const got = await droppedItems(e.dataTransfer);
    if (!got.items.length) return;
    const devs = allDevices();
    if (!devs.length) {
      toast('No device to send to yet');
      return;
    }
    if (devs.length === 1) {
      deliver(devs[0], got);
      return;
    }
    hold(got);
  });
  // The bubble's own drop handler stops the event; the overlay must still go.
  document.addEventListener(
    'drop',
    () => {
      depth = 0;
      show(false);
    },
    true,
  );
}
