// The host window's room: the "Start a Room" tile, and the room card with its QR code,
// members, the Drop buttons, and one card per drop with a row per member. Redrawn every
// 700 ms while a room is open, since the rows follow the transfers' progress.
import { S, IS_HOST_UI } from '../state.js';
import { $, toast } from '../ui.js';
import { onWs } from '../events.js';
import { wsSend } from '../net.js';
import { fmtSize } from '../format.js';
import { shownText } from '../names.js';
import { h, fill, svg } from '../screens/dom.js';
import { qrSvg } from '../screens/hostcard.js';
import { kindIcon } from '../screens/kinds.js';
import {
  memberCountText,
  dropRowIds,
  rowState,
  rowLabel,
  dropSummary,
  newMembers,
  sendNewText,
  roomChanges,
} from './panel-rules.js';

const REDRAW_MS = 700;
const NO_MEMBER = 'Nobody has joined yet. Show the QR first.';
const END_QUESTION = 'End the room? People already in it stay connected, but new people cannot join with this QR.';

let parts = null; // the card's lasting elements, made on the first draw
let qrUrl = ''; // the address the drawn QR code holds
let dropsKey = ''; // what the drop cards show, so an unchanged list is not rebuilt
// drop id + "|" + member id → {mark, at} of a Retry on its way: the row's offer and error
// as they were, and when. A new room info that changes them is the answer; an offer that
// fails again the same way gives the button back after RETRY_WAIT_MS.
const retrying = new Map();
const RETRY_WAIT_MS = 20000;
const rowMark = (drop, id) => JSON.stringify([(drop.tids || {})[id] || '', (drop.err || {})[id] || '']);

const memberState = (tr, online) => globalThis.KXClip.memberState(tr, online);

export function roomsAvailable() {
  const caps = (S.info && S.info.caps) || [];
  return IS_HOST_UI && !!S.config && !S.room && Array.isArray(caps) && caps.includes('room');
}

export function startRoom() {
  wsSend({ type: 'room', on: true });
}

function cleanInfo(info) {
  if (!info || typeof info !== 'object' || !info.code) return null;
  const members = (Array.isArray(info.members) ? info.members : [])
    .filter((m) => m && typeof m.id === 'string')
    .map((m) => ({ ...m, name: shownText(m.name) }));
  const drops = (Array.isArray(info.drops) ? info.drops : []).filter((d) => d && typeof d.id === 'string');
  return { ...info, code: String(info.code), members, drops };
}

// Each room info: members who left have their unfinished copies noted, and in auto mode a
// member who is back gets each cut-off copy once more.
function setRoom(raw) {
  const info = cleanInfo(raw);
  const prev = S.room;
  if (!S.roomLeft) S.roomLeft = new Set();
  if (!S.roomSeen) S.roomSeen = new Set();
  if (!S.roomNames) S.roomNames = {};
  if (info) {
    for (const m of info.members) if (m.name) S.roomNames[m.id] = m.name;
    if (prev && prev.code === info.code) {
      const { addLeft, resend } = roomChanges(prev, info, S.transfers, S.roomLeft, S.roomSeen);
      addLeft.forEach((tid) => S.roomLeft.add(tid));
      for (const r of resend) {
        S.roomSeen.add(r.tid);
        wsSend({ type: 'room-send', drop: r.drop, to: [r.id] });
      }
    }
  }
  if (!info || !prev || prev.code !== info.code) {
    S.roomLeft.clear();
    S.roomSeen.clear();
    retrying.clear();
  }
  S.room = info;
  drawRoom();
}

function roomTids() {
  const tids = new Set();
  for (const d of (S.room && S.room.drops) || []) for (const tid of Object.values(d.tids || {})) tids.add(tid);
  return tids;
}

// The room card shows the room's copies; the Activity list leaves them out.
function hideRoomTransfers() {
  const tids = roomTids();
  for (const el of document.querySelectorAll('#transfers .tcard[data-id]')) {
    if (tids.has(el.dataset.id)) el.hidden = true;
  }
}

