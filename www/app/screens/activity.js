// The "Activity" column: one card per transfer (newest on top), group cards for sends to
// several devices, text cards, and the live bar, refreshed by the 500 ms tick.
import { S } from '../state.js';
import { $, toast } from '../ui.js';
import { copyText, openLink } from '../clip/io.js';
import { fmtSize, fmtTime } from '../format.js';
import { cancelTransfer, saveEntry, saveZip, sendFiles } from '../transfer/index.js';
import { findDevice } from '../devices.js';
import { h, fill } from './dom.js';
import { transferRouteLabel } from './kinds.js';
import {
  MOVING,
  ENDED,
  stateText,
  cardTitle,
  addSample,
  speedOf,
  secondsLeft,
  percentOf,
  groupSummary,
  isLink,
  realFiles,
} from './activity-rules.js';

const cards = new Map(); // transfer id → {el, tr, samples}
const groups = new Map(); // group id → element

function box() {
  return $('transfers');
}

function routeChip(tr) {
  return transferRouteLabel(tr, S.net);
}

function buttonsFor(tr) {
  const out = [];
  if (['waiting', 'sending', 'receiving', 'connecting', 'stopped', 'away'].includes(tr.state)) {
    out.push(h('button', { class: 'btn small', type: 'button', text: 'Cancel', onclick: () => cancelTransfer(tr) }));
  }
  const saved = tr.saved || [];
  if (tr.dir === 'in' && saved.length) {
    for (const f of saved.slice(0, 4)) {
      out.push(
        h('button', { class: 'btn small', type: 'button', text: '💾 Save ' + f.name, onclick: () => saveEntry(f) }),
      );
    }
    if (saved.length > 4) {
      out.push(h('button', { class: 'btn small', type: 'button', text: '💾 Save all', onclick: () => saveAll(saved) }));
      out.push(
        h('button', { class: 'btn small', type: 'button', text: '🗜️ Save all as one ZIP', onclick: () => saveZip(tr) }),
      );
    }
  }
  // A receive that broke carries on from what it holds.
  if (tr.dir === 'in' && tr.state === 'stopped' && tr.retry) {
    out.push(h('button', { class: 'btn small', type: 'button', text: 'Try again', onclick: () => tr.retry() }));
  }
  // A send to several devices has a card per device too: each failed one is tried again on
  // its own, to its own device.
  if (tr.dir === 'out' && ['failed', 'declined'].includes(tr.state) && tr.items && tr.items.length) {
    out.push(
      h('button', {
        class: 'btn small',
        type: 'button',
        text: 'Try again',
        onclick: () => {
          const d = findDevice(tr.peer);
          if (d) sendFiles(d, tr.items);
          else toast('No device to send to right now');
        },
      }),
    );
  }
  return out;
}

