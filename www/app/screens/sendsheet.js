// The send sheet for one device or several: what to send (tiles), the encryption block,
// the device's options, and the text box.
import { S, IS_HOST_UI } from '../state.js';
import { toast, focusSoon } from '../ui.js';
import { api } from '../net.js';
import { canEncryptTo, isTrusted, setTrusted, peerVer } from '../devices.js';
import { emit } from '../events.js';
import { h } from './dom.js';
import { openSheet, closeSheet, focusFirst } from './sheets.js';
import { kindIcon, routeKindLabel } from './kinds.js';
import { sheetSubtitle, offlineNote, forgetPrompt, infoLine } from './sheet-rules.js';
import { e2eBlock, e2eLines } from './sas.js';
import { pickFor } from './pick.js';
import { sendText, sendClipboard } from './send.js';
import { readClip, clipShareSwitch } from '../clip/index.js';
import { queuedFor } from './bubbles.js';

// The queue's retention in days for the offline note (7 unless the host says otherwise).
function retentionDays() {
  const t = S.queueTtl;
  return typeof t === 'number' && t >= 0 ? t : 7;
}

function hasApps() {
  const a = globalThis.KXAndroid;
  return !!(a && typeof a.listApps === 'function');
}

function tile(icon, label, onclick, hidden) {
  if (hidden) return null;
  return h(
    'button',
    { class: 'tile', type: 'button', onclick },
    h('span', { class: 'tile-icon', 'aria-hidden': 'true', text: icon }),
    h('span', { class: 'tile-label', text: label }),
  );
}

function optionsBlock(dev, forOptions) {
  if (dev.offline && !forOptions) return null;
  const items = [];
  let trustBox = null;
  if (!dev.isApp && !dev.offline) {
    const box = h('input', {
      type: 'checkbox',
      checked: isTrusted(dev.id),
      onchange: (e) => {
        setTrusted(dev.id, e.target.checked);
        emit('redraw');
      },
    });
    trustBox = box;
    items.push(h('label', { class: 'opt' }, box, ' Auto-accept from this device (trusted)'));
  }
  if (IS_HOST_UI) items.push(clipShareSwitch(dev, trustBox));
  const line = infoLine(
    dev.v ? String(dev.v) : peerVer(dev),
    dev.route ? routeKindLabel(dev.route) : '',
    dev.net ? routeKindLabel(dev.net) : '',
  );
  if (line) items.push(h('p', { class: 'muted info-line', text: line }));
  if (IS_HOST_UI && dev.offline) items.push(forgetButton(dev));
  return h('div', { class: 'opts' }, items);
}

function forgetButton(dev) {
  let armed = false;
  const btn = h('button', { class: 'btn danger', type: 'button', text: '🗑️ Forget this device' });
  btn.addEventListener('click', async () => {
    if (!armed) {
      armed = true;
      btn.textContent = forgetPrompt(dev.name, queuedFor(dev.id));
      return;
    }
    btn.disabled = true;
    try {
      const r = await api('/api/queue', { method: 'POST', json: { op: 'forget', id: dev.id } });
      if (r.status !== 200) throw new Error((r.json && r.json.error) || 'HTTP ' + r.status);
      closeSheet('sheet');
      toast('Forgot ' + dev.name + '. It shows up again when it connects.', 4000);
    } catch (e) {
      btn.disabled = false;
      toast(String(e.message || e), 4000);
    }
  });
  return btn;
}

// devs: one or more devices. forOptions: opened by long press / context menu.
export function openSend(devs, { forOptions = false, onSent } = {}) {
  const one = devs.length === 1 ? devs[0] : null;
  const offline = !!(one && one.offline);
  const sent = () => {
    if (onSent) onSent();
  };
  const body = [];
  if (offline) {
    const [a, b] = offlineNote(one, retentionDays());
    body.push(h('div', { class: 'note' }, h('p', { text: a }), h('p', { text: b })));
  }
  body.push(
    h(
      'div',
      { class: 'tiles' },
      tile('🖼️', 'Photos & videos', () => {
        pickFor(devs, 'media', sent);
      }),
      tile('📄', 'Files', () => {
        pickFor(devs, 'files', sent);
      }),
      tile('📁', 'Folder', () => {
        pickFor(devs, 'folder', sent);
      }),
      tile('📦', 'Apps', () => toast('Pick the app in the Tavrin app'), !hasApps()),
      tile('✏️', 'Text / link', () => openTextBox(devs, '', sent), offline),
      tile('📋', 'Clipboard', () => clipboardTile(devs, sent), offline),
    ),
  );
  body.push(one ? e2eBlock(one) : e2eLines(devs));
  if (one) body.push(optionsBlock(one, forOptions));
  openSheet('sheet', {
    title: one ? one.name : devs.length + ' devices',
    icon: one ? kindIcon(one) : '👥',
    subtitle: sheetSubtitle(devs, one ? canEncryptTo(one) : false),
    body,
  });
  focusFirst('sheet', '.tile, .opts input, .opts button');
}

async function clipboardTile(devs, sent) {
  const text = await readClip();
  if (!text) {
    openTextBox(devs, '', sent, 'Paste into the box, then Send');
    return;
  }
  closeSheet('sheet');
  await sendClipboard(devs, text);
  sent();
}

function openTextBox(devs, initial, sent, hint) {
  const area = h('textarea', {
    class: 'text-box',
    rows: '5',
    placeholder: 'Type or paste a text or a link',
    'aria-label': 'Text to send',
  });
  area.value = initial || '';
  const go = async () => {
    const n = await sendText(devs, area.value);
    if (n) {
      closeSheet('sheet');
      sent();
    }
  };
  area.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) go();
  });
  const one = devs.length === 1 ? devs[0] : null;
  openSheet('sheet', {
    title: one ? one.name : devs.length + ' devices',
    icon: '✏️',
    subtitle: 'Text / link',
    body: [hint ? h('p', { class: 'muted', text: hint }) : null, area],
    foot: [h('button', { class: 'btn primary', type: 'button', text: 'Send', onclick: go })],
  });
  focusSoon(area);
}