function pickInto(mode) {
  if (!S.room || !S.room.members.length) {
    toast(NO_MEMBER, 4000);
    return;
  }
  const android = globalThis.KXAndroid;
  const native = globalThis.kxNative;
  if (android && typeof android.pick === 'function') android.pick('room', mode);
  else if (native && typeof native.pick === 'function') native.pick('room', mode);
  else toast('Use the Tavrin app to drop files into a room', 4000);
}

function dropOnCard(e) {
  const files = [...((e.dataTransfer && e.dataTransfer.files) || [])];
  if (!files.length) return;
  e.preventDefault();
  e.stopPropagation();
  if (!S.room || !S.room.members.length) {
    toast(NO_MEMBER, 4000);
    return;
  }
  const native = globalThis.kxNative;
  if (!native || typeof native.pathFor !== 'function' || typeof native.sendPaths !== 'function') {
    toast('Use the Drop buttons', 4000);
    return;
  }
  native.sendPaths(
    'room',
    files.map((f) => native.pathFor(f)),
  );
}

function makeParts(card) {
  const p = {
    qr: h('div', { class: 'room-qr', role: 'img' }),
    code: h('p', { class: 'room-code' }),
    addr: h('p', { class: 'room-addr muted' }),
    count: h('p', { class: 'room-count' }),
    chips: h('div', { class: 'room-members' }),
    auto: h('input', {
      type: 'checkbox',
      onchange: (e) => wsSend({ type: 'room', on: true, auto: e.target.checked }),
    }),
    drops: h('div', { class: 'room-drops' }),
  };
  fill(
    card,
    h(
      'div',
      { class: 'room-head' },
      h('h2', { class: 'card-title', text: '👥 Room' }),
      h('button', {
        class: 'btn small ghost',
        type: 'button',
        text: 'End room',
        onclick: () => {
          if (window.confirm(END_QUESTION)) wsSend({ type: 'room', on: false });
        },
      }),
    ),
    h('div', { class: 'room-body' }, p.qr, h('div', { class: 'room-text' }, p.code, p.addr, p.count, p.chips)),
    h('label', { class: 'room-auto' }, p.auto, h('span', { text: 'Also send earlier drops to people who join later' })),
    h(
      'div',
      { class: 'room-actions' },
      h('button', { class: 'btn', type: 'button', text: '📄 Drop files', onclick: () => pickInto('files') }),
      h('button', { class: 'btn', type: 'button', text: '🖼️ Photos', onclick: () => pickInto('media') }),
      h('button', { class: 'btn', type: 'button', text: '📁 Folder', onclick: () => pickInto('folder') }),
    ),
    p.drops,
  );
  card.addEventListener('dragover', (e) => {
    if (e.dataTransfer && [...(e.dataTransfer.types || [])].includes('Files')) e.preventDefault();
  });
  card.addEventListener('drop', dropOnCard);
  return p;
}

function memberName(id) {
  const m = S.room.members.find((x) => x.id === id);
  if (m) return m.name || 'device';
  return (S.roomNames && S.roomNames[id]) || 'left the room';
}

// The model of one drop card: plain values, compared between redraws.
function dropModel(drop) {
  const present = new Set(S.room.members.map((m) => m.id));
  const ctx = { transfers: S.transfers, left: S.roomLeft, memberState };
  const rows = dropRowIds(drop, S.room.members).map((id) => {
    const st = rowState(drop, id, ctx);
    const tid = (drop.tids || {})[id] || '';
    const key = drop.id + '|' + id;
    const r = retrying.get(key);
    if (r && (r.mark !== rowMark(drop, id) || Date.now() - r.at > RETRY_WAIT_MS)) retrying.delete(key);
    return {
      id,
      tid,
      mark: rowMark(drop, id),
      state: st.state,
      name: memberName(id),
      label: rowLabel(st),
      present: present.has(id),
      sending: retrying.has(key),
    };
  });
  return {
    id: drop.id,
    name: String(drop.name || ''),
    size: fmtSize(Number(drop.size) || 0),
    summary: dropSummary(rows),
    rows,
    fresh: newMembers(drop, S.room.members).length,
  };
}

