// Texts between devices: opening what arrives (sealed on a visitor page, opened by the host
// for its window), the text cards and their history entries.
import { S, IS_HOST_UI } from '../state.js';
import { toast, vibrate } from '../ui.js';
import { onMsg } from '../events.js';
import { devicePub, peerName, findDevice } from '../devices.js';
import { randHex } from '../format.js';
import { addTextCard } from './activity.js';
import { recordText } from './history.js';

export function noteSentText(dev, text) {
  const id = randHex(8);
  addTextCard({ id, dir: 'out', peer: dev.id, peerName: dev.name, text });
  recordText({ id, dir: 'out', peer: dev.id, peerName: dev.name, text });
}

async function openIncoming(data, msg) {
  const from = msg.from;
  const name = msg.fromName || peerName(from);
  if (!IS_HOST_UI && data.enc && typeof data.enc === 'object') {
    try {
      const kx = globalThis.KXCrypto;
      const pub = devicePub(from) || (findDevice(from) || {}).pub;
      if (!kx || !kx.ok || !pub) throw new Error('no key');
      return { text: await kx.openText(await kx.textKey(pub, from, S.myId), data.enc), name };
    } catch {
      toast('Rejected a message that failed the encryption check', 4000);
      return null;
    }
  }
  if (IS_HOST_UI && data.e2e && typeof data.text === 'string') return { text: data.text, name };
  toast('Ignored an unencrypted message (old Tavrin version?)', 4000);
  return null;
}

export function initTexts() {
  onMsg('text', async (data, msg) => {
    const got = await openIncoming(data || {}, msg || {});
    if (!got) return;
    const id = randHex(8);
    addTextCard({ id, dir: 'in', peer: msg.from, peerName: got.name, text: got.text });
    recordText({ id, dir: 'in', peer: msg.from, peerName: got.name, text: got.text });
    vibrate();
    toast('💬 Text from ' + got.name, 3500);
  });
}
