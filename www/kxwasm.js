/* KXWasm: the WebAssembly AES-256-GCM engine of the dashboard.
 *
 * Pages opened over plain http on the LAN have no WebCrypto, so they seal and open records
 * with this engine: the module embedded as Base64 in kxaes-wasm.js (global KX_WASM_B64),
 * compiled once here. Engine(module) is one instance with its own memory; Pool(n, url)
 * spreads large slices over n Web Workers running kxworker.js.
 *
 * Loads as a page script, in a worker (importScripts) and in Node (module.exports).
 */
(function (root) {
  'use strict';

  var PAGE = 65536;
  var KEY_AREA = 1024; // the key, then the nonce of raw calls
  var NONCE_AT = 32;
  var R = 65536;
  var TAG = 16;
  var RS = R + TAG;
  var ERR_TAG = -1;
  var DECRYPT_FAILED = 'decrypt failed (wrong key or tampered data)';

  function base64Bytes(text) {
    if (typeof atob === 'function') {
      var bin = atob(text);
      var out = new Uint8Array(bin.length);
      for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
      return out;
    }
    return new Uint8Array(root.Buffer.from(text, 'base64'));
  }

  function embeddedModuleText() {
    if (typeof root.KX_WASM_B64 === 'string') return root.KX_WASM_B64;
    if (typeof module === 'object' && module.exports && typeof require === 'function') {
      try {
        return require('./kxaes-wasm.js');
      } catch (e) {
        return null;
      }
    }
    return null;
  }

  function compileEmbedded() {
    var text = embeddedModuleText();
    if (!text || typeof WebAssembly !== 'object') return null;
    try {
      return new WebAssembly.Module(base64Bytes(text));
    } catch (e) {
      return null; // no SIMD, or WebAssembly switched off: the page uses another engine
    }
  }

  function recordCount(length) {
    return Math.max(1, Math.ceil(length / R));
  }

  // One instance with its own memory. Used by one caller at a time.
  function Engine(module) {
    if (!(this instanceof Engine)) return new Engine(module);
    var exp = new WebAssembly.Instance(module, {}).exports;
    this.exports = exp;
    this.memory = exp.memory;
    this.keyPtr = exp.memory.grow(1) * PAGE;
    this.dataPtr = this.keyPtr + KEY_AREA;
    this.lastKey = null;
  }

  // Grows the memory by whole pages until the data area holds n bytes.
  Engine.prototype.reserve = function (n) {
    var end = this.dataPtr + n;
    var have = this.memory.buffer.byteLength;
    if (end > have) this.memory.grow(Math.ceil((end - have) / PAGE));
    return new Uint8Array(this.memory.buffer);
  };

  Engine.prototype.useKey = function (key) {
    if (key === this.lastKey) return;
    this.lastKey = null;
    if (!key || key.length !== 32) throw new Error('wasm key');
    new Uint8Array(this.memory.buffer).set(key, this.keyPtr);
    var rc = this.exports.kx_key(0, this.keyPtr);
    new Uint8Array(this.memory.buffer).fill(0, this.keyPtr, this.keyPtr + 32);
    if (rc !== 0) throw new Error('wasm key');
    this.lastKey = key;
  };

  // The result leaves the engine's memory as a copy: into `into` when it is an ArrayBuffer of
  // exactly that length (a buffer the caller recycles), else into a new one.
  Engine.prototype.copyOut = function (length, into) {
    var result = new Uint8Array(this.memory.buffer, this.dataPtr, length);
    if (!(into instanceof ArrayBuffer) || into.byteLength !== length) return result.slice();
    var out = new Uint8Array(into);
    out.set(result);
    return out;
  };

  // Seals the records of `bytes` (the plain bytes of file `fi` from record `idx`), each
  // 65536 bytes but the last of the file; returns the sealed records, back to back (in
  // `into`, see copyOut, when it fits).
  Engine.prototype.seal = function (key, fi, idx, size, bytes, into) {
    this.useKey(key);
    var want = size === 0 ? TAG : bytes.length + TAG * recordCount(bytes.length);
    var mem = this.reserve(Math.max(want, bytes.length));
    mem.set(bytes, this.dataPtr);
    var rc = this.exports.kx_seal(0, fi, idx, size, this.dataPtr, bytes.length);
    if (rc !== want) throw new Error('wasm seal failed');
    return this.copyOut(rc, into);
  };

  // Opens whole sealed records of file `fi` starting at record `idx`; throws
  // "decrypt failed (wrong key or tampered data)" when a tag does not verify. `into` as for seal.
  Engine.prototype.open = function (key, fi, idx, size, sealed, into) {
    this.useKey(key);
    var mem = this.reserve(sealed.length);
    mem.set(sealed, this.dataPtr);
    var rc = this.exports.kx_open(0, fi, idx, size, this.dataPtr, sealed.length);
    if (rc === ERR_TAG) throw new Error(DECRYPT_FAILED);
    if (rc < 0) throw new Error('wasm open failed: not whole records of this file');
    return this.copyOut(rc, into);
  };

  // Plain AES-256-GCM (12-byte nonce, tag appended), for texts. The additional data sits
  // in the data area just before the message.
  Engine.prototype.raw = function (op, key, nonce, aad, bytes) {
    if (!nonce || nonce.length !== 12) throw new Error('bad nonce');
    aad = aad || new Uint8Array(0);
    this.useKey(key);
    var at = this.dataPtr + aad.length;
    var mem = this.reserve(aad.length + bytes.length + TAG);
    mem.set(nonce, this.keyPtr + NONCE_AT);
    mem.set(aad, this.dataPtr);
    mem.set(bytes, at);
    var rc = this.exports[op](0, this.keyPtr + NONCE_AT, this.dataPtr, aad.length, at, bytes.length);
    if (rc < 0) {
      if (op === 'kx_seal_raw') throw new Error('wasm seal failed');
      throw new Error(DECRYPT_FAILED);
    }
    return new Uint8Array(this.memory.buffer).slice(at, at + rc);
  };

  Engine.prototype.sealRaw = function (key, nonce, aad, bytes) {
    return this.raw('kx_seal_raw', key, nonce, aad, bytes);
  };

  Engine.prototype.openRaw = function (key, nonce, aad, bytes) {
    return this.raw('kx_open_raw', key, nonce, aad, bytes);
  };

  // Keeps a few ArrayBuffers for reuse. A fresh large buffer is expensive (the browser has
  // to map and zero new memory, which costs far more than copying into a buffer already in
  // use), so the pool hands its workers buffers it has had back instead of new ones. Only
  // exact lengths are reused: slices of a file are all the same size but the last.
  function Spares(limit) {
    this.limit = limit;
    this.list = [];
  }

  // Returns a recycled buffer of exactly `length` bytes, or undefined.
  Spares.prototype.match = function (length) {
    for (var i = this.list.length - 1; i >= 0; i--) {
      if (this.list[i].byteLength === length) return this.list.splice(i, 1)[0];
    }
    return undefined;
  };

  // Returns a recycled buffer of exactly `length` bytes, or a new one.
  Spares.prototype.take = function (length) {
    return this.match(length) || new ArrayBuffer(length);
  };

  Spares.prototype.give = function (buffer) {
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength === 0) return;
    this.list.push(buffer);
    if (this.list.length > this.limit) this.list.shift(); // the oldest is the least likely to fit
  };

  Spares.prototype.clear = function () {
    this.list = [];
  };

  // n Web Workers of kxworker.js, each with its own engine. A job goes only to an idle
  // worker; the rest wait in order. A worker that fails to start takes no more jobs.
  function Pool(n, url) {
    if (!(this instanceof Pool)) return new Pool(n, url);
    if (!KXWasm.module) throw new Error('wasm unavailable');
    if (typeof Worker !== 'function') throw new Error('no web workers');
    this.size = n;
    this.idle = [];
    this.queue = [];
    this.jobs = new Map();
    this.nextId = 1;
    this.workers = [];
    // Inputs come back from the workers with their answers; results of split slices are
    // copied into the caller's array and then serve as the next results' buffers.
    this.inputs = new Spares(2 * n);
    this.outputs = new Spares(2 * n);
    for (var i = 0; i < n; i++) this.start(url);
  }

  Pool.prototype.start = function (url) {
    var pool = this;
    var worker = new Worker(url);
    worker.current = null;
    worker.onmessage = function (e) {
      var job = pool.jobs.get(e.data.id);
      if (!job) return;
      pool.jobs.delete(e.data.id);
      worker.current = null;
      pool.idle.push(worker);
      pool.inputs.give(e.data.spare);
      // Start the next job before handling this answer, so the worker is not kept waiting.
      pool.pump();
      if (e.data.err !== undefined) job.reject(new Error(e.data.err));
      else job.resolve(e.data.buf);
    };
    worker.onerror = function (e) {
      if (e && e.preventDefault) e.preventDefault();
      pool.retire(worker);
    };
    worker.postMessage({ init: KXWasm.module });
    this.workers.push(worker);
    this.idle.push(worker);
  };

  Pool.prototype.retire = function (worker) {
    var at = this.idle.indexOf(worker);
    if (at >= 0) this.idle.splice(at, 1);
    at = this.workers.indexOf(worker);
    if (at >= 0) this.workers.splice(at, 1);
    worker.terminate();
    if (worker.current) {
      this.jobs.delete(worker.current.id);
      worker.current.reject(new Error('wasm unavailable in worker'));
      worker.current = null;
    }
    if (this.workers.length === 0) {
      var waiting = this.queue.splice(0);
      for (var i = 0; i < waiting.length; i++) waiting[i].reject(new Error('wasm unavailable in worker'));
    }
  };

  Pool.prototype.pump = function () {
    while (this.idle.length > 0 && this.queue.length > 0) {
      var worker = this.idle.shift();
      var job = this.queue.shift();
      worker.current = job;
      this.jobs.set(job.id, job);
      var transfer = [job.msg.buf];
      if (job.msg.into) transfer.push(job.msg.into);
      worker.postMessage(job.msg, transfer);
    }
  };

  // One job: msg is {op, key, fi, idx, size, buf, into?}; buf (an ArrayBuffer) and into (a
  // buffer the worker may write the result to) are transferred. Resolves to the result's
  // ArrayBuffer.
  Pool.prototype.run = function (msg) {
    var pool = this;
    return new Promise(function (resolve, reject) {
      if (pool.workers.length === 0) return reject(new Error('wasm unavailable in worker'));
      msg.id = pool.nextId++;
      pool.queue.push({ id: msg.id, msg: msg, resolve: resolve, reject: reject });
      pool.pump();
    });
  };

  // The length of the result of a piece of whole records: each sealed record carries a tag.
  function resultLength(op, length, size) {
    if (op === 'seal') return size === 0 ? TAG : length + TAG * recordCount(length);
    return Math.max(0, length - TAG * Math.ceil(length / RS));
  }

  // Splits `bytes` into one piece of whole records per worker, each job starting at its
  // own first record, and joins the results in order. Every job gets its own copy of its
  // piece (`bytes` stays intact). The joined array is allocated while the workers run, and
  // each result is copied into it as it arrives, after which the result's buffer is kept to
  // receive a later job's result.
  Pool.prototype.split = function (op, key, fi, idx, size, bytes, unit) {
    var pool = this;
    var records = Math.max(1, Math.ceil(bytes.length / unit));
    var per = Math.max(1, Math.ceil(records / this.size));
    var jobs = [];
    var offsets = [];
    var total = 0;
    for (var first = 0; first < records; first += per) {
      var from = first * unit;
      var to = Math.min(bytes.length, (first + per) * unit);
      var want = resultLength(op, to - from, size);
      var buf = this.inputs.take(to - from);
      new Uint8Array(buf).set(bytes.subarray(from, to));
      var msg = { op: op, key: key, fi: fi, idx: idx + first, size: size, buf: buf };
      var into = this.outputs.match(want);
      if (into) msg.into = into;
      jobs.push(this.run(msg));
      offsets.push(total);
      total += want;
    }
    if (jobs.length === 1)
      return jobs[0].then(function (result) {
        return new Uint8Array(result);
      });

    // Writing the new array once now, while the workers seal, makes the browser map its
    // memory here rather than when the results arrive and the page would wait for it.
    var out = new Uint8Array(total).fill(0);
    var placed = jobs.map(function (job, i) {
      return job.then(function (result) {
        var end = i + 1 < offsets.length ? offsets[i + 1] : total;
        if (result.byteLength !== end - offsets[i]) throw new Error('wasm ' + op + ' failed');
        out.set(new Uint8Array(result), offsets[i]);
        pool.outputs.give(result);
      });
    });
    return Promise.all(placed).then(function () {
      return out;
    });
  };

  // The same results as Engine's seal and open, as promises.
  Pool.prototype.seal = function (key, fi, idx, size, bytes) {
    return this.split('seal', key, fi, idx, size, bytes, R);
  };

  Pool.prototype.open = function (key, fi, idx, size, sealed) {
    return this.split('open', key, fi, idx, size, sealed, RS);
  };

  Pool.prototype.close = function () {
    var workers = this.workers.slice();
    for (var i = 0; i < workers.length; i++) this.retire(workers[i]);
    this.inputs.clear();
    this.outputs.clear();
  };

  var KXWasm = {
    R: R,
    TAG: TAG,
    RS: RS,
    module: null,
    ok: false,
    Engine: Engine,
    Pool: Pool,
  };

  KXWasm.module = compileEmbedded();
  KXWasm.ok = KXWasm.module !== null;

  if (typeof module === 'object' && module.exports) module.exports = KXWasm;
  root.KXWasm = KXWasm;
})(typeof self !== 'undefined' ? self : globalThis);
