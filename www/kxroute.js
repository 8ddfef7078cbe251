// kxroute.js: the kinds of network path between devices, their labels, and the choice of a
// route. The host ranks an app's addresses with the same rules (classify and ranking must
// stay identical on both sides, or the dashboard and the host would name one link two ways).
//
// In the browser it chooses, per pair of browsers, between a direct WebRTC link and the
// relay through the host, from speeds measured on earlier transfers. Route statistics per
// device are plain objects kept in local storage by the page:
//   { rtc: MiB/s, relay: MiB/s, rtcFails: failed WebRTC attempts in a row, rtcFailAt: ms }
//
// Publishes the global KXRoute; in Node (tests) it is module.exports.
(function (root) {
  'use strict';

  const LABEL = Object.freeze({
    p2p: 'Wi-Fi Direct',
    hotspot: 'Hotspot',
    lan: 'Same Wi-Fi',
    local: 'This device',
    other: 'Network',
    host: 'Direct to host',
    rtc: 'Direct (WebRTC)',
    relay: 'Via host (relay)',
  });

  // Lower is better; a kind not listed counts as UNKNOWN_PREF.
  const PREF = Object.freeze({ p2p: 0, hotspot: 1, lan: 2, local: 3, other: 4, host: 2, rtc: 5, relay: 6 });
  const UNKNOWN_PREF = 9;

  // Above this size a file never goes over WebRTC: the receiving browser would have to hold
  // it in memory, while the relay streams it to disk through the host.
  const RTC_MAX = 1073741824;

  const FAIL_WINDOW_MS = 60000; // a failed candidate ranks last for this long
  const FASTER = 1.25; // speeds decide only when they differ clearly
  const SLOWER = 0.8;
  const NO_RTT = 1e9;
  const RTC_FAILS_TO_AVOID = 2;
  const RTC_AVOID_MS = 600000; // after repeated WebRTC failures, use the relay for 10 minutes
  const SMOOTH_OLD = 0.6;
  const SMOOTH_NEW = 0.4;
  const SPEED_KINDS = ['rtc', 'relay'];

  const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
  const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));
  const positive = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

  function label(kind) {
    const k = text(kind);
    return own(LABEL, k) ? LABEL[k] : k;
  }

  // The kind of path an address is reached by; `iface` is the local interface name when
  // known. The first rule that matches wins.
  function classify(address, iface) {
    let a = text(address);
    const i = text(iface);
    if (a.startsWith('::ffff:')) a = a.slice(7);
    if (/^p2p/i.test(i) || /^192\.168\.49\./.test(a)) return 'p2p';
    if (/^(ap\d|swlan|softap|wlan1|rndis)/i.test(i) || /^192\.168\.43\.|^172\.20\.10\./.test(a)) return 'hotspot';
    if (/^127\./.test(a) || a === '::1' || a === 'localhost') return 'local';
    if (/^(10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.|169\.254\.)/.test(a)) return 'lan';
    return 'other';
  }

  // The host part of a URL without port or brackets; '' when the URL does not parse (no
  // "scheme://" authority, an unclosed bracket, a port that is not digits, blanks or
  // control characters).
  function hostOf(url) {
    const u = text(url);
    if (/[\x00-\x1f\x7f]/.test(u)) return '';
    const scheme = /^[A-Za-z][A-Za-z0-9+.-]*:/.exec(u);
    let rest = scheme ? u.slice(scheme[0].length) : u;
    if (!rest.startsWith('//')) return '';
    rest = rest.slice(2);
    const end = rest.search(/[/?#]/);
    let authority = end < 0 ? rest : rest.slice(0, end);
    const at = authority.lastIndexOf('@');
    if (at >= 0) authority = authority.slice(at + 1);
    if (authority.includes(' ')) return '';
    if (authority.startsWith('[')) {
      const close = authority.indexOf(']');
      if (close < 0) return '';
      const after = authority.slice(close + 1);
      if (after !== '' && !/^:\d*$/.test(after)) return '';
      return authority.slice(1, close);
    }
    const colon = authority.lastIndexOf(':');
    if (colon >= 0) {
      if (!/^\d*$/.test(authority.slice(colon + 1))) return '';
      authority = authority.slice(0, colon);
    }
    return authority;
  }

  // Candidates are {kind, speed (MiB/s), rtt (ms), ok (true/false/absent), failedAt (ms)};
  // `mbps` is read when `speed` is absent, so host-style records rank the same way.
  function speedOf(c) {
    return positive(c.speed !== undefined ? c.speed : c.mbps);
  }

  function failed(c, now) {
    if (c.ok === false) return true;
    const at = positive(c.failedAt);
    return at > 0 && now - at < FAIL_WINDOW_MS;
  }

  function prefOf(c) {
    const k = text(c.kind);
    return own(PREF, k) ? PREF[k] : UNKNOWN_PREF;
  }

  // True when a goes before b, decided by the first rule that separates them.
  function before(a, b, now) {
    const fa = failed(a, now);
    const fb = failed(b, now);
    if (fa !== fb) return fb;
    const sa = speedOf(a);
    const sb = speedOf(b);
    if (sa > 0 && sb > 0) {
      if (sa > sb * FASTER) return true;
      if (sa < sb * SLOWER) return false;
    }
    const pa = prefOf(a);
    const pb = prefOf(b);
    if (pa !== pb) return pa < pb;
    const ra = positive(a.rtt) || NO_RTT;
    const rb = positive(b.rtt) || NO_RTT;
    return ra < rb;
  }

  // A new list, best first. Insertion sort: stable, and its result is fully defined even
  // though the speed rule is not transitive (20 > 15 clearly, 15 ~ 13, 20 ~ 17), so every
  // engine gives the same order for the same list.
  function rank(cands, now) {
    const t = typeof now === 'number' ? now : Date.now();
    const out = [];
    for (const c of Array.isArray(cands) ? cands : []) {
      if (!c || typeof c !== 'object') continue;
      let i = out.length;
      while (i > 0 && before(c, out[i - 1], t)) i--;
      out.splice(i, 0, c);
    }
    return out;
  }

  function pick(cands, now) {
    const ranked = rank(cands, now);
    return ranked.length ? ranked[0] : null;
  }

  // The route for an incoming offer from another browser: {via, kind, reason}, via and kind
  // both "rtc" or "relay". `stats` is the route statistics of the sender (may be absent).
  function pickBrowserRoute(opts) {
    const o = opts || {};
    const stats = o.stats && typeof o.stats === 'object' ? o.stats : {};
    const now = typeof o.now === 'number' ? o.now : Date.now();
    const chosen = (via, reason) => ({ via, kind: via, reason });
    if (!o.rtcAvailable) return chosen('relay', 'WebRTC not available');
    if (Number(o.maxFile) > RTC_MAX) return chosen('relay', 'big file streams to disk via the host');
    const fails = positive(stats.rtcFails);
    const failAt = positive(stats.rtcFailAt);
    if (fails >= RTC_FAILS_TO_AVOID && now - failAt < RTC_AVOID_MS) {
      return chosen('relay', 'direct link failed recently');
    }
    const rtc = positive(stats.rtc);
    const relay = positive(stats.relay);
    const best = pick(
      [
        { kind: 'rtc', speed: rtc },
        { kind: 'relay', speed: relay },
      ],
      now,
    );
    return chosen(best.kind, rtc > 0 && relay > 0 ? 'measured faster before' : 'direct is preferred');
  }

  const statsOf = (stats) => (stats && typeof stats === 'object' ? stats : {});

  // Smooths a measured speed into the statistics; returns them (a new object when none was
  // given). Only "rtc" and "relay" carry speeds; other kinds and unusable speeds change nothing.
  function record(stats, kind, mibPerSec) {
    const s = statsOf(stats);
    const v = positive(mibPerSec);
    if (v === 0 || !SPEED_KINDS.includes(kind)) return s;
    const old = positive(s[kind]);
    s[kind] = old > 0 ? SMOOTH_OLD * old + SMOOTH_NEW * v : v;
    return s;
  }

  // A failed WebRTC attempt: one more in a row, and when. Other kinds keep no failures.
  function fail(stats, kind, now) {
    const s = statsOf(stats);
    if (kind !== 'rtc') return s;
    s.rtcFails = positive(s.rtcFails) + 1;
    s.rtcFailAt = typeof now === 'number' ? now : Date.now();
    return s;
  }

  // A WebRTC transfer that finished ends the run of failures.
  function ok(stats, kind) {
    const s = statsOf(stats);
    if (kind === 'rtc') s.rtcFails = 0;
    return s;
  }

  const KXRoute = {
    LABEL,
    PREF,
    RTC_MAX,
    classify,
    hostOf,
    rank,
    pick,
    pickBrowserRoute,
    record,
    fail,
    ok,
    label,
  };
  if (typeof module === 'object' && module.exports) module.exports = KXRoute;
  else root.KXRoute = KXRoute;
})(typeof globalThis !== 'undefined' ? globalThis : this);
