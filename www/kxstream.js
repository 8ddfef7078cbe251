/* kxstream.js: a Web Worker that moves a transfer's sealed data off the page's thread.
 *
 * The page's own thread has the screen to keep moving, and every byte it seals or opens
 * has to be copied into it and out of it again. Here a chunk stays in the worker from end
 * to end. Sending: the worker reads its slice of the File, seals it with its own engine
 * (WebCrypto where the page is a secure context, else our WebAssembly engine) and sends it
 * with XMLHttpRequest, which reports upload progress. Receiving: the worker fetches the
 * sealed stream, opens it record by record and hands the plain bytes back as Blobs of
 * 16 MiB, which the browser keeps outside the page.
 *
 * Messages from the page:
 *   {op: "init", mode: "webcrypto" | "wasm"}
 *       answered {op: "ready", mode} (the engine this worker really got: the page falls
 *       back to doing the work itself when it differs)
 *   {op: "seal", id, file, fi, a, b, size, key (32 raw bytes), paceMs}
 *       seals [a, b) of the file a piece of 1 MiB at a time and keeps the body; answers
 *       {op: "sealing", id, bytes} after each piece but the last (so the page can tell a
 *       slow worker from a hung one), then {op: "sealed", id}, or {op: "done", id,
 *       status: 0, error} when the read or the seal failed. `paceMs` (tests only) waits
 *       that long before each piece after the first, as a worker on a crowded machine
 *       would.
 *   {op: "send", id, method, url, token}
 *       sends the body sealed under that id; answers {op: "progress", id, loaded} (sealed
 *       bytes sent so far) while it goes, then {op: "done", id, status, text} (status 0
 *       for a network failure or an abort)
 *   {op: "fetch", id, url, token, got, fi, size, key, flush}
 *       GETs url from plain byte `got` on ("Range"), checks that the host's data starts
 *       there ("X-KX-Off") and opens it: {op: "data", id, blob, bytes} for every `flush`
 *       plain bytes and at the end, {op: "progress", id, bytes} (plain bytes opened and not
 *       yet handed over) now and then, and finally {op: "done", id, status, error, empty}
 *       (`error` empty when the body ended cleanly; `empty` when the single record of a
 *       0-byte file opened)
 *   {op: "abort", id}
 */
