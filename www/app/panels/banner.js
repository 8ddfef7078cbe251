// The visitor page's room banner: shown when the page joined through the room's code. The
// host's offers are then taken without asking (the offer handling reads S.inRoom).
import { S, IS_HOST_UI } from '../state.js';
import { $ } from '../ui.js';
import { on } from '../events.js';
import { roomCode } from '../net.js';
import { shownText } from '../names.js';
import { h, fill } from '../screens/dom.js';
import { roomBannerLines } from './panel-rules.js';

function hostName() {
  return shownText((S.host && S.host.name) || (S.info && S.info.name) || '');
}

export function drawRoomBanner() {
  const el = $('roomBanner');
  if (!el || IS_HOST_UI) return;
  const code = roomCode();
  el.hidden = !(code && S.inRoom);
  if (el.hidden) return;
  const [first, second] = roomBannerLines(hostName(), code);
  if (el.dataset.text === first + second) return;
  el.dataset.text = first + second;
  fill(el, h('div', { class: 'room-banner' }, h('strong', { text: first }), h('span', { text: second })));
}

export function initRoomBanner() {
  if (IS_HOST_UI) return;
  on('redraw', drawRoomBanner);
  on('joined', drawRoomBanner);
}
