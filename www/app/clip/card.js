// The "📋 Clipboard & text" card: who to send to, a word on how sharing works here, the
// box with Paste and Send, and the clip history with Open and Copy. Its body can be folded
// away ("kx-clipHidden"); a clip that arrives opens it again.
import { S, IS_HOST_UI } from '../state.js';
import { $, toast } from '../ui.js';
import { store } from '../store.js';
import { h, fill } from '../screens/dom.js';
import { clipDevices, sharingIds, sendClip, sendToSharing } from './send.js';
import { readClip, copyText, openLink, secure } from './io.js';
import { ALL, targetEntries, hintText, clipMeta } from './rules.js';

const HIDDEN_KEY = 'clipHidden';

let parts = null; // the card's lasting elements, made on the first draw
let choice = ''; // the chosen target, kept across redraws while it is listed
let drawnIds = null; // ids of the clips drawn last (null before the first drawing)
const highlighted = new Set(); // ids highlighted once already

function setHidden(hidden) {
  store.set(HIDDEN_KEY, hidden);
  parts.body.hidden = hidden;
  parts.toggle.textContent = hidden ? 'show' : 'hide';
  parts.toggle.setAttribute('aria-expanded', String(!hidden));
}

async function paste() {
  const text = await readClip();
  if (text) {
    parts.box.value = text;
    parts.box.focus();
    return;
  }
  parts.box.focus();
  toast(
    secure()
      ? 'Paste into the box (long-press → Paste)'
      : 'This browser only lets you paste by hand: long-press the box → Paste',
    4000,
  );
}

async function send() {
  const text = parts.box.value;
  if (!text.trim()) {
    toast('Type or paste something first');
    parts.box.focus();
    return;
  }
  const to = parts.to.value;
  if (to === ALL && IS_HOST_UI) {
    if (sendToSharing(text)) parts.box.value = '';
    else toast('Not sent: not connected to the host', 4000);
    return;
  }
  const dev = clipDevices().find((d) => d.id === to);
  if (!dev) {
    toast('Pick a device');
    return;
  }
  parts.send.disabled = true;
  try {
    if (await sendClip(dev, text)) {
      parts.box.value = '';
      toast('📋 Sent to ' + dev.name);
    }
  } finally {
    parts.send.disabled = false;
  }
}

function build(card) {
  const toggle = h('button', { class: 'link-btn clip-toggle', type: 'button', 'aria-controls': 'clipBody' });
  const to = h('select', { class: 'clip-to', 'aria-label': 'Send to' });
  to.addEventListener('change', () => (choice = to.value));
  const box = h('textarea', {
    class: 'clip-box',
    rows: '3',
    placeholder: 'Type or paste a text, a link or a code',
    'aria-label': 'Clip to send',
  });
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) send();
  });
  const sendBtn = h('button', { class: 'btn primary clip-send', type: 'button', text: 'Send', onclick: send });
  const hint = h('p', { class: 'muted clip-hint' });
  const list = h('ul', { class: 'clip-list', 'aria-label': 'Clips' });
  const body = h(
    'div',
    { class: 'clip-body', id: 'clipBody' },
    hint,
    h('div', { class: 'clip-target' }, h('span', { class: 'clip-label muted', text: 'To' }), to),
    box,
    h(
      'div',
      { class: 'clip-actions' },
      h('button', { class: 'btn clip-paste', type: 'button', text: 'Paste', onclick: paste }),
      sendBtn,
    ),
    list,
  );
  fill(
    card,
    h('div', { class: 'clip-head' }, h('h2', { class: 'card-title', text: '📋 Clipboard & text' }), toggle),
    body,
  );
  card.classList.add('clip-card');
  toggle.addEventListener('click', () => setHidden(!parts.body.hidden));
  parts = { card, toggle, to, box, send: sendBtn, hint, list, body };
  setHidden(store.get(HIDDEN_KEY, false) === true);
}

function drawTargets(devices, sharing) {
  const entries = targetEntries(devices, sharing, IS_HOST_UI);
  const key = JSON.stringify(entries);
  if (parts.to.dataset.key !== key) {
    parts.to.dataset.key = key;
    fill(
      parts.to,
      entries.map((e) => h('option', { value: e.value, text: e.text })),
    );
  }
  if (!entries.some((e) => e.value === choice)) choice = entries.length ? entries[0].value : '';
  parts.to.value = choice;
  parts.to.disabled = !entries.length;
  parts.send.disabled = !entries.length;
}

function clipItem(c, fresh) {
  const text = h(c.kind === 'code' ? 'code' : 'span', { class: 'clip-text', text: c.text });
  const link = c.kind === 'link' ? globalThis.KXClip.linkOf(c.text) : '';
  return h(
    'li',
    { class: 'clip-item' + (fresh ? ' fresh' : ''), dataset: { id: c.id, kind: c.kind } },
    text,
    h(
      'div',
      { class: 'clip-foot' },
      h('span', { class: 'clip-meta muted', text: clipMeta(c) }),
      link ? h('button', { class: 'btn small', type: 'button', text: 'Open', onclick: () => openLink(link) }) : null,
      h('button', { class: 'btn small', type: 'button', text: 'Copy', onclick: () => copyText(c.text, text) }),
    ),
  );
}

function drawList() {
  const clips = Array.isArray(S.clips) ? S.clips : [];
  const key = JSON.stringify(clips.map((c) => [c.id, c.at, c.applied, c.text.length]));
  if (parts.list.dataset.key === key) return;
  parts.list.dataset.key = key;
  const before = drawnIds;
  drawnIds = new Set(clips.map((c) => c.id));
  const fresh = (c) => {
    const isNew = c.id === S.clipFresh || (before !== null && !before.has(c.id));
    if (!isNew || highlighted.has(c.id)) return false;
    highlighted.add(c.id);
    return true;
  };
  fill(
    parts.list,
    clips.length
      ? clips.map((c) => clipItem(c, fresh(c)))
      : h('li', { class: 'clip-empty muted', text: 'No clips yet.' }),
  );
  if (drawnIds.has(S.clipFresh)) S.clipFresh = '';
}

export function drawClipCard() {
  const card = $('clipCard');
  if (!card) return;
  const devices = clipDevices();
  const clips = Array.isArray(S.clips) ? S.clips : [];
  card.hidden = !devices.length && !clips.length;
  if (card.hidden) return;
  if (!parts || parts.card !== card) build(card);
  const sharing = sharingIds();
  parts.hint.textContent = hintText(devices, sharing, IS_HOST_UI);
  drawTargets(devices, sharing);
  drawList();
}

// A clip arrived: the card shows with its body open.
export function showClipCard() {
  drawClipCard();
  if (parts && parts.body.hidden) setHidden(false);
}
