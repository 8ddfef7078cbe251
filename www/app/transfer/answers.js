// Accept, Decline and Cancel are the person's answers; pressed while the socket is
// reconnecting (a phone that just woke up, a Wi-Fi hiccup) they must not be lost. An
// answer that cannot go now waits and goes as soon as the socket is open again; one that
// still has not gone after ANSWER_WAIT_MS is reported as not sent.
import { sendTo } from '../net.js';
import { toast } from '../ui.js';
import { log } from './env.js';
import { T } from '../state.js';

export const ANSWER_WAIT_MS = 30000;
const MAX_WAITING = 64; // a page cannot grow this list without bound

const waitMs = () => T.answerWaitMs || ANSWER_WAIT_MS;
const WORDS = { accept: 'Accept', decline: 'Decline', cancel: 'Cancel' };
const waiting = []; // {to, data, at, onLost}

// Sends the answer now or once the socket is back. onLost() runs when it never went.
export function sendAnswer(to, data, onLost) {
  if (sendTo(to, data)) return true;
  if (waiting.length >= MAX_WAITING) lose(waiting.shift());
  waiting.push({ to, data, at: Date.now(), onLost });
  log('answer waits for the socket', data.kind, data.tid);
  setTimeout(expire, waitMs() + 50);
  return false;
}

function lose(w) {
  log('answer not sent', w.data.kind, w.data.tid);
  toast((WORDS[w.data.kind] || 'Answer') + ' not sent: no connection to the PC', 5000);
  if (w.onLost) w.onLost();
}

function expire() {
  const now = Date.now();
  for (let i = waiting.length - 1; i >= 0; i--) {
    if (now - waiting[i].at >= waitMs()) lose(waiting.splice(i, 1)[0]);
  }
}

// The socket is open again: everything waiting goes, in the order it was pressed.
export function flushAnswers() {
  while (waiting.length) {
    const w = waiting[0];
    if (!sendTo(w.to, w.data)) return;
    waiting.shift();
    log('answer sent late', w.data.kind, w.data.tid);
  }
}

export const waitingAnswers = () => waiting.length;
