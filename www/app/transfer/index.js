// The transfer engine: offering, uploading, relay, WebRTC, fetching, saving. The frame's
// dispatcher hands it the device-to-device messages and the host's relay pulls; the screens
// call the operations exported here.
import { on, onMsg, onWs } from '../events.js';
import { flushAnswers } from './answers.js';
import { onAccept, sendFiles, sendMany, hostSendStarted } from './offer.js';
import {
  onOffer,
  acceptOffer,
  declineOffer,
  cancelTransfer,
  onCancel,
  onDecline,
  onFallback,
  onDone,
} from './incoming.js';
import { relayPull } from './relay-send.js';
import { onSignal } from './rtc-recv.js';
import { fetchDecrypt, peersChanged } from './fetch.js';
import { saveBlob, saveZip, receivedFiles, saveEntry, viewUrl } from './save.js';
import { addTransfer, updateTr, finish } from './record.js';
import { log } from './env.js';
import { isTid } from '../names.js';

let started = false;

// Every message about a transfer names it by an id that another device chose; one that is
// not a transfer id never reaches the engine (it would end up in addresses and keys).
const byTid = (handler) => (data, msg) => {
  if (data && isTid(data.tid)) handler(data, msg);
  else log('ignored a message with a bad transfer id', msg && msg.from);
};

export function initEngine() {
  if (started) return;
  started = true;
  on('ws-open', flushAnswers);
  onMsg('offer', byTid(onOffer));
  onMsg('accept', byTid(onAccept));
  onMsg('decline', byTid(onDecline));
  onMsg('cancel', byTid(onCancel));
  onMsg(
    'signal',
    byTid((data, msg) => onSignal(msg.from, data)),
  );
  onMsg('fallback', byTid(onFallback));
  onMsg('done', byTid(onDone));
  onWs('peers', peersChanged);
  onWs(
    'relay-pull',
    byTid((msg) => relayPull(msg.tid, msg.fi, msg.off)),
  );
}

export {
  sendFiles,
  sendMany,
  acceptOffer,
  declineOffer,
  cancelTransfer,
  saveBlob,
  saveZip,
  addTransfer,
  updateTr,
  finish,
  relayPull,
  onSignal,
  hostSendStarted,
  fetchDecrypt,
  receivedFiles,
  saveEntry,
  viewUrl,
};