(function () {
  'use strict';

  importScripts('kxaes-wasm.js', 'kxwasm.js', 'kxcrypto.js');

  var R = 65536;
  var PROGRESS_EVERY = 1 << 20;
  var kc = null;
  var keys = new Map(); // key bytes as text -> Promise of the engine's key object
  var jobs = new Map(); // job id -> {abort()} while it runs, {body} once sealed

  function keyOf(raw) {
    var id = Array.prototype.join.call(raw, ',');
    var k = keys.get(id);
    if (!k) {
      if (keys.size > 64) keys.clear(); // one transfer's key at a time in practice
      k = kc.rawKey(raw);
      keys.set(id, k);
    }
    return k;
  }

  function done(id, fields) {
    jobs.delete(id);
    var m = { op: 'done', id: id, status: 0, text: '', error: '' };
    for (var k in fields) m[k] = fields[k];
    self.postMessage(m);
  }

  var PIECE = 16 * R;

  function seal(m) {
    var job = {
      aborted: false,
      abort: function () {
        job.aborted = true;
      },
    };
    jobs.set(m.id, job);
    var records = [];
    var pause = function () {
      return new Promise(function (wake) {
        setTimeout(wake, m.paceMs);
      });
    };
    keyOf(m.key)
      .then(async function (key) {
        for (var at = m.a; at < m.b || (m.size === 0 && !records.length); at += PIECE) {
          if (job.aborted) return;
          if (m.paceMs > 0 && at > m.a) await pause();
          var end = Math.min(at + PIECE, m.b);
          var sealed = await kc.sealSlice(key, m.fi, m.file, at, end, m.size);
          for (var i = 0; i < sealed.length; i++) records.push(sealed[i]);
          if (end < m.b) self.postMessage({ op: 'sealing', id: m.id, bytes: end - m.a });
        }
      })
      .then(
        function () {
          if (job.aborted) return done(m.id, { error: 'aborted' });
          job.body = new Blob(records);
          self.postMessage({ op: 'sealed', id: m.id });
        },
        function (e) {
          done(m.id, { error: 'cannot read the file: ' + ((e && e.message) || e) });
        },
      );
  }

  function send(m) {
    var job = jobs.get(m.id);
    if (!job || !job.body) return done(m.id, { error: 'nothing sealed' });
    var xhr = new XMLHttpRequest();
    job.abort = function () {
      xhr.abort();
    };
    xhr.open(m.method, m.url);
    if (m.token) xhr.setRequestHeader('X-KX-Token', m.token);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    xhr.upload.onprogress = function (ev) {
      self.postMessage({ op: 'progress', id: m.id, loaded: ev.loaded });
    };
    xhr.onload = function () {
      done(m.id, { status: xhr.status, text: xhr.responseText });
    };
    xhr.onerror =
      xhr.onabort =
      xhr.ontimeout =
        function () {
          done(m.id, {});
        };
    xhr.send(job.body);
    job.body = null;
  }

  async function fetchOpen(m) {
    var abort = new AbortController();
    jobs.set(m.id, abort);
    var pending = [];
    var pendingBytes = 0;
    var empty = false;
    var reported = 0;
    function hand() {
      if (!pendingBytes) return;
      self.postMessage({ op: 'data', id: m.id, blob: new Blob(pending), bytes: pendingBytes });
      pending = [];
      pendingBytes = 0;
      reported = 0;
    }
    try {
      var res = await fetch(m.url, {
        headers: { 'X-KX-Token': m.token || '', Range: 'bytes=' + m.got + '-' },
        cache: 'no-store',
        signal: abort.signal,
      });
      if (res.status !== 200 && res.status !== 206) {
        if (res.body) res.body.cancel().catch(function () {});
        return done(m.id, { status: res.status, error: 'HTTP ' + res.status });
      }
      var off = Number(res.headers.get('X-KX-Off') || 0);
      if (off !== m.got) {
        if (res.body) res.body.cancel().catch(function () {});
        return done(m.id, { status: res.status, error: 'offset mismatch' });
      }
      var key = await keyOf(m.key);
      var dec = kc.Decoder(key, m.fi, m.size, Math.floor(m.got / R), function (offset, plain) {
        if (m.size === 0 && plain.length === 0) empty = true;
        if (!plain.length) return;
        pending.push(plain);
        pendingBytes += plain.length;
        if (pendingBytes >= m.flush) hand();
        else if (pendingBytes - reported >= PROGRESS_EVERY) {
          reported = pendingBytes;
          self.postMessage({ op: 'progress', id: m.id, bytes: pendingBytes });
        }
      });
      var reader = res.body.getReader();
      for (;;) {
        var step = await reader.read();
        if (step.done) break;
        try {
          await dec.push(step.value);
        } catch (e) {
          reader.cancel().catch(function () {});
          hand();
          return done(m.id, { status: res.status, error: String((e && e.message) || e), opening: true });
        }
      }
      hand();
      done(m.id, { status: res.status, empty: empty });
    } catch (e) {
      hand();
      done(m.id, { error: String((e && e.message) || e) });
    }
  }

  self.onmessage = function (e) {
    var m = e.data || {};
    if (m.op === 'init') {
      var query = '?workers=1' + (m.mode === 'wasm' ? '&wasmcrypto=1' : '');
      try {
        kc = self.KXCrypto.create({ search: query, hooks: {}, storage: null });
      } catch (err) {
        kc = null;
      }
      self.postMessage({ op: 'ready', mode: kc ? kc.mode : '' });
    } else if (m.op === 'seal') {
      seal(m);
    } else if (m.op === 'send') {
      send(m);
    } else if (m.op === 'fetch') {
      fetchOpen(m);
    } else if (m.op === 'abort') {
      var job = jobs.get(m.id);
      if (job) job.abort();
      if (job && job.body !== undefined) done(m.id, { error: 'aborted' });
    }
  };
})();
