// A receive that breaks on the way (the network went, the sender was away too long) is not
// given up at once: its card says why and offers "Try again", which carries on from what is
// held. The sender hears that this side gave up only once "Try again" is no longer offered
// (the time for it is up, or the person cancelled): until then the offer stays open on the
// host and the held data stay in memory.
import { T } from '../state.js';
import { sendTo } from '../net.js';
import { on } from '../events.js';
import { updateTr, finish } from './record.js';
import { humanError } from './errors.js';
import { log } from './env.js';

const RETRY_OFFERED_MS = 10 * 60 * 1000;

// Stops `tr` with `error` and offers `again` (which carries on) until the time is up.
export function offerRetry(tr, error, again) {
  const text = String((error && error.message) || error);
  log('receive stopped', tr.id, text);
  if (text !== humanError(text)) console.warn('transfer', tr.id, 'stopped:', text);
  tr.retry = () => {
    if (tr.finished || !tr.retry) return;
    clearTimeout(tr.giveUpTimer);
    tr.retry = null;
    log('receive tried again', tr.id);
    again();
  };
  tr.giveUpTimer = setTimeout(() => giveUp(tr, text), T.retryOfferedMs ?? RETRY_OFFERED_MS);
  updateTr(tr, { state: 'stopped', error: humanError(text) });
}

function giveUp(tr, text) {
  if (tr.finished) return;
  tr.retry = null;
  // The sender (another browser, or the host) would otherwise keep serving a receiver that
  // has given up: it hears so, and its card ends too.
  sendTo(tr.peer, { kind: 'cancel', tid: tr.id });
  finish(tr, 'failed', text);
}

on('tr-finish', (tr) => {
  clearTimeout(tr.giveUpTimer);
  tr.retry = null;
});
