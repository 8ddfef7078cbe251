// The clip history the card shows (S.clips): in the host window the host's own history,
// replaced whole by each "clips" message and by the config; on a visitor page the page's
// own, kept as "kx-clips". A clip not shown before is highlighted once when drawn.
import { S, IS_HOST_UI } from '../state.js';
import { store } from '../store.js';
import { emit } from '../events.js';
import { randHex } from '../format.js';
import { shownText } from '../names.js';

const KEY = 'clips';

const kx = () => globalThis.KXClip;

// What may be shown of a stored or received entry (devices name themselves; texts of
// other devices are drawn as text only, never parsed).
function cleanEntry(e) {
  if (!e || typeof e !== 'object' || Array.isArray(e)) return null;
  const text = kx().clean(typeof e.text === 'string' ? e.text : '');
  return {
    id: typeof e.id === 'string' ? e.id : '',
    text,
    kind: kx().kindOf(text),
    dir: e.dir === 'out' ? 'out' : 'in',
    peer: typeof e.peer === 'string' ? e.peer : '',
    peerName: shownText(typeof e.peerName === 'string' ? e.peerName : ''),
    at: Number(e.at) || 0,
    applied: e.applied === true,
  };
}

export function cleanList(list) {
  return (Array.isArray(list) ? list : []).map(cleanEntry).filter(Boolean).slice(0, kx().HISTORY);
}

export function loadClips() {
  if (!Array.isArray(S.clips)) S.clips = [];
  if (!IS_HOST_UI) S.clips = cleanList(store.get(KEY, []));
}

// The host's history (host window).
export function setHostClips(list) {
  S.clips = cleanList(list);
  emit('clips');
}

// A clip of this visitor page: kept first in the page's own history.
export function addOwnClip(entry) {
  S.clips = kx().histAdd(S.clips, { id: randHex(6), ...entry }, kx().HISTORY);
  store.set(KEY, S.clips);
  emit('clips');
}
