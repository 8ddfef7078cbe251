// The clipboard panel: the card, arriving clips, and the host's clip messages.
import { S, IS_HOST_UI } from '../state.js';
import { toast } from '../ui.js';
import { on, onWs, onMsg } from '../events.js';
import { loadClips, setHostClips } from './history.js';
import { clipArrived } from './arrive.js';
import { drawClipCard, showClipCard } from './card.js';
import { sentToText } from './rules.js';

export { sendClip, takesClips } from './send.js';
export { readClip, copyText, openLink } from './io.js';
export { clipShareSwitch, autoSendField } from './share.js';

let started = false;

export function initClip() {
  if (started) return;
  started = true;
  S.clipFresh = '';
  loadClips();
  if (IS_HOST_UI) {
    onWs('clips', (msg) => setHostClips(msg.clips));
    onWs('config', (msg) => {
      if (Array.isArray(msg.clips)) setHostClips(msg.clips);
    });
    onWs('clip-sent', (msg) => toast(sentToText(msg.n), 4000));
  }
  onMsg('clip', (data, msg) => clipArrived(data || {}, msg || {}, showClipCard));
  on('redraw', drawClipCard);
  on('clips', drawClipCard);
  drawClipCard();
}
