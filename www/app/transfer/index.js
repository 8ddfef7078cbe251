// The transfer engine: offering, uploading, relay, WebRTC, fetching, saving. The frame's
// dispatcher hands it the device-to-device messages and the host's relay pulls; the screens
// call the operations exported here.
import { onMsg, onWs } from '../events.js';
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
import { fetchDecrypt } from './fetch.js';
import { saveBlob, saveZip, receivedFiles } from './save.js';
import { addTransfer, updateTr, finish } from './record.js';

let started = false;

export function initEngine() {
  if (started) return;
  started = true;
  onMsg('offer', onOffer);
  onMsg('accept', onAccept);
  onMsg('decline', onDecline);
  onMsg('cancel', onCancel);
  onMsg('signal', (data, msg) => onSignal(msg.from, data));
  onMsg('fallback', onFallback);
  onMsg('done', onDone);
  onWs('relay-pull', (msg) => relayPull(msg.tid, msg.fi, msg.off));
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
};
