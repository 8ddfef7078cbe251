// The save-folder box of the host's Settings: where received files go, the host's warning
// while the chosen folder cannot be used, Browse… (the host's folder picker, or the phone
// app's) and the reset to the default folder. Only the host window gets answers here.
import { S, IS_HOST_UI } from '../state.js';
import { toast } from '../ui.js';
import { on } from '../events.js';
import { api } from '../net.js';
import { h, fill } from '../screens/dom.js';
import { shortDefault, saveDirLabel, showReset } from './panel-rules.js';

let box = null; // the box while Settings shows it
let busy = false; // a picker is open

function phonePicker() {
  const a = globalThis.KXAndroid;
  if (!a || typeof a.pickSaveFolder !== 'function') return null;
  if (typeof a.canPickSaveFolder === 'function') {
    try {
      if (!a.canPickSaveFolder()) return null;
    } catch {
      return null;
    }
  }
  return a;
}

function saveDir() {
  return (S.config && S.config.saveDir) || null;
}

// Every answer with a save-folder object stands for the host's present folder.
function takeSaveDir(sd) {
  if (!sd || typeof sd !== 'object' || !S.config) return;
  S.config = { ...S.config, saveDir: sd, downloadDir: sd.path || sd.label || S.config.downloadDir };
  draw();
}

async function browse() {
  const phone = phonePicker();
  if (phone) {
    phone.pickSaveFolder();
    return;
  }
  busy = true;
  draw();
  let r;
  try {
    r = await api('/api/savedir', { method: 'POST', json: { browse: true } });
  } catch {
    r = { status: 0, json: null };
  }
  busy = false;
  const ans = r.json || {};
  if (ans.saveDir) takeSaveDir(ans.saveDir);
  else draw();
  if (r.status === 200 && ans.ok) toast('Received files now go to ' + saveDirLabel(ans.saveDir), 3500);
  else if (ans.error) toast(String(ans.error), 5000);
}

async function reset() {
  let r;
  try {
    r = await api('/api/savedir', { method: 'POST', json: { reset: true } });
  } catch {
    r = { status: 0, json: null };
  }
  const ans = r.json || {};
  if (ans.saveDir) takeSaveDir(ans.saveDir);
  if (r.status === 200 && ans.ok) toast('Received files go to ' + saveDirLabel(ans.saveDir) + ' again', 3500);
  else toast('Could not reset the folder', 3500);
}

// The phone app reports the folder it let the person pick.
function phonePicked(result) {
  let res = result;
  if (typeof res === 'string') {
    try {
      res = JSON.parse(res);
    } catch {
      res = { error: res };
    }
  }
  if (!res || typeof res !== 'object') return;
  if (res.saveDir) takeSaveDir(res.saveDir);
  if (res.error) {
    toast(String(res.error), 5000);
    return;
  }
  const label = res.label || saveDirLabel(res.saveDir);
  if (label) toast('Received files now go to ' + label, 3500);
}

// `fresh`: the box is being made and is not in the page yet.
function draw(fresh = false) {
  if (!box) return;
  if (!fresh && !box.isConnected) {
    box = null;
    return;
  }
  const sd = saveDir();
  const label = saveDirLabel(sd, S.config && S.config.downloadDir);
  const phone = phonePicker();
  const canPick = !!phone || !!(sd && sd.canBrowse);
  const native = globalThis.kxNative;
  fill(
    box,
    h('span', { class: 'field-label', text: 'Save folder' }),
    h('p', { class: 'sd-label' }, 'Received files go to: ', h('strong', { text: label || 'the default folder' })),
    sd && sd.warn ? h('p', { class: 'sd-warn', role: 'alert', text: '⚠️ ' + sd.warn }) : null,
    h(
      'div',
      { class: 'sd-buttons' },
      canPick
        ? h('button', {
            class: 'btn small',
            type: 'button',
            text: phone ? 'Change save folder' : 'Browse…',
            disabled: busy,
            onclick: browse,
          })
        : null,
      showReset(sd)
        ? h('button', {
            class: 'btn small ghost',
            type: 'button',
            text: 'Reset to ' + shortDefault(sd.defaultLabel),
            onclick: reset,
          })
        : null,
      native && typeof native.openFolder === 'function'
        ? h('button', {
            class: 'btn small ghost',
            type: 'button',
            text: 'Open received folder',
            onclick: () => native.openFolder(),
          })
        : null,
    ),
  );
}

export function saveFolderBox() {
  box = h('div', { class: 'field sd-box' });
  draw(true);
  return box;
}

export function initSaveDir() {
  if (!IS_HOST_UI) return;
  globalThis.kxSaveDirPicked = phonePicked;
  on('redraw', () => draw());
}
