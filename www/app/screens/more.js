// The More sheet: scanning, rooms, the host's QR, the Drop Queue, history, settings, theme.
import { S, IS_HOST_UI } from '../state.js';
import { toggleTheme } from '../look.js';
import { focusSoon } from '../ui.js';
import { h } from './dom.js';
import { openSheet, closeSheet } from './sheets.js';
import { scanMode, openScan } from './scan.js';
import { flashHostCard } from './hostcard.js';
import { openHistory } from './history.js';
import { openSettings } from './settings.js';
import { roomsAvailable, startRoom, openQueue } from '../panels/index.js';

function item(icon, label, action, hidden) {
  if (hidden) return null;
  return h(
    'button',
    {
      class: 'menu-item',
      type: 'button',
      onclick: () => {
        closeSheet('moreSheet');
        action();
      },
    },
    h('span', { class: 'mi-icon', 'aria-hidden': 'true', text: icon }),
    h('span', { text: label }),
  );
}

export function openMore() {
  const android = globalThis.KXAndroid;
  openSheet('moreSheet', {
    title: 'More',
    icon: '⋯',
    body: [
      h(
        'nav',
        { class: 'menu' },
        item('📷', 'Scan QR', openScan, scanMode() === 'none'),
        item('👥', 'Start a Room', startRoom, !roomsAvailable()),
        item('🔳', 'Show my QR', flashHostCard, !IS_HOST_UI),
        item('📶', 'Hotspot & Wi-Fi Direct', () => {}, !(android && typeof android.startHotspot === 'function')),
        item('⏳', 'Drop Queue', openQueue, !(S.queue && S.queue.length)),
        item('🕘', 'Received & history', openHistory),
        item('⚙️', 'Settings', () => openSettings()),
        item('◐', 'Dark / light', toggleTheme),
      ),
    ],
  });
  focusSoon(() => document.querySelector('#moreSheet .menu-item'));
}