function retry(drop, row) {
  if (row.tid) S.roomSeen.add(row.tid);
  retrying.set(drop.id + '|' + row.id, { mark: row.mark, at: Date.now() });
  wsSend({ type: 'room-send', drop: drop.id, to: [row.id] });
  drawRoom();
}

function rowEl(drop, row) {
  let action = null;
  if (row.state === 'failed' && row.present) {
    action = h('button', {
      class: 'btn small',
      type: 'button',
      text: row.sending ? 'Sending…' : 'Retry',
      disabled: row.sending,
      onclick: () => retry(drop, row),
    });
  } else if (row.state === 'failed') {
    action = h('span', { class: 'muted', text: 'retry when they rejoin' });
  }
  return h(
    'li',
    { class: 'rd-row', dataset: { id: row.id, state: row.state } },
    h('span', { class: 'rd-name', text: row.name }),
    h('span', { class: 'rd-label', text: row.label }),
    action,
  );
}

function dropEl(d) {
  return h(
    'article',
    { class: 'room-drop', dataset: { drop: d.id } },
    h(
      'div',
      { class: 'rd-head' },
      h('h3', { class: 'rd-title', text: '📦 ' + d.name }),
      h('span', { class: 'rd-size muted', text: d.size }),
    ),
    h(
      'p',
      { class: 'rd-sum' },
      h('span', { text: d.summary.got }),
      d.summary.failed ? h('span', { class: 'rd-failed', text: d.summary.failed }) : null,
    ),
    h(
      'ul',
      { class: 'rd-rows' },
      d.rows.map((r) => rowEl(d, r)),
    ),
    d.fresh
      ? h('button', {
          class: 'btn small primary',
          type: 'button',
          text: sendNewText(d.fresh),
          onclick: () => wsSend({ type: 'room-send', drop: d.id }),
        })
      : null,
  );
}

export function drawRoom() {
  const card = $('roomCard');
  if (!card || !IS_HOST_UI) return;
  const room = S.room;
  card.hidden = !room;
  if (!room) {
    parts = null;
    qrUrl = '';
    dropsKey = '';
    return;
  }
  if (!parts) parts = makeParts(card);
  const url = String(room.url || '');
  if (url !== qrUrl) {
    qrUrl = url;
    const code = qrSvg(url);
    fill(parts.qr, code ? svg(code) : null);
    parts.qr.setAttribute('aria-label', 'QR code of ' + url);
    parts.qr.dataset.url = url;
  }
  parts.code.textContent = 'Code ' + room.code;
  parts.addr.textContent = url.replace(/^https?:\/\//, '');
  parts.count.textContent = memberCountText(room.members.length);
  fill(
    parts.chips,
    room.members.length
      ? room.members.map((m) =>
          h('span', { class: 'room-chip', dataset: { id: m.id } }, kindIcon(m) + ' ' + (m.name || 'device')),
        )
      : h('p', { class: 'muted', text: 'Nobody yet. Show this QR to the group.' }),
  );
  if (document.activeElement !== parts.auto) parts.auto.checked = !!room.auto;
  const models = room.drops.map(dropModel);
  const key = JSON.stringify(models);
  if (key !== dropsKey) {
    dropsKey = key;
    fill(
      parts.drops,
      models.map((d) => dropEl(d)),
    );
  }
  hideRoomTransfers();
}

export function initRoom() {
  if (!IS_HOST_UI) return;
  onWs('room', (m) => setRoom(m.room));
  onWs('config', (m) => {
    if (Object.hasOwn(m, 'room')) setRoom(m.room);
  });
  setInterval(() => {
    if (S.room) drawRoom();
  }, REDRAW_MS);
}
