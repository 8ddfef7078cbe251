/* One sealer of KXWasm's Pool: its own WebAssembly engine, off the page's thread.
 *
 * First message: {init: compiled module}. Every later message is a job
 * {id, op ("seal", anything else opens), key, fi, idx, size, buf} whose buffer was
 * transferred; the answer is {id, buf} with the result's buffer transferred back, or
 * {id, err} with the error text. A job may also bring `into`, a buffer to write the result
 * to when it has exactly the result's length; answers hand the job's own buffer back as
 * `spare`, so the pool can reuse both instead of making new ones for every job.
 */
(function () {
  'use strict';

  var engine = null;
  var lastKey = null;

  // Each job brings its own structured clone of the key; handing the engine the same array
  // for the same bytes keeps it from loading the key again for every job.
  function sameKey(key) {
    if (lastKey && key && lastKey.length === key.length) {
      var diff = 0;
      for (var i = 0; i < key.length; i++) diff |= lastKey[i] ^ key[i];
      if (diff === 0) return lastKey;
    }
    lastKey = key;
    return key;
  }

  function init(module) {
    try {
      importScripts('kxwasm.js');
      engine = new self.KXWasm.Engine(module);
    } catch (e) {
      engine = null;
    }
  }

  function runJob(m) {
    if (!engine) return { id: m.id, err: 'wasm unavailable in worker' };
    try {
      var key = sameKey(m.key);
      var bytes = new Uint8Array(m.buf);
      var out =
        m.op === 'seal'
          ? engine.seal(key, m.fi, m.idx, m.size, bytes, m.into)
          : engine.open(key, m.fi, m.idx, m.size, bytes, m.into);
      return { id: m.id, buf: out.buffer };
    } catch (e) {
      return { id: m.id, err: String((e && e.message) || e) };
    }
  }

  self.onmessage = function (e) {
    var m = e.data;
    if (m && m.init !== undefined) {
      init(m.init);
      return;
    }
    var answer = runJob(m);
    var transfer = answer.buf ? [answer.buf] : [];
    // The job's buffer is no longer needed here (its bytes are in the engine's memory).
    if (m && m.buf instanceof ArrayBuffer && m.buf !== answer.buf) {
      answer.spare = m.buf;
      transfer.push(m.buf);
    }
    self.postMessage(answer, transfer);
  };
})();
