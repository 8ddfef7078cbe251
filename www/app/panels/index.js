// The room, Drop Queue and save-folder panels.
import { initRoom } from './room.js';
import { initRoomBanner } from './banner.js';
import { initQueue } from './queue.js';
import { initSaveDir } from './savedir.js';

export { roomsAvailable, startRoom } from './room.js';
export { openQueue, retentionField } from './queue.js';
export { saveFolderBox } from './savedir.js';

let started = false;

export function initPanels() {
  if (started) return;
  started = true;
  initRoom();
  initRoomBanner();
  initQueue();
  initSaveDir();
}
