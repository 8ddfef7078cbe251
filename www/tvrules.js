// tvrules.js: the TV screen's plain rules, kept apart from its page code so Node can test
// them: where an arrow key moves the focus, the words and icons for kinds of items, the line
// that counts them, the clock, the progress and trust lines, and the Wi-Fi QR text.
//
// Publishes the global KXTVRules; in Node (tests) it is module.exports.
(function (root) {
  'use strict';

  // An element counts as lying in a direction when its near edge is beyond the current
  // element's far edge, give or take this many pixels (tiles in a row overlap by a border).
  const EDGE_SLACK = 4;
  // Moving sideways costs this much more than moving along: the nearest element in a
  // straight line wins over a closer one off to the side.
  const ACROSS_WEIGHT = 2.5;

  const centre = (r) => ({ x: r.left + r.width / 2, y: r.top + r.height / 2 });

  // For each arrow: the gap from the current element's far edge to the other's near edge
  // (negative when they overlap), and the axis across the move.
  const DIRECTIONS = {
    right: { gap: (f, t) => t.left - f.right, across: 'y' },
    left: { gap: (f, t) => f.left - t.right, across: 'y' },
    down: { gap: (f, t) => t.top - f.bottom, across: 'x' },
    up: { gap: (f, t) => f.top - t.bottom, across: 'x' },
  };

  // The score of moving from rectangle `from` to `to` in `dir` ("up", "down", "left",
  // "right"), or -1 when `to` does not lie that way. Rectangles are {left, top, width, height}
  // (right and bottom derived). Along: the gap between the facing edges (0 when they touch or
  // overlap within the slack); across: the distance between the centres.
  function moveScore(from, to, dir) {
    const d = Object.prototype.hasOwnProperty.call(DIRECTIONS, dir) ? DIRECTIONS[dir] : null;
    if (!d) return -1;
    const f = box(from);
    const t = box(to);
    const gap = d.gap(f, t);
    if (gap < -EDGE_SLACK) return -1;
    return Math.max(0, gap) + ACROSS_WEIGHT * Math.abs(centre(t)[d.across] - centre(f)[d.across]);
  }

  function box(r) {
    const left = Number(r.left) || 0;
    const top = Number(r.top) || 0;
    const width = Number(r.width) || 0;
    const height = Number(r.height) || 0;
    return { left, top, width, height, right: left + width, bottom: top + height };
  }

  // The index in `rects` of the element the focus moves to, or -1 when none lies that way.
  // Ties go to the earlier element (document order).
  function pickMove(from, rects, dir) {
    let best = -1;
    let bestScore = Infinity;
    rects.forEach((r, i) => {
      if (r === from) return;
      const s = moveScore(from, r, dir);
      if (s >= 0 && s < bestScore) {
        best = i;
        bestScore = s;
      }
    });
    return best;
  }

  // Arrow keys and the remote's direction keys.
  const DIRS = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };

  const KINDS = {
    image: { label: 'Photo', icon: '🖼️', one: 'photo', many: 'photos' },
    video: { label: 'Video', icon: '🎬', one: 'video', many: 'videos' },
    audio: { label: 'Music', icon: '🎵', one: 'song', many: 'songs' },
    other: { label: 'File', icon: '📄', one: 'file', many: 'files' },
  };
  const ORDER = ['image', 'video', 'audio', 'other'];

  const kindOf = (item) => (item && Object.hasOwn(KINDS, item.kind) ? item.kind : 'other');
  const kindLabel = (item) => KINDS[kindOf(item)].label;
  const kindIcon = (item) => KINDS[kindOf(item)].icon;

  // "3 photos · 1 video": each kind present, in a fixed order; '' for no items.
  function kindCounts(items) {
    const n = { image: 0, video: 0, audio: 0, other: 0 };
    for (const it of items || []) n[kindOf(it)]++;
    return ORDER.filter((k) => n[k])
      .map((k) => n[k] + ' ' + (n[k] === 1 ? KINDS[k].one : KINDS[k].many))
      .join(' · ');
  }

  // The received items from the host's answer: an array of objects with at least a `rel`;
  // every field the screen uses made a string or a number.
  function cleanItems(list) {
    if (!Array.isArray(list)) return null;
    const str = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));
    return list
      .filter((it) => it && typeof it === 'object' && str(it.rel))
      .map((it) => ({
        rel: str(it.rel),
        name: str(it.name) || str(it.rel).split('/').pop(),
        kind: kindOf(it),
        size: Math.max(0, Number(it.size) || 0),
        action: str(it.action),
        path: str(it.path),
        mime: str(it.mime),
      }));
  }

  const two = (n) => String(n).padStart(2, '0');

  // The header clock: "HH:MM" in local time.
  function clock(date) {
    return two(date.getHours()) + ':' + two(date.getMinutes());
  }

  // "none yet", "1 device ✓", "3 devices ✓".
  function trustedLine(n) {
    if (!(n > 0)) return 'none yet';
    return n + (n === 1 ? ' device ✓' : ' devices ✓');
  }

  // The receiving line: "<percent>% · <received> of <total>", with " · <speed>/s" once a
  // speed is known. `fmtSize` formats a byte count; `seconds` is the time since it started.
  function progressLine(sent, total, seconds, fmtSize) {
    const got = Math.max(0, Math.min(Number(sent) || 0, Number(total) || 0));
    const pct = total > 0 ? Math.floor((got / total) * 100) : 0;
    let line = pct + '% · ' + fmtSize(got) + ' of ' + fmtSize(total);
    if (seconds > 0.5 && got > 0) line += ' · ' + fmtSize(got / seconds) + '/s';
    return line;
  }

  // The photo viewer's caption counter: "<n> / <count>", with " · ▶ slideshow" while it runs.
  function slideCount(pos, count, running) {
    return pos + 1 + ' / ' + count + (running ? ' · ▶ slideshow' : '');
  }

  // The next position when stepping through `count` photos: wraps around both ends.
  function wrapStep(pos, step, count) {
    if (!(count > 0)) return 0;
    return (((pos + step) % count) + count) % count;
  }

  // A Wi-Fi QR code's text: backslash, semicolon, comma, colon and double quote escaped.
  function wifiQr(ssid, pass) {
    const q = (s) => String(s ?? '').replace(/[\\;,:"]/g, (c) => '\\' + c);
    return 'WIFI:S:' + q(ssid) + ';T:WPA;P:' + q(pass) + ';;';
  }

  const KXTVRules = {
    EDGE_SLACK,
    ACROSS_WEIGHT,
    DIRS,
    moveScore,
    pickMove,
    kindLabel,
    kindIcon,
    kindCounts,
    cleanItems,
    clock,
    trustedLine,
    progressLine,
    slideCount,
    wrapStep,
    wifiQr,
  };

  if (typeof module === 'object' && module.exports) module.exports = KXTVRules;
  else root.KXTVRules = KXTVRules;
})(typeof globalThis !== 'undefined' ? globalThis : this);