function links(tr) {
  return (tr.saved || [])
    .slice(0, 4)
    .map((f) => h('a', { class: 'dl-link', href: f.url, download: String(f.name).replace(/\//g, '_'), text: f.name }));
}

function saveAll(saved) {
  saved.forEach((f, i) => setTimeout(() => saveEntry(f), i * 400));
}

function buildCard(tr) {
  return h(
    'article',
    { class: 'tcard', dataset: { id: tr.id } },
    h(
      'div',
      { class: 'tc-head' },
      h('span', { class: 'tc-dir', 'aria-hidden': 'true', text: tr.dir === 'in' ? '⬇️' : '⬆️' }),
      h('h3', { class: 'tc-title' }),
      h('span', { class: 'tc-size' }),
    ),
    h(
      'div',
      { class: 'bar', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100' },
      h('span', { class: 'bar-fill' }),
    ),
    h(
      'div',
      { class: 'tc-meta' },
      h('span', { class: 'tc-state' }),
      h('span', { class: 'chip tc-route' }),
      h('span', { class: 'tc-speed' }),
      h('span', { class: 'tc-left' }),
    ),
    h('div', { class: 'tc-links' }),
    h('div', { class: 'tc-actions' }),
  );
}

function drawCard(card) {
  const { el, tr } = card;
  const pct = percentOf(tr);
  el.dataset.state = tr.state;
  el.querySelector('.tc-title').textContent = cardTitle({ ...tr, files: tr.files });
  el.querySelector('.tc-size').textContent = fmtSize(tr.total || 0);
  el.querySelector('.bar-fill').style.width = pct + '%';
  el.querySelector('.bar').setAttribute('aria-valuenow', String(pct));
  el.querySelector('.tc-state').textContent = stateText(tr);
  const route = routeChip(tr);
  const chip = el.querySelector('.tc-route');
  chip.textContent = route;
  chip.hidden = !route;
  drawSpeed(card);
  fill(el.querySelector('.tc-links'), links(tr));
  fill(el.querySelector('.tc-actions'), buttonsFor(tr));
  const key = tr.state + '|' + (tr.saved || []).length;
  card.key = key;
}

function drawSpeed(card) {
  const { el, tr } = card;
  const speed = speedOf(tr, card.samples);
  const left = secondsLeft(tr, speed);
  el.querySelector('.tc-speed').textContent = speed > 0 ? fmtSize(speed) + '/s' : '';
  el.querySelector('.tc-left').textContent = left >= 0 ? fmtTime(left) + ' left' : '';
  const pct = percentOf(tr);
  el.querySelector('.bar-fill').style.width = pct + '%';
  el.querySelector('.bar').setAttribute('aria-valuenow', String(pct));
  return speed;
}

// A transfer appeared or changed (tr-add / tr-update / tr-finish).
export function showTransfer(tr) {
  if (!tr || !tr.id) return;
  let card = cards.get(tr.id);
  if (!card) {
    card = { el: buildCard(tr), tr, samples: [] };
    cards.set(tr.id, card);
    const list = box();
    if (list) list.prepend(card.el);
  }
  card.tr = tr;
  drawCard(card);
  if (tr.group) drawGroup(tr.group);
}

function drawGroup(gid) {
  const trs = Object.values(S.transfers || {}).filter((t) => t.group === gid);
  if (trs.length < 2) return;
  let el = groups.get(gid);
  if (!el) {
    el = h('article', { class: 'tcard group', dataset: { group: gid } });
    groups.set(gid, el);
    const list = box();
    if (list) list.prepend(el);
  }
  const g = groupSummary(trs);
  fill(
    el,
    h(
      'div',
      { class: 'tc-head' },
      h('h3', { class: 'tc-title', text: '👥 ' + groupName(trs) + ' → ' + trs.length + ' devices' }),
    ),
    h('div', { class: 'bar' }, h('span', { class: 'bar-fill', style: { width: g.avg + '%' } })),
    h(
      'div',
      { class: 'tc-meta' },
      h('span', { text: g.done + ' done' }),
      h('span', { text: g.failed + ' failed' }),
      h('span', { text: g.avg + '%' }),
    ),
    h(
      'div',
      { class: 'tc-chips' },
      g.chips.map((c) => h('span', { class: 'chip', text: c.name + ' ' + c.text })),
    ),
  );
}

function groupName(trs) {
  const files = realFiles(trs[0].files);
  return files.length === 1 ? files[0].name || files[0].rel : files.length + ' files';
}

// A text sent or received in this page's life.
export function addTextCard({ id, dir, peerName, text }) {
  const link = isLink(text);
  const el = h(
    'article',
    { class: 'tcard text', dataset: { id } },
    h(
      'div',
      { class: 'tc-head' },
      h('span', { class: 'tc-dir', 'aria-hidden': 'true', text: '💬' }),
      h('h3', { class: 'tc-title', text: cardTitle({ isText: true, dir, peerName }) }),
    ),
    h('p', { class: 'tc-text', text }),
    h(
      'div',
      { class: 'tc-actions' },
      h('button', { class: 'btn small', type: 'button', text: 'Copy', onclick: () => copyText(text) }),
      link
        ? h('button', { class: 'btn small', type: 'button', text: 'Open link', onclick: () => openLink(text.trim()) })
        : null,
    ),
  );
  const list = box();
  if (list) list.prepend(el);
}

// Copying a text and opening a link go the clipboard card's ways (bridges, then the
// browser, with fallbacks for pages that are not secure contexts).
export { copyText, openLink };

// The 500 ms tick: moving cards and the live bar.
export function tickActivity() {
  const now = Date.now();
  let speedSum = 0;
  let moving = 0;
  const routes = [];
  for (const card of cards.values()) {
    const tr = card.tr;
    if (MOVING.includes(tr.state) || tr.state === 'connecting') {
      addSample(card.samples, now, tr.sent || 0);
      const key = tr.state + '|' + (tr.saved || []).length;
      if (key !== card.key) drawCard(card);
      speedSum += drawSpeed(card);
      moving++;
      const r = tr.state === 'connecting' ? '' : routeChip(tr);
      if (r && !routes.includes(r)) routes.push(r);
    } else if (ENDED.includes(tr.state) && card.key !== tr.state + '|' + (tr.saved || []).length) {
      drawCard(card);
    }
  }
  const bar = $('liveBar');
  if (!bar) return;
  bar.hidden = moving === 0;
  if (!moving) return;
  fill(
    bar,
    h('span', { class: 'lb-speed', text: '⚡ ' + fmtSize(speedSum) + '/s' }),
    h('span', { class: 'lb-count', text: moving + ' active · end-to-end encrypted' }),
    h(
      'span',
      { class: 'lb-route' },
      h('b', { text: 'Route' }),
      ' ',
      routes.length ? routes.join(' + ') : 'connecting…',
    ),
  );
}

export function cardFor(id) {
  return cards.get(id) || null;
}
