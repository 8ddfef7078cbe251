// Clips that arrive. The host window gets them opened by the host (which noted them in its
// history and says whether it put them on this PC's clipboard); a visitor page opens them
// itself, puts them on the browser's clipboard when it may, and keeps them in its history.
import { S, IS_HOST_UI } from '../state.js';
import { toast, vibrate } from '../ui.js';
import { devicePub, findDevice, peerName } from '../devices.js';
import { shownText } from '../names.js';
import { addOwnClip } from './history.js';
import { writeBrowserClip } from './io.js';
import { arrivedText } from './rules.js';

const REJECTED = 'Rejected a clip that failed the encryption check';

// The text of a sealed clip from `from`, or null when it does not open.
async function openSealed(enc, from) {
  try {
    const crypto = globalThis.KXCrypto;
    const pub = devicePub(from) || (findDevice(from) || {}).pub;
    if (!crypto || !crypto.ok || !pub || !enc || typeof enc !== 'object') return null;
    const text = await crypto.openText(await crypto.textKey(pub, from, S.myId), enc);
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
}

// Handles one "msg" whose data.kind is "clip"; `show` opens the card. Returns whether a
// clip was taken.
export async function clipArrived(data, msg, show) {
  const from = typeof msg.from === 'string' ? msg.from : '';
  const name = shownText(typeof msg.fromName === 'string' && msg.fromName ? msg.fromName : peerName(from));
  let text;
  let applied;
  if (IS_HOST_UI) {
    if (!data.e2e || typeof data.text !== 'string') return false;
    text = globalThis.KXClip.clean(data.text);
    applied = data.applied === true;
    if (typeof data.cid === 'string') S.clipFresh = data.cid;
  } else {
    const opened = await openSealed(data.enc, from);
    if (opened === null) {
      S.clipRejected = (S.clipRejected || 0) + 1; // clips that failed the check on this page
      toast(REJECTED, 5000);
      return false;
    }
    text = globalThis.KXClip.clean(opened);
    applied = document.hasFocus() && (await writeBrowserClip(text));
    addOwnClip({ text, dir: 'in', peer: from, peerName: name, applied });
  }
  vibrate();
  toast(arrivedText(name, !!globalThis.KXClip.linkOf(text), applied), 4000);
  show();
  return true;
}
