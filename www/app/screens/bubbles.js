// The radar's bubbles: drawn from the device list, placed by the layout rule, kept between
// redraws so their effects and focus survive, removed when their device leaves.
import { S } from '../state.js';
import { $, vibrate } from '../ui.js';
import { allDevices, canEncryptTo, isTrusted, peerVer, isOlder } from '../devices.js';
import { h, svg } from './dom.js';
import { kindIcon, kindLine } from './kinds.js';
import { radarLayout, countLine } from './radar.js';
import { deviceProgress } from './activity-rules.js';

const LONG_PRESS_MS = 520;
const bubbles = new Map(); // device id → element
let actions = { open: () => {}, options: () => {}, dropOn: () => {} };
let selectedIds = () => new Set();

export function setBubbleActions(a, selected) {
  actions = a;
  selectedIds = selected;
}

// Drop Queue items still to go to a device.
export function queuedFor(id) {
  return (S.queue || []).filter((q) => q && q.to === id && (q.state === 'waiting' || q.state === 'sending' || !q.state))
    .length;
}

function ringSvg() {
  return svg(
    '<svg class="b-ring" viewBox="0 0 80 80" aria-hidden="true"><circle class="b-track" cx="40" cy="40" r="37"/>' +
      '<circle class="b-prog" cx="40" cy="40" r="37" pathLength="100" stroke-dasharray="0 100" transform="rotate(-90 40 40)"/></svg>',
  );
}

function makeBubble(id) {
  const el = h(
    'div',
    { class: 'bubble appear', role: 'button', tabindex: '0', dataset: { id } },
    h(
      'div',
      { class: 'b-disc' },
      ringSvg(),
      h('span', { class: 'b-icon', 'aria-hidden': 'true' }),
      h('span', { class: 'b-queue', hidden: true }),
      h('span', { class: 'b-star', hidden: true, title: 'Trusted', text: '★' }),
    ),
    h('div', { class: 'b-name' }),
    h('div', { class: 'b-kind' }),
  );
  setTimeout(() => el.classList.remove('appear'), 600);
  const dev = () => allDevices().find((d) => d.id === id);
  el.addEventListener('click', () => {
    const d = dev();
    if (d) actions.open(d);
  });
  el.addEventListener('keydown', (e) => {
    const d = dev();
    if (!d) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      actions.open(d);
    } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      actions.options(d);
    }
  });
  el.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    const d = dev();
    if (d) actions.options(d);
  });
  let timer = 0;
  let fired = false;
  const stop = () => {
    clearTimeout(timer);
    timer = 0;
  };
  el.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    fired = false;
    stop();
    timer = setTimeout(() => {
      fired = true;
      vibrate();
      const d = dev();
      if (d) actions.options(d);
    }, LONG_PRESS_MS);
  });
  for (const t of ['pointerup', 'pointerleave', 'pointercancel']) el.addEventListener(t, stop);
  // A long press already opened the options: the click that follows must not open the sheet.
  el.addEventListener(
    'click',
    (e) => {
      if (fired) {
        e.stopImmediatePropagation();
        fired = false;
      }
    },
    true,
  );
  el.addEventListener('dragover', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.stopPropagation();
    el.classList.add('drag');
  });
  el.addEventListener('dragleave', () => el.classList.remove('drag'));
  el.addEventListener('drop', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.stopPropagation();
    el.classList.remove('drag');
    const d = dev();
    if (d) actions.dropOn(d, e.dataTransfer);
  });
  return el;
}

export function hasFiles(e) {
  return !!(e.dataTransfer && [...(e.dataTransfer.types || [])].includes('Files'));
}

function drawBubble(el, d) {
  const queued = queuedFor(d.id);
  const enc = canEncryptTo(d);
  el.classList.toggle('offline', !!d.offline);
  el.classList.toggle('selected', selectedIds().has(d.id));
  el.querySelector('.b-icon').textContent = kindIcon(d);
  const q = el.querySelector('.b-queue');
  q.hidden = !(queued > 0 || d.offline);
  q.textContent = '🕒' + queued;
  q.title = queued + ' queued';
  el.querySelector('.b-star').hidden = !(isTrusted(d.id) && !d.offline);
  el.querySelector('.b-name').textContent = d.name || 'Device';
  const kind = el.querySelector('.b-kind');
  kind.textContent = '';
  if (!d.offline) {
    if (enc) kind.append(h('span', { class: 'b-lock', 'aria-hidden': 'true', text: '🔒' }));
    else
      kind.append(
        h('span', {
          class: 'b-warn',
          title: 'not encrypted: Tavrin ' + peerVer(d) + ' — update this device to Tavrin 1.1+',
          text: '⚠️',
        }),
      );
  }
  kind.append(h('span', { text: kindLine(d) }));
  if (!d.offline && enc && isOlder(d)) {
    kind.append(
      h('span', {
        class: 'b-ver',
        title: 'Other device is on v' + peerVer(d) + ' — update for faster transfers',
        text: 'v' + peerVer(d),
      }),
    );
  }
  el.setAttribute(
    'aria-label',
    (d.offline ? 'Queue for later: ' : 'Send to ') + (d.name || 'Device') + (queued ? ', ' + queued + ' queued' : ''),
  );
}

export function renderBubbles() {
  const box = $('devices');
  if (!box) return;
  const devs = allDevices();
  const lay = radarLayout(devs);
  const byId = new Map(devs.map((d) => [d.id, d]));
  for (const [id, el] of bubbles) {
    if (!byId.has(id)) {
      el.remove();
      bubbles.delete(id);
    }
  }
  for (const slot of lay.slots) {
    let el = bubbles.get(slot.id);
    if (!el) {
      el = makeBubble(slot.id);
      bubbles.set(slot.id, el);
      box.append(el);
    }
    el.style.left = slot.x.toFixed(2) + '%';
    el.style.top = slot.y.toFixed(2) + '%';
    el.classList.toggle('outer', slot.ring === 1);
    drawBubble(el, byId.get(slot.id));
  }
  const radar = $('radar');
  if (radar) {
    radar.classList.toggle('empty', lay.empty);
    radar.classList.toggle('many', lay.many);
  }
  const none = $('noDevices');
  if (none) {
    none.hidden = !lay.empty;
    none.textContent = 'Looking for devices nearby…';
  }
  const count = $('devCount');
  if (count) count.textContent = lay.empty ? '' : countLine(lay.online, lay.away);
  tickRings();
  return devs;
}

// The rings follow the bytes of each device's unfinished transfers and sending queue items.
export function tickRings() {
  const trs = Object.values(S.transfers || {});
  for (const [id, el] of bubbles) {
    const p = deviceProgress(id, trs, S.queue);
    el.classList.toggle('active', p.active);
    el.querySelector('.b-prog').setAttribute('stroke-dasharray', (p.active ? p.pct : 0).toFixed(1) + ' 100');
  }
}

export function bubbleDone(id) {
  const el = bubbles.get(id);
  if (!el) return;
  el.classList.remove('done');
  void el.offsetWidth;
  el.classList.add('done');
  clearTimeout(el._doneTimer);
  el._doneTimer = setTimeout(() => el.classList.remove('done'), 2600);
}

export function bubbleFor(id) {
  return bubbles.get(id) || null;
}
