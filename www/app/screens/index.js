// The screens inside the frame: radar, send sheet, offers, activity, history, settings.
import { $ } from '../ui.js';
import { on } from '../events.js';
import { initSheets } from './sheets.js';
import { initHome, renderDevices as drawHome } from './home.js';
import { tickRings, bubbleDone as playDone } from './bubbles.js';
import { showTransfer, tickActivity } from './activity.js';
import { recordTransfer, openHistory } from './history.js';
import { initIncoming, drawOffers } from './incoming.js';
import { initTexts } from './texts.js';
import { initHostProgress } from './hostprogress.js';
import { initPick } from './pick.js';
import { initDrop } from './drop.js';
import { initScan } from './scan.js';
import { drawHostCard, qrSvg as makeQr } from './hostcard.js';
import { openMore as showMore } from './more.js';
import { kindIcon as iconOf } from './kinds.js';
import { initPanels } from '../panels/index.js';
import { initClip } from '../clip/index.js';

const TICK_MS = 500;
let started = false;

export function initScreens() {
  if (started) return;
  started = true;
  initSheets();
  initHome();
  initIncoming();
  initTexts();
  initHostProgress();
  initPick();
  initDrop();
  initScan();
  initPanels();
  initClip();
  $('btnHistory')?.addEventListener('click', openHistory);
  $('btnMore')?.addEventListener('click', showMore);
  on('redraw', drawHostCard);
  on('tr-add', showTransfer);
  on('tr-update', showTransfer);
  on('tr-finish', (tr) => {
    showTransfer(tr);
    recordTransfer(tr);
    if (tr.state === 'done') playDone(tr.peer);
    drawOffers();
  });
  setInterval(tickUi, TICK_MS);
}

export function tickUi() {
  tickRings();
  tickActivity();
}

export function bubbleDone(id) {
  playDone(id);
}
export function renderDevices() {
  drawHome();
}
export function openMore() {
  showMore();
}
export function kindIcon(dev) {
  return iconOf(dev);
}
export function qrSvg(text) {
  return makeQr(text);
}
export { joinUrl } from './hostcard.js';
