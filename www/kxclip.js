// kxclip.js: the clipboard and clip-room rules the dashboard shares with the host: what a
// clip is (link, one-time code or text), how the history grows, who gets this device's
// clipboard automatically, the echo filter of a clipboard watch, room codes and addresses,
// and the state of one room member's copy of a drop.
//
// Text lengths count UTF-16 code units (what a JavaScript string's length counts).
//
// Publishes the global KXClip; in Node (tests) it is module.exports.
(function (root) {
  'use strict';

  const MAX_TEXT = 100000; // a clip is cut to this length
  const HISTORY = 20; // clips kept
  const MAX_LINK = 4096; // a link is at most this long
  const CAP_CLIP = 'clip';
  const CAP_ROOM = 'room';
  const ROOM_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
  const ROOM_CODE_LEN = 6;
  const MAX_CODE = 12;

  // "u": a character outside the basic plane counts as one, as it does for the host.
  const HTTP_LINK = /^https?:\/\/[^\s/$.?#].[^\s]*$/iu;
  const WWW_LINK = /^www\.[^\s.]+\.[^\s]+$/iu;
  const OTP = /^\d{4,8}$/;
  const SPACE = /\s/u;

  const str = (v) => (v === null || v === undefined ? '' : String(v));

  function hasCap(device, cap) {
    return !!device && Array.isArray(device.caps) && device.caps.includes(cap);
  }

  function canClip(device) {
    return hasCap(device, CAP_CLIP) && typeof device.pub === 'string' && device.pub !== '';
  }

  // The text as a string (empty for null or undefined), cut to MAX_TEXT. A surrogate pair
  // cut in half becomes U+FFFD, as everywhere else texts are cut.
  function clean(text) {
    const s = str(text);
    if (s.length <= MAX_TEXT) return s;
    const last = s.charCodeAt(MAX_TEXT - 1);
    const halfPair = last >= 0xd800 && last <= 0xdbff;
    return halfPair ? s.slice(0, MAX_TEXT - 1) + '\ufffd' : s.slice(0, MAX_TEXT);
  }

  // The link the text is ("www.example.org" gives "https://www.example.org"), or "".
  function linkOf(text) {
    const t = str(text).trim();
    if (!t || t.length > MAX_LINK || SPACE.test(t)) return '';
    if (HTTP_LINK.test(t)) return t;
    if (WWW_LINK.test(t)) return 'https://' + t;
    return '';
  }

  // A one-time code: 4 to 8 digits, with nothing but white space around them.
  function isOtp(text) {
    return OTP.test(str(text).trim());
  }

  function kindOf(text) {
    if (linkOf(text)) return 'link';
    if (isOtp(text)) return 'code';
    return 'text';
  }

  // The list with `item` in front: defaults filled in, text cut and classified, the older
  // entries with the same id dropped, at most `max` entries. The list itself is not changed.
  function histAdd(list, item, max) {
    const limit = max === undefined || max === null ? HISTORY : Math.max(0, Math.floor(Number(max)) || 0);
    const entry = Object.assign(
      { id: '', text: '', dir: 'in', peer: '', peerName: '', at: Date.now() },
      item && typeof item === 'object' ? item : {},
    );
    entry.text = clean(entry.text);
    entry.kind = kindOf(entry.text);
    const out = [entry];
    for (const old of Array.isArray(list) ? list : []) {
      if (old && typeof old === 'object' && !Array.isArray(old) && old.id !== entry.id) out.push(old);
    }
    return out.slice(0, limit);
  }

  // Who gets this device's clipboard automatically. settings: { self, clipShare, trusted }.
  // Browsers must be trusted as well as sharing; apps only sharing.
  function autoTargets(peers, apps, settings) {
    const st = settings || {};
    const share = new Set(Array.isArray(st.clipShare) ? st.clipShare : []);
    const trusted = new Set(Array.isArray(st.trusted) ? st.trusted : []);
    const out = [];
    const seen = new Set();
    for (const p of Array.isArray(peers) ? peers : []) {
      if (!p || typeof p !== 'object' || p.id === st.self || seen.has(p.id)) continue;
      if (p.isHost || p.offline || !canClip(p)) continue;
      if (!share.has(p.id) || !trusted.has(p.id)) continue;
      seen.add(p.id);
      out.push(p);
    }
    for (const a of Array.isArray(apps) ? apps : []) {
      if (!a || typeof a !== 'object' || a.id === st.self || seen.has(a.id)) continue;
      if ((a.state || 'connected') === 'offline' || !canClip(a) || !share.has(a.id)) continue;
      seen.add(a.id);
      out.push(a);
    }
    return out;
  }

  // The echo filter of a clipboard watch: `changed(text)` says whether a text read from the
  // clipboard is a new copy to share; `prime` notes what was there already (never shared);
  // `applied` notes a clip this device wrote itself (never sent back, until another
  // arrives).
  function watcher() {
    let last = '';
    let applied = '';
    let hasApplied = false;
    return {
      prime(text) {
        last = str(text);
      },
      applied(text) {
        applied = str(text);
        hasApplied = true;
        last = applied;
      },
      changed(text) {
        const t = str(text);
        if (t === last) return false;
        last = t;
        if (!t.trim()) return false;
        if (t.length > MAX_TEXT) return false;
        if (hasApplied && t === applied) return false;
        return true;
      },
    };
  }

  function randomBytes(n) {
    const out = new Uint8Array(n);
    root.crypto.getRandomValues(out);
    return out;
  }

  // A fresh room code: 6 random bytes, each modulo 32 into the room alphabet. `random(n)`,
  // when given, returns the n bytes (tests).
  function roomCode(random) {
    const bytes = (typeof random === 'function' ? random : randomBytes)(ROOM_CODE_LEN);
    let code = '';
    for (let i = 0; i < ROOM_CODE_LEN; i++) code += ROOM_ALPHABET[(Number(bytes[i]) & 0xff) % 32];
    return code;
  }

  // A typed or scanned code made comparable: upper case, then only A-Z and 0-9, at most 12
  // of them (upper case first, as the host does: "ß" counts as "SS").
  function normCode(code) {
    return str(code)
      .toUpperCase()
      .replace(/[^A-Z0-9]/g, '')
      .slice(0, MAX_CODE);
  }

  function roomUrl(base, code) {
    return str(base).replace(/\/+$/, '') + '/?room=' + encodeURIComponent(str(code));
  }

  // One member's state for one room drop, from the page's transfer record:
  // { state: "none" | "done" | "failed" | "waiting" | "sending", pct, reason }.
  function memberState(transfer, online) {
    if (!transfer) return { state: 'none', pct: 0, reason: '' };
    const st = transfer.state;
    if (st === 'done') return { state: 'done', pct: 100, reason: '' };
    if (st === 'failed' || st === 'declined' || st === 'cancelled') return { state: 'failed', pct: 0, reason: st };
    const total = Number(transfer.total) || 0;
    const sent = Number(transfer.sent) || 0;
    const pct = total > 0 ? Math.max(0, Math.min(99, Math.floor((sent / total) * 100))) : 0;
    if (!online) return { state: 'failed', pct, reason: 'left' };
    if (st === 'waiting') return { state: 'waiting', pct, reason: '' };
    return { state: 'sending', pct, reason: '' };
  }

  const KXClip = Object.freeze({
    MAX_TEXT,
    HISTORY,
    CAP_CLIP,
    CAP_ROOM,
    ROOM_ALPHABET,
    hasCap,
    canClip,
    clean,
    linkOf,
    isOtp,
    kindOf,
    histAdd,
    autoTargets,
    watcher,
    roomCode,
    normCode,
    roomUrl,
    memberState,
  });

  if (typeof module === 'object' && module.exports) module.exports = KXClip;
  else root.KXClip = KXClip;
})(typeof globalThis !== 'undefined' ? globalThis : this);
