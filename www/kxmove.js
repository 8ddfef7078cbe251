// kxmove.js: takes over the storage that a page of this same host carried here when the host
// moved to this address. It runs before every other script, so the identity, key, name and
// history are in place before anything reads them. The fragment never leaves the browser.
// Only an origin without an identity takes a hand-over (see mayTakeOver).
// Publishes KXMove (the decoder, for tests); in Node it is module.exports.
(function (root) {
  'use strict';

  var MARK = '#kxmove=';

  // percent-decoding, Base64, UTF-8, JSON; null when any step fails.
  function decodeMove(text) {
    try {
      var bin = atob(decodeURIComponent(text));
      var bytes = new Uint8Array(bin.length);
      for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      var obj = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
      return obj && typeof obj === 'object' && !Array.isArray(obj) ? obj : null;
    } catch (e) {
      return null;
    }
  }

  // Only "kx-" keys with text values are written.
  function entriesToWrite(obj) {
    var out = [];
    for (var k in obj) {
      if (Object.prototype.hasOwnProperty.call(obj, k) && k.indexOf('kx-') === 0 && typeof obj[k] === 'string') {
        out.push([k, obj[k]]);
      }
    }
    return out;
  }

  // The hand-over fills an origin that this browser has not used yet. Anyone can send a
  // "#kxmove=" link as a text; opened on a page that already has an identity, it would
  // replace the key or add a trusted device, so then nothing is written. The host window
  // keeps no identity of its own and never takes one over.
  function mayTakeOver(loc, storage) {
    if (/[?&]hostKey=[^&]/.test(loc.search || '')) return false;
    try {
      return storage.getItem('kx-id') == null && storage.getItem('kx-e2e-priv') == null;
    } catch (e) {
      return false;
    }
  }

  function run(loc, storage, history) {
    if (!loc || typeof loc.hash !== 'string' || loc.hash.indexOf(MARK) !== 0) return false;
    var obj = mayTakeOver(loc, storage) ? decodeMove(loc.hash.slice(MARK.length)) : null;
    if (obj) {
      try {
        var list = entriesToWrite(obj);
        for (var i = 0; i < list.length; i++) storage.setItem(list[i][0], list[i][1]);
        storage.setItem('kx-moved-at', String(Date.now()));
      } catch (e) {
        /* storage full or disabled: this visit starts fresh */
      }
    }
    try {
      history.replaceState(null, '', loc.pathname + loc.search);
    } catch (e) {
      loc.hash = '';
    }
    return !!obj;
  }

  var KXMove = { decodeMove: decodeMove, entriesToWrite: entriesToWrite, run: run };
  if (typeof module === 'object' && module.exports) {
    module.exports = KXMove;
  } else {
    root.KXMove = KXMove;
    var storage;
    try {
      storage = root.localStorage;
    } catch (e) {
      storage = null;
    }
    run(
      root.location,
      storage || {
        getItem: function () {
          return null;
        },
        setItem: function () {},
      },
      root.history,
    );
  }
})(typeof globalThis !== 'undefined' ? globalThis : this);
