// The host window's Drop Queue: the chip in the top bar, the card with a row per item
// (state, progress, expiry, Retry and cancel), the "queued" toasts and the retention choice
// of Settings. The host sends the view as "queue"; every answer of /api/queue is one too.
import { S, IS_HOST_UI } from '../state.js';
import { $, toast } from '../ui.js';
import { on, onWs, emit } from '../events.js';
import { api } from '../net.js';
import { shownText } from '../names.js';
import { h, fill } from '../screens/dom.js';
import { kindIcon } from '../screens/kinds.js';
import { retentionText } from '../screens/sheet-rules.js';
import {
  queueCount,
  queueStateText,
  queueTitle,
  queueMeta,
  queuePct,
  canRetry,
  canCancel,
  hasFinished,
  queueFoot,
  queuedText,
  RETENTION_CHOICES,
} from './panel-rules.js';

const TICK_MS = 1000; // "Retrying in" and "expires in" count down between messages
let shownAt = 0; // when the items' relative times ("retryIn") were received
let drawnKey = null; // what the card shows, so an unchanged card keeps its buttons and focus

function takeQueue(msg) {
  if (!msg || !Array.isArray(msg.items)) return;
  S.queue = msg.items
    .filter((q) => q && typeof q === 'object' && typeof q.qid === 'string')
    .map((q) => ({
      ...q,
      toName: shownText(q.toName),
      names: (Array.isArray(q.names) ? q.names : []).map(shownText),
      err: shownText(q.err),
    }));
  if (msg.ttlDays !== undefined && msg.ttlDays !== null) S.queueTtl = Number(msg.ttlDays) || 0;
  shownAt = Date.now();
  drawQueue();
  emit('redraw'); // the bubbles show queued counts
}

export async function queueOp(body) {
  const r = await api('/api/queue', { method: 'POST', json: body });
  if (r.json && Array.isArray(r.json.items)) takeQueue(r.json);
  else if (r.status !== 200) toast((r.json && r.json.error) || 'The queue did not answer', 4000);
  return r;
}

async function loadQueue() {
  const r = await api('/api/queue');
  if (r.json && Array.isArray(r.json.items)) takeQueue(r.json);
}

export function openQueue() {
  const card = $('queueCard');
  if (card && !card.hidden) card.scrollIntoView({ block: 'center' });
}

function drawChip() {
  const chip = $('queueChip');
  if (!chip) return;
  const n = IS_HOST_UI ? queueCount(S.queue) : 0;
  chip.hidden = n === 0;
  const count = $('queueChipN');
  if (count) count.textContent = String(n);
  chip.setAttribute('aria-label', 'Drop Queue: ' + n + ' waiting');
}

// Times in the view are as the host saw them when it sent it.
function aged(item) {
  const passed = Date.now() - shownAt;
  return Number(item.retryIn) > 0 ? { ...item, retryIn: Math.max(0, item.retryIn - passed) } : item;
}

function rowEl(raw) {
  const item = aged(raw);
  const icon = item.browser ? kindIcon({ kind: item.toKind }) : kindIcon({ kind: item.toKind, isApp: true });
  const buttons = [];
  if (canRetry(item)) {
    buttons.push(
      h('button', {
        class: 'btn small',
        type: 'button',
        text: 'Retry',
        onclick: () => queueOp({ op: 'retry', qid: item.qid }),
      }),
    );
  }
  if (canCancel(item)) {
    buttons.push(
      h('button', {
        class: 'icon-btn q-cancel',
        type: 'button',
        text: '✕',
        title: 'Cancel',
        'aria-label': 'Cancel ' + queueTitle(item),
        onclick: () => queueOp({ op: 'cancel', qid: item.qid }),
      }),
    );
  }
  return h(
    'li',
    { class: 'q-row', dataset: { qid: item.qid, state: item.state } },
    h('span', { class: 'q-icon', 'aria-hidden': 'true', text: icon }),
    h(
      'div',
      { class: 'q-main' },
      h(
        'div',
        { class: 'q-top' },
        h('span', { class: 'q-title', text: queueTitle(item) }),
        h('span', { class: 'q-state', dataset: { state: item.state }, text: queueStateText(item) }),
      ),
      h('p', { class: 'q-meta muted', text: queueMeta(item, Date.now()) }),
      item.state === 'sending'
        ? h('div', { class: 'bar' }, h('span', { class: 'bar-fill', style: { width: queuePct(item) + '%' } }))
        : null,
    ),
    h('div', { class: 'q-buttons' }, buttons),
  );
}

export function drawQueue() {
  drawChip();
  const card = $('queueCard');
  if (!card || !IS_HOST_UI) return;
  const items = [...(S.queue || [])].sort((a, b) => (Number(b.added) || 0) - (Number(a.added) || 0));
  card.hidden = !items.length;
  if (!items.length) {
    drawnKey = null;
    fill(card);
    return;
  }
  const now = Date.now();
  const key = JSON.stringify([
    S.queueTtl,
    items.map((i) => [i.qid, i.state, queueStateText(aged(i)), queueMeta(i, now), queuePct(i)]),
  ]);
  if (key === drawnKey) return;
  drawnKey = key;
  const n = queueCount(items);
  fill(
    card,
    h(
      'div',
      { class: 'q-head' },
      h('h2', { class: 'card-title', text: '📬 Drop Queue' }),
      h('span', { class: 'q-count muted', text: n + ' waiting' }),
      hasFinished(items)
        ? h('button', {
            class: 'btn small ghost',
            type: 'button',
            text: 'Clear finished',
            onclick: () => queueOp({ op: 'clear' }),
          })
        : null,
    ),
    h('ul', { class: 'q-list' }, items.map(rowEl)),
    n ? h('p', { class: 'q-foot muted', text: queueFoot(S.queueTtl) }) : null,
  );
}

// The retention choice of the host's Settings.
export function retentionField() {
  const current = Number(S.queueTtl) || 0;
  // A retention set elsewhere (another window, the settings file) is shown as it is.
  const choices = RETENTION_CHOICES.some(([days]) => days === current)
    ? RETENTION_CHOICES
    : [...RETENTION_CHOICES, [current, retentionText(current)]];
  const select = h(
    'select',
    {
      onchange: (e) => queueOp({ op: 'ttl', days: Number(e.target.value) }),
    },
    choices.map(([days, text]) => h('option', { value: String(days), text, selected: days === current })),
  );
  return h(
    'label',
    { class: 'field' },
    h('span', { class: 'field-label', text: '📬 Drop Queue: keep queued files for' }),
    select,
  );
}

export function initQueue() {
  drawChip();
  if (!IS_HOST_UI) return;
  S.queueTtl = S.queueTtl || 7;
  onWs('queue', takeQueue);
  onWs('queued', (m) => toast(queuedText({ ...m, toName: shownText(m.toName) }), 6000));
  on('ws-open', loadQueue);
  $('queueChip')?.addEventListener('click', openQueue);
  setInterval(() => {
    if ((S.queue || []).some((q) => q.state === 'waiting' || q.state === 'failed')) drawQueue();
  }, TICK_MS);
}
