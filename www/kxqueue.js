// kxqueue.js: the Drop Queue's rules as plain state, for the other host apps of this system
// that hold a queue of their own (this host's queue is its C++ core, which follows the same
// rules and is checked against the same table of cases).
//
// A drop is a set of files for a device that is away: it waits, is started when the device
// is back (one at a time per device), is retried with growing pauses, and ends delivered,
// declined, failed, expired or cancelled. The queue keeps items as plain objects with the
// queue file's keys; the methods return those objects themselves, and callers change them
// only through the methods. Saving is the caller's: `toJSON` gives the file's object and
// `load` takes one back (or its text).
//
//   const q = new KXQueue({ ttlDays: 7, now: () => Date.now(), maxTries: 8, idgen });
//   const { item, dup } = q.add(to, toName, toKind, [{ ref, name, size }], { browser: false });
//
// Publishes the global KXQueue; in Node (tests) it is module.exports.
(function (root) {
  'use strict';

  const MAX_ITEMS = 200; // live items at most, and items kept by pruning
  const MAX_TRIES = 8;
  const DAY = 86400000;
  const BACKOFF = Object.freeze([5000, 15000, 45000, 120000, 300000, 600000]);
  const DEFAULT_TTL_DAYS = 7;
  const FULL = 'The Drop Queue is full (200 waiting). Let some deliver or cancel a few first.';
  const NOTHING = 'nothing to queue';
  const INTERRUPTED = 'interrupted, will resume';

  // What a queue file may hold; a file beyond these is refused whole (never cut), and `add`
  // and `result` keep within them, so a queue never writes a file it would refuse.
  const MAX_FILE_BYTES = 64 * 1024 * 1024;
  const MAX_FILE_ITEMS = 5000;
  const MAX_SOURCES = 100000; // per item
  const MAX_PATH_BYTES = 65536; // each of ref, name, rel (UTF-8 bytes)
  const MAX_TEXT_BYTES = 4096; // every other text of an item
  const MAX_NUMBER = Number.MAX_SAFE_INTEGER;
  const MAX_COUNT = 1000000000; // tries and file counts

  const LIVE = new Set(['waiting', 'sending', 'failed', 'declined']);
  const isLive = (item) => LIVE.has(item.state);

  const str = (v) => (typeof v === 'string' ? v : '');

  // A JSON value read as a whole number the way the host reads one: numbers and numeric
  // text; anything unreadable, not finite or not above 0 is 0; at most `max`.
  function whole(v, max) {
    let n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : v === true ? 1 : 0;
    if (!Number.isFinite(n) || !(n > 0)) return 0;
    n = Math.floor(n);
    return n > max ? max : n;
  }

  // Bytes of one character in UTF-8 (a lone surrogate counts as the 3 bytes of U+FFFD).
  function utf8Bytes(ch) {
    const c = ch.codePointAt(0);
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }

  function utf8Length(s) {
    let n = 0;
    for (const ch of s) n += utf8Bytes(ch);
    return n;
  }

  // A text cut to at most `max` UTF-8 bytes, never inside a character.
  function clip(s, max) {
    if (s.length * 3 <= max) return s;
    let n = 0;
    let end = 0;
    for (const ch of s) {
      n += utf8Bytes(ch);
      if (n > max) break;
      end += ch.length;
    }
    return s.slice(0, end);
  }

  // Code point order is UTF-8 byte order; plain string comparison is UTF-16 order, which
  // differs for characters beyond U+FFFF.
  function byteOrder(a, b) {
    const x = Array.from(a);
    const y = Array.from(b);
    for (let i = 0; i < x.length && i < y.length; i++) {
      const d = x[i].codePointAt(0) - y[i].codePointAt(0);
      if (d !== 0) return d;
    }
    return x.length - y.length;
  }

  function backoff(tries) {
    const t = Math.min(Math.max(Math.floor(Number(tries)) || 1, 1), BACKOFF.length);
    return BACKOFF[t - 1];
  }

  // `to`, a newline, then one line per source (ref, a tab, size) in byte order.
  function sig(to, srcs) {
    const lines = (srcs || []).map((s) => str(s.ref) + '\t' + String(s.size || 0));
    lines.sort(byteOrder);
    return str(to) + '\n' + lines.join('\n');
  }

  function randomId() {
    const bytes = new Uint8Array(6);
    const c = typeof crypto !== 'undefined' && crypto.getRandomValues ? crypto : null;
    if (c) c.getRandomValues(bytes);
    else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  function ttlOf(v) {
    return typeof v === 'number' && v > 0 ? v : 0;
  }

  // A source as the queue keeps it: the name defaults to the last part of the path, the
  // size is a whole number, rel, dir and files are kept only when set.
  function source(s, fromFile) {
    const ref = str(s.ref);
    const out = { ref, name: fromFile ? str(s.name) : str(s.name) || ref.split(/[\\/]/).filter(Boolean).pop() || '' };
    out.size = whole(s.size, MAX_NUMBER);
    const rel = str(s.rel);
    if (rel) out.rel = rel;
    if (s.dir) out.dir = true;
    const files = whole(s.files, MAX_COUNT);
    if (files) out.files = files;
    return out;
  }

  function tooLong(s) {
    return (
      utf8Length(s.ref) > MAX_PATH_BYTES ||
      utf8Length(s.name) > MAX_PATH_BYTES ||
      utf8Length(s.rel || '') > MAX_PATH_BYTES
    );
  }

  // An item in the queue file's form, key order included.
  function fileItem(i) {
    return {
      qid: i.qid,
      to: i.to,
      toName: i.toName,
      toKind: i.toKind,
      browser: i.browser,
      srcs: i.srcs.map((s) => source(s, true)),
      sig: i.sig,
      total: i.total,
      files: i.files,
      added: i.added,
      exp: i.exp,
      state: i.state,
      tries: i.tries,
      nextAt: i.nextAt,
      err: i.err,
      tid: i.tid,
      sent: i.sent,
      at: i.at,
      doneAt: i.doneAt,
      copied: i.copied,
    };
  }

  // The item of one entry of a queue file: null when the format does not count it as an
  // item; throws when it goes past a bound.
  function loadItem(o) {
    if (!o || typeof o !== 'object' || Array.isArray(o)) return null;
    if (!Array.isArray(o.srcs) || o.browser) return null;
    if (o.srcs.length > MAX_SOURCES) throw new Error('too many sources in an item');
    const i = {};
    for (const key of ['qid', 'to', 'toName', 'toKind', 'state', 'err', 'tid']) {
      i[key] = str(o[key]);
      if (utf8Length(i[key]) > MAX_TEXT_BYTES) throw new Error('"' + key + '" too long');
    }
    if (!i.qid || !i.to) return null;
    i.browser = false;
    i.srcs = [];
    for (const s of o.srcs) {
      if (!s || typeof s !== 'object' || Array.isArray(s)) continue;
      const src = source(s, true);
      if (tooLong(src)) throw new Error("a source's path too long");
      i.srcs.push(src);
    }
    // The signature is derived, never trusted: a wrong one would hide or fake a duplicate.
    i.sig = sig(i.to, i.srcs);
    i.total = whole(o.total, MAX_NUMBER);
    i.files = whole(o.files, MAX_COUNT);
    i.added = whole(o.added, MAX_NUMBER);
    i.exp = whole(o.exp, MAX_NUMBER);
    i.tries = whole(o.tries, MAX_COUNT);
    i.nextAt = whole(o.nextAt, MAX_NUMBER);
    i.sent = Math.min(whole(o.sent, MAX_NUMBER), i.total);
    i.at = whole(o.at, MAX_NUMBER);
    i.doneAt = whole(o.doneAt, MAX_NUMBER);
    i.copied = whole(o.copied, MAX_NUMBER);
    if (i.state === 'sending') {
      // The app stopped in the middle of the attempt: it is made again first. The transfer
      // id stays, so that a receiving app can be asked what it already holds of it.
      i.state = 'waiting';
      i.nextAt = 0;
      i.err = INTERRUPTED;
    }
    return i;
  }

  class KXQueue {
    constructor(options) {
      const o = options || {};
      this.ttlDays = o.ttlDays === undefined ? DEFAULT_TTL_DAYS : ttlOf(o.ttlDays);
      this.maxTries = typeof o.maxTries === 'number' && o.maxTries >= 1 ? Math.floor(o.maxTries) : MAX_TRIES;
      this.now = typeof o.now === 'function' ? o.now : () => Date.now();
      this.idgen = typeof o.idgen === 'function' ? o.idgen : randomId;
      this.items = [];
    }

    get(qid) {
      return this.items.find((i) => i.qid === qid) || null;
    }

    byTid(tid) {
      if (!tid) return null;
      return this.items.find((i) => i.tid === tid && i.state === 'sending') || null;
    }

    // The expiry of an item added at `added`: 0 when nothing expires.
    expOf(added) {
      if (!(this.ttlDays > 0)) return 0;
      return Math.min(Math.trunc(added + this.ttlDays * DAY), MAX_NUMBER);
    }

    // Queues `srcs` for `to`; returns {item, dup, changed} (dup: the same drop was already
    // live and comes back re-armed unless it is sending; changed: save). Throws an Error
    // with the message to show when nothing can be queued or the queue is full.
    add(to, toName, toKind, srcs, options) {
      const opts = options || {};
      const kept = [];
      const seen = new Set();
      for (const s of Array.isArray(srcs) ? srcs : []) {
        if (!s || typeof s !== 'object') continue;
        const src = source(s, false);
        if (!src.ref || seen.has(src.ref) || tooLong(src)) continue;
        seen.add(src.ref);
        kept.push(src);
      }
      const target = str(to);
      if (!kept.length || !target || utf8Length(target) > MAX_TEXT_BYTES) throw new Error(NOTHING);
      if (kept.length > MAX_SOURCES) throw new Error('too many files to queue at once');

      const s = sig(target, kept);
      for (const i of this.items) {
        if (i.sig !== s || !isLive(i)) continue;
        let changed = false;
        if (i.state !== 'sending') {
          changed = i.state !== 'waiting' || i.nextAt !== 0 || i.err !== '';
          i.state = 'waiting';
          i.nextAt = 0;
          i.err = '';
        }
        return { item: i, dup: true, changed };
      }
      if (this.items.filter(isLive).length >= MAX_ITEMS) throw new Error(FULL);

      const now = this.now();
      const item = {
        qid: this.idgen(),
        to: target,
        toName: clip(str(toName), MAX_TEXT_BYTES) || 'device',
        toKind: clip(str(toKind), MAX_TEXT_BYTES),
        browser: !!opts.browser,
        srcs: kept,
        sig: s,
        total: Math.min(
          kept.reduce((sum, x) => sum + x.size, 0),
          MAX_NUMBER,
        ),
        files: Math.min(
          kept.reduce((sum, x) => sum + Math.max(x.files || 0, 1), 0),
          MAX_COUNT,
        ),
        added: now,
        exp: this.expOf(now),
        state: 'waiting',
        tries: 0,
        nextAt: 0,
        err: '',
        tid: '',
        sent: 0,
        at: now,
        doneAt: 0,
        copied: whole(opts.copied, MAX_NUMBER),
      };
      this.items.push(item);
      this.prune();
      return { item, dup: false, changed: true };
    }

    // Moves the "waiting" and "failed" items of `from` to `to`; options toName (set when
    // not empty) and browser (set when a boolean). Returns how many moved.
    retarget(from, to, options) {
      const opts = options || {};
      const target = str(to);
      if (!target || utf8Length(target) > MAX_TEXT_BYTES) return 0;
      let moved = 0;
      for (const i of this.items) {
        if (i.to !== from || (i.state !== 'waiting' && i.state !== 'failed')) continue;
        i.to = target;
        if (opts.toName) i.toName = clip(str(opts.toName), MAX_TEXT_BYTES);
        if (typeof opts.browser === 'boolean') i.browser = opts.browser;
        i.sig = sig(i.to, i.srcs);
        i.nextAt = 0;
        moved++;
      }
      return moved;
    }

    // The items to start now: waiting and ready, their device online and not busy; at
    // most one per device, the oldest first.
    due(isOnline) {
      const now = this.now();
      const busy = new Set(this.items.filter((i) => i.state === 'sending').map((i) => i.to));
      const out = [];
      for (const i of this.items) {
        if (i.state !== 'waiting' || now < i.nextAt || busy.has(i.to) || !isOnline(i.to)) continue;
        busy.add(i.to);
        out.push(i);
      }
      return out;
    }

    // A waiting item starts an attempt; null when it is gone or not waiting (so two callers
    // that chose the same item from `due` cannot both start it).
    start(qid, tid) {
      const i = this.get(qid);
      if (!i || i.state !== 'waiting') return null;
      i.state = 'sending';
      i.tid = clip(str(tid), MAX_TEXT_BYTES);
      i.sent = 0;
      i.err = '';
      i.at = this.now();
      i.tries++;
      return i;
    }

    progress(qid, sent) {
      const i = this.get(qid);
      if (!i || i.state !== 'sending') return null;
      const n = Number(sent);
      i.sent = Number.isFinite(n) ? Math.min(Math.max(Math.trunc(n), 0), i.total) : 0;
      i.at = this.now();
      return i;
    }

    // An attempt's outcome: "done", "failed", "declined" or "fatal" (fatal ends an item in
    // any state; the others count only while it is sending).
    result(qid, outcome, message) {
      const i = this.get(qid);
      if (!i || (i.state !== 'sending' && outcome !== 'fatal')) return null;
      const now = this.now();
      const wasSending = i.state === 'sending';
      i.at = now;
      if (outcome === 'done') {
        i.state = 'delivered';
        i.sent = i.total;
        i.doneAt = now;
        i.err = '';
        return i;
      }
      if (wasSending) i.tid = '';
      const text = clip(str(message), MAX_TEXT_BYTES);
      if (outcome === 'declined') {
        i.state = 'declined';
        i.err = text || 'declined';
      } else if (outcome === 'fatal' || i.tries >= this.maxTries) {
        i.state = 'failed';
        i.err = text || 'failed';
        i.nextAt = 0;
      } else {
        i.state = 'waiting';
        i.err = text || 'failed';
        i.nextAt = Math.min(now + backoff(i.tries), MAX_NUMBER);
      }
      return i;
    }

    retry(qid) {
      const i = this.get(qid);
      if (!i || i.state === 'sending' || i.state === 'delivered') return null;
      const now = this.now();
      i.state = 'waiting';
      i.tries = 0;
      i.nextAt = 0;
      i.err = '';
      if (i.exp && now >= i.exp) i.exp = this.expOf(now);
      return i;
    }

    // Removes the item; it comes back with state "cancelled".
    cancel(qid) {
      const k = this.items.findIndex((i) => i.qid === qid);
      if (k < 0) return null;
      const [gone] = this.items.splice(k, 1);
      gone.state = 'cancelled';
      return gone;
    }

    // Keeps the live items only; returns the removed ones.
    clearDone() {
      const removed = this.items.filter((i) => !isLive(i));
      this.items = this.items.filter(isLive);
      return removed;
    }

    expire() {
      const now = this.now();
      const out = [];
      for (const i of this.items) {
        if (!i.exp || now < i.exp) continue;
        if (i.state !== 'waiting' && i.state !== 'failed' && i.state !== 'declined') continue;
        i.state = 'expired';
        i.at = now;
        i.err = '';
        out.push(i);
      }
      return out;
    }

    // A new waiting time (not a number or negative: 0) and the live items' expiry counted
    // again from their adding. True when anything the file holds changed.
    setTtl(days) {
      const d = ttlOf(days);
      let changed = d !== this.ttlDays;
      this.ttlDays = d;
      for (const i of this.items) {
        if (!isLive(i)) continue;
        const exp = this.expOf(i.added);
        if (exp !== i.exp) changed = true;
        i.exp = exp;
      }
      return changed;
    }

    // Drops finished items a day old, then the oldest finished ones beyond 200 items;
    // returns how many went.
    prune() {
      const now = this.now();
      const before = this.items.length;
      this.items = this.items.filter((i) => isLive(i) || now - (i.doneAt || i.at) < DAY);
      let excess = this.items.length - MAX_ITEMS;
      if (excess > 0) {
        this.items = this.items.filter((i) => {
          if (excess <= 0 || isLive(i)) return true;
          excess--;
          return false;
        });
      }
      return before - this.items.length;
    }

    // Items "waiting" or "sending", for `to` only when it is given.
    pending(to) {
      return this.items.filter((i) => (i.state === 'waiting' || i.state === 'sending') && (!to || i.to === to)).length;
    }

    // The queue file's object: every item that is not for a browser.
    toJSON() {
      return { v: 1, ttlDays: this.ttlDays, items: this.items.filter((i) => !i.browser).map(fileItem) };
    }

    // Replaces the items with those of a queue file (its object or its text). False, with
    // nothing changed, when it is not a queue file or goes past a bound.
    load(data) {
      let file = data;
      if (typeof data === 'string') {
        if (data.length > MAX_FILE_BYTES) return false;
        try {
          file = JSON.parse(data);
        } catch {
          return false;
        }
      }
      if (!file || typeof file !== 'object' || Array.isArray(file) || !Array.isArray(file.items)) return false;
      if (file.items.length > MAX_FILE_ITEMS) return false;
      const items = [];
      try {
        for (const entry of file.items) {
          const item = loadItem(entry);
          if (item) items.push(item);
        }
      } catch {
        return false;
      }
      if (typeof file.ttlDays === 'number' && Number.isFinite(file.ttlDays) && file.ttlDays >= 0) {
        this.ttlDays = file.ttlDays;
      }
      this.items = items;
      this.prune();
      return true;
    }

    // What a queue panel shows: one object per item, without paths.
    view() {
      const now = this.now();
      return this.items.map((i) => ({
        qid: i.qid,
        to: i.to,
        toName: i.toName,
        toKind: i.toKind,
        browser: i.browser,
        state: i.state,
        err: i.err,
        tries: i.tries,
        exp: i.exp,
        added: i.added,
        total: i.total,
        sent: i.sent,
        files: i.files,
        copied: i.copied,
        doneAt: i.doneAt,
        retryIn: i.state === 'waiting' && i.nextAt > now ? i.nextAt - now : 0,
        names: i.srcs.slice(0, 3).map((s) => s.name),
        more: Math.max(i.srcs.length - 3, 0),
      }));
    }
  }

  KXQueue.MAX_ITEMS = MAX_ITEMS;
  KXQueue.MAX_TRIES = MAX_TRIES;
  KXQueue.DAY = DAY;
  KXQueue.BACKOFF = BACKOFF;
  KXQueue.backoff = backoff;
  KXQueue.sig = sig;

  if (typeof module === 'object' && module.exports) module.exports = KXQueue;
  else root.KXQueue = KXQueue;
})(typeof globalThis !== 'undefined' ? globalThis : this);
