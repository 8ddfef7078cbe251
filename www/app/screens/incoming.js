// The incoming-offer panel: the first queued offer, one at a time, inline at the top of the
// home screen; Accept (optionally trusting the sender first) or Decline.
import { S, Q, IS_HOST_UI } from '../state.js';
import { api } from '../net.js';
import { $, vibrate } from '../ui.js';
import { on } from '../events.js';
import { fmtSize } from '../format.js';
import { findDevice, setTrusted } from '../devices.js';
import { acceptOffer, declineOffer } from '../transfer/index.js';
import { h, fill } from './dom.js';
import { kindIcon } from './kinds.js';
import { e2eBlock } from './sas.js';
import { offerSummary } from './sheet-rules.js';
import { realFiles } from './activity-rules.js';

const SHOW_FILES = 50;
let shownId = null;

// Offers may carry the message's names (tid, from, fromName) or the record's (id, peer, peerName).
export function offerView(o) {
  const id = o.id || o.tid;
  const peer = o.peer || o.from;
  const dev = findDevice(peer);
  const name = o.peerName || o.fromName || (dev && dev.name) || 'Device';
  const kind = o.peerKind || o.fromKind || (dev && dev.kind) || '';
  const files = o.files || [];
  return {
    id,
    peer,
    name,
    kind,
    dev,
    files,
    real: realFiles(files),
    bundle: files.some((f) => Array.isArray(f.bundle) && f.bundle.length),
  };
}

function panel() {
  return $('offerModal');
}

function hide() {
  const p = panel();
  if (p) {
    p.hidden = true;
    fill(p);
    p.classList.remove('open');
  }
  shownId = null;
  document.title = 'Tavrin';
}

function show(o) {
  const v = offerView(o);
  const p = panel();
  if (!p) return;
  const total = v.real.reduce((n, f) => n + (Number(f.size) || 0), 0);
  const always = h('input', { type: 'checkbox', class: 'always' });
  const accept = h('button', { class: 'btn primary', type: 'button', text: 'Accept' });
  const decline = h('button', { class: 'btn', type: 'button', text: 'Decline' });
  accept.addEventListener('click', () => {
    if (always.checked) setTrusted(v.peer, true);
    accept.disabled = decline.disabled = true;
    acceptOffer(o, true);
  });
  decline.addEventListener('click', () => {
    accept.disabled = decline.disabled = true;
    declineOffer(o);
  });
  const more = v.real.length - SHOW_FILES;
  const dev = v.dev || { id: v.peer, name: v.name, kind: v.kind };
  fill(
    p,
    h(
      'section',
      { class: 'offer card', role: 'region', 'aria-label': 'Incoming files from ' + v.name, dataset: { id: v.id } },
      h(
        'div',
        { class: 'offer-head' },
        h('span', { class: 'offer-icon', 'aria-hidden': 'true', text: kindIcon(dev) }),
        h(
          'div',
          {},
          h('h2', { class: 'offer-name', text: v.name }),
          h('p', { class: 'offer-sum', text: offerSummary(v.real.length, fmtSize(total), v.bundle) }),
        ),
      ),
      h(
        'ul',
        { class: 'offer-files' },
        v.real
          .slice(0, SHOW_FILES)
          .map((f) =>
            h(
              'li',
              {},
              h('span', { class: 'of-name', text: f.rel || f.name }),
              h('span', { class: 'of-size', text: fmtSize(f.size || 0) }),
            ),
          ),
        more > 0 ? h('li', { class: 'muted', text: '…and ' + more + ' more' }) : null,
      ),
      e2eBlock(dev),
      h('label', { class: 'opt' }, always, ' Always accept from this device'),
      h('div', { class: 'offer-actions' }, decline, accept),
    ),
  );
  p.hidden = false;
  p.classList.add('open');
  shownId = v.id;
  vibrate();
  document.title = '📥 ' + v.name + ' – Tavrin';
  warnIfNoRoom(p, v.id, total);
  document.dispatchEvent(new CustomEvent('kx:offer', { detail: { id: v.id } }));
  setTimeout(() => {
    if (shownId === v.id) accept.focus({ preventScroll: true });
  }, 30);
}

// The PC's window asks how much room the save folder has before the files are accepted, and
// says so when they will not fit: the receive would stop part way with "disk full".
async function warnIfNoRoom(p, id, total) {
  if (!IS_HOST_UI || !total) return;
  let res;
  try {
    res = await api('/api/savedir');
  } catch {
    return;
  }
  const free = res && res.status === 200 && res.json ? res.json.free : undefined;
  if (typeof free !== 'number' || free >= total || shownId !== id) return;
  const files = p.querySelector('.offer-files');
  if (!files) return;
  files.before(
    h('p', {
      class: 'offer-room',
      role: 'alert',
      text: 'Only ' + fmtSize(free) + ' free in the save folder: ' + fmtSize(total) + ' will not fit.',
    }),
  );
}

export function drawOffers() {
  const first = (S.offerQueue || [])[0];
  if (!first) {
    if (shownId !== null) hide();
    return;
  }
  const id = first.id || first.tid;
  if (id === shownId) return;
  show(first);
}

export function initIncoming() {
  const p = panel();
  const slot = $('incomingSlot');
  // The panel sits inline at the top of the home screen, except in the TV layout.
  if (p && slot && Q.tv !== '1') slot.append(p);
  if (p) p.classList.add('inline');
  on('offers', drawOffers);
}
