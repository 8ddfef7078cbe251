// The Settings sheet: this device's name, the host's PIN (host window), the look, and the
// trusted devices.
import { S, IS_HOST_UI } from '../state.js';
import { store } from '../store.js';
import { toast, focusSoon } from '../ui.js';
import { wsSend } from '../net.js';
import { emit } from '../events.js';
import { findDevice, setTrusted } from '../devices.js';
import { ACCENTS, getTheme, setTheme, getAccent, setAccent, getMotion, setMotion } from '../look.js';
import { h, fill } from './dom.js';
import { openSheet, closeSheet } from './sheets.js';
import { saveFolderBox, retentionField } from '../panels/index.js';
import { autoSendField } from '../clip/index.js';

function trustedIds() {
  return (IS_HOST_UI ? S.hostTrusted : S.trusted) || [];
}

function trustedName(id) {
  const d = findDevice(id);
  if (d && d.name) return d.name;
  const names = store.get('trustedNames', {}) || {};
  return (typeof names[id] === 'string' && names[id]) || String(id).slice(0, 8);
}

function drawTrusted(list) {
  const ids = trustedIds();
  fill(
    list,
    ids.length
      ? ids.map((id) =>
          h(
            'li',
            { class: 'trust-row' },
            h('span', { text: trustedName(id) }),
            h('button', {
              class: 'btn small ghost',
              type: 'button',
              text: 'remove',
              'aria-label': 'remove ' + trustedName(id),
              onclick: () => {
                setTrusted(id, false);
                drawTrusted(list);
                emit('redraw');
              },
            }),
          ),
        )
      : h('li', { class: 'muted', text: 'None yet. Tick "Always accept" when accepting.' }),
  );
}

function segment(label, options, current, set) {
  const wrap = h('div', { class: 'seg', role: 'group', 'aria-label': label });
  const draw = (value) => {
    for (const b of wrap.children) b.setAttribute('aria-pressed', String(b.dataset.value === value));
  };
  for (const [value, text] of options) {
    wrap.append(
      h('button', {
        type: 'button',
        class: 'seg-btn',
        dataset: { value },
        text,
        onclick: () => {
          set(value);
          draw(value);
        },
      }),
    );
  }
  draw(current);
  return h('div', { class: 'field' }, h('span', { class: 'field-label', text: label }), wrap);
}

function colours() {
  const wrap = h('div', { class: 'swatches', role: 'group', 'aria-label': 'Colour' });
  const draw = () => {
    for (const b of wrap.children) b.setAttribute('aria-pressed', String(b.dataset.color === getAccent()));
  };
  for (const a of ACCENTS) {
    wrap.append(
      h('button', {
        type: 'button',
        class: 'swatch',
        title: a.name,
        'aria-label': a.name,
        dataset: { color: a.color },
        style: a.color ? { background: a.color } : {},
        text: a.color ? '' : 'A',
        onclick: () => {
          setAccent(a.color);
          draw();
        },
      }),
    );
  }
  draw();
  return h('div', { class: 'field' }, h('span', { class: 'field-label', text: 'Colour' }), wrap);
}

export function openSettings() {
  const name = h('input', {
    type: 'text',
    maxlength: '40',
    value: S.myName || '',
    autocomplete: 'nickname',
    spellcheck: 'false',
  });
  const pin = IS_HOST_UI
    ? h('input', {
        type: 'text',
        inputmode: 'numeric',
        maxlength: '4',
        value: (S.config && S.config.pin) || '',
        autocomplete: 'off',
      })
    : null;
  const list = h('ul', { class: 'trust-list' });
  drawTrusted(list);
  const save = () => {
    const n = name.value.trim().slice(0, 40);
    if (pin) {
      const p = pin.value.trim();
      if (p && !/^\d{4}$/.test(p)) {
        toast('PIN must be 4 digits');
        pin.focus();
        return;
      }
    }
    if (n && n !== S.myName) {
      S.myName = n;
      store.set('name', n);
      wsSend({ type: 'name', name: n });
    }
    if (pin) wsSend({ type: 'config', pin: pin.value.trim() });
    closeSheet('settings');
    toast('Saved');
    emit('redraw');
  };
  openSheet('settings', {
    title: 'Settings',
    icon: '⚙️',
    body: [
      h('label', { class: 'field' }, h('span', { class: 'field-label', text: 'Device name' }), name),
      pin
        ? h(
            'label',
            { class: 'field' },
            h('span', { class: 'field-label', text: 'PIN to join (4 digits, empty = no PIN)' }),
            pin,
          )
        : null,
      IS_HOST_UI ? saveFolderBox() : null,
      IS_HOST_UI ? retentionField() : null,
      autoSendField(),
      segment(
        'Theme',
        [
          ['auto', 'Auto'],
          ['light', 'Light'],
          ['dark', 'Dark'],
        ],
        getTheme(),
        setTheme,
      ),
      colours(),
      segment(
        'Motion',
        [
          ['auto', 'Auto'],
          ['reduce', 'Reduce'],
        ],
        getMotion(),
        setMotion,
      ),
      h('div', { class: 'field' }, h('span', { class: 'field-label', text: 'Trusted devices' }), list),
    ],
    foot: [h('button', { class: 'btn primary', type: 'button', text: 'Save', onclick: save })],
  });
  focusSoon(name);
}
