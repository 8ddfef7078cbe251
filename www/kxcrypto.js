// kxcrypto.js: the dashboard's end-to-end sealing. One identity per browser (a P-256 key
// kept in local storage), keys derived per transfer and direction, 64 KiB AES-256-GCM
// records, the incremental opener, sealed texts and the short authentication code.
//
// Key agreement and HKDF always come from the noble script libraries (KXNoble, noble.js);
// AES-GCM runs on one of three engines that give identical bytes: WebCrypto (secure
// pages), our WebAssembly engine (KXWasm, kxwasm.js) or noble's script AES-GCM.
//
// Publishes the global KXCrypto; in Node (tests, integration clients) it is module.exports.
// KXCrypto.create(env) makes another instance with its own identity, caches and engine,
// with any of the page's surroundings replaced (see defaultEnv).
(function (root) {
  'use strict';

  const R = 65536;
  const TAG = 16;
  const RS = R + TAG;
  const HKDF_SALT = 'Quillmark P7Q z3';
  const LABEL_FILE = 'kx1.1 file ';
  const LABEL_TEXT = 'kx1.1 text ';
  const PRIV_STORAGE_KEY = 'kx-e2e-priv';
  const PUB_FORM = /^[A-Za-z0-9+/]{86}[A-Za-z0-9+/=]{2}$/;
  const DECRYPT_FAILED = 'decrypt failed (wrong key or tampered data)';
  const BAD_PUBLIC_KEY = 'bad public key';
  const CANNOT_ENCRYPT = 'this page cannot encrypt';
  const WORKER_URL = 'kxworker.js';
  // Slices this big are worth the copies and messages of spreading them over the workers.
  const POOL_MIN_SLICE = 1 << 20;

  // The short authentication code: every dashboard must use exactly these two constants,
  // or two devices would show different codes for the same pair of keys.
  const SAS_LABEL = 'Tavrin-Lite SAS1';
  const SAS_ALPHABET = [
    '🐶',
    '🐱',
    '🐭',
    '🐹',
    '🐰',
    '🦊',
    '🐻',
    '🐼',
    '🐨',
    '🐯',
    '🦁',
    '🐮',
    '🐷',
    '🐸',
    '🐵',
    '🐔',
    '🐧',
    '🐦',
    '🐤',
    '🦆',
    '🦅',
    '🦉',
    '🐺',
    '🐗',
    '🐴',
    '🦄',
    '🐝',
    '🐛',
    '🦋',
    '🐌',
    '🐞',
    '🐢',
    '🐍',
    '🦎',
    '🐙',
    '🦑',
    '🦀',
    '🐡',
    '🐠',
    '🐬',
    '🐳',
    '🦈',
    '🐊',
    '🐘',
    '🦒',
    '🦓',
    '🐪',
    '🌵',
    '🌲',
    '🌴',
    '🍀',
    '🍁',
    '🍄',
    '🌻',
    '🌙',
    '🌈',
    '🔥',
    '🍎',
    '🍋',
    '🍇',
    '🍓',
    '🍒',
    '🥕',
    '🎈',
  ];

  const utf8 = new TextEncoder();
  const fromUtf8 = new TextDecoder();
  const EMPTY = new Uint8Array(0);

  // ---- bytes and text --------------------------------------------------------------------

  function b64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }

  function unb64(text) {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  function toHex(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i++) s += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
    return s;
  }

  function fromHex(text) {
    const out = new Uint8Array(text.length / 2);
    for (let i = 0; i < out.length; i++) out[i] = parseInt(text.substr(i * 2, 2), 16);
    return out;
  }

  function asBytes(data) {
    if (data instanceof Uint8Array) return data;
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return new Uint8Array(data);
  }

  function concat(parts, total) {
    const out = new Uint8Array(total);
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }

  // ---- the record format ------------------------------------------------------------------

  const nrec = (size) => Math.max(1, Math.ceil(size / R));
  const csize = (size) => size + TAG * nrec(size);
  const coff = (offset) => Math.floor(offset / R) * RS;
  // Plain length of record idx of a file of `size` bytes (0 for records past the end).
  const plainLen = (size, idx) => Math.max(0, Math.min(R, size - idx * R));
  const sealedLen = (size, idx) => plainLen(size, idx) + TAG;

  function nonceOf(fi, idx) {
    const n = new Uint8Array(12);
    const v = new DataView(n.buffer);
    v.setUint32(0, fi >>> 0);
    v.setUint32(4, Math.floor(idx / 0x100000000));
    v.setUint32(8, idx >>> 0);
    return n;
  }
  const aadOf = (size) => utf8.encode('kx1|' + size);

  // Cuts a run of sealed records that starts at record `first` back into single records.
  function cutRecords(sealed, first, size) {
    const out = [];
    for (let at = 0, idx = first; at < sealed.length; idx++) {
      const len = sealedLen(size, idx);
      out.push(sealed.subarray(at, at + len));
      at += len;
    }
    return out;
  }

  // ---- the three AES-GCM engines -----------------------------------------------------------
  // Each has sealRaw/openRaw (one GCM operation under our key object) and open (a run of
  // whole records, for the Decoder); the WebAssembly engine also seals whole runs at once.
  // A tag that does not verify is always reported as DECRYPT_FAILED, whatever the engine.

  function decryptFailed() {
    return new Error(DECRYPT_FAILED);
  }

  // Opening a run of records on engines that work one record at a time.
  function withRunOpen(engine) {
    engine.open = async function (key, fi, first, size, sealed) {
      const aad = aadOf(size);
      const parts = [];
      let total = 0;
      for (let at = 0, idx = first; at < sealed.length; idx++) {
        const len = sealedLen(size, idx);
        const plain = await engine.openRaw(key, nonceOf(fi, idx), aad, sealed.subarray(at, at + len));
        parts.push(plain);
        total += plain.length;
        at += len;
      }
      return concat(parts, total);
    };
    return engine;
  }

  function webCryptoEngine(subtle) {
    const alg = (nonce, aad) => ({ name: 'AES-GCM', iv: nonce, additionalData: aad, tagLength: 128 });
    return withRunOpen({
      name: 'webcrypto',
      // The raw key is imported once, when the key object is made.
      prepare: async (raw) => subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']),
      sealRaw: async (key, nonce, aad, plain) => new Uint8Array(await subtle.encrypt(alg(nonce, aad), key.ck, plain)),
      openRaw: async (key, nonce, aad, sealed) => {
        try {
          return new Uint8Array(await subtle.decrypt(alg(nonce, aad), key.ck, sealed));
        } catch (e) {
          throw decryptFailed();
        }
      },
    });
  }

  function scriptEngine(noble) {
    return withRunOpen({
      name: 'js',
      prepare: async () => null,
      sealRaw: async (key, nonce, aad, plain) => noble.gcm(key.raw, nonce, aad).encrypt(plain),
      openRaw: async (key, nonce, aad, sealed) => {
        try {
          return noble.gcm(key.raw, nonce, aad).decrypt(sealed);
        } catch (e) {
          throw decryptFailed();
        }
      },
    });
  }

  // The WebAssembly engine (KXWasm.Engine) seals and opens whole runs of records in one call
  // and reports a failed tag as DECRYPT_FAILED itself. It keeps the key loaded while it is
  // handed the same key array, so every call passes key.raw itself.
  function wasmEngine(instance) {
    return {
      name: 'wasm',
      prepare: async () => null,
      seal: async (key, fi, first, size, plain) => instance.seal(key.raw, fi, first, size, plain),
      open: async (key, fi, first, size, sealed) => instance.open(key.raw, fi, first, size, sealed),
      sealRaw: async (key, nonce, aad, plain) => instance.sealRaw(key.raw, nonce, aad, plain),
      openRaw: async (key, nonce, aad, sealed) => instance.openRaw(key.raw, nonce, aad, sealed),
    };
  }

  // ---- the page's surroundings -------------------------------------------------------------

  function nodeRequire(name) {
    try {
      return typeof module === 'object' && typeof require === 'function' ? require(name) : null;
    } catch (e) {
      return null;
    }
  }

  // Everything the module takes from its surroundings; create(overrides) replaces any part.
  function defaultEnv() {
    const g = root;
    let storage;
    try {
      storage = g.localStorage || null;
    } catch (e) {
      storage = null;
    } // blocked storage throws
    const secure = g.isSecureContext !== false;
    return {
      noble: g.KXNoble || nodeRequire('./noble.js'),
      wasm: g.KXWasm || null,
      subtle: secure && g.crypto && g.crypto.subtle ? g.crypto.subtle : null,
      storage,
      search: g.location ? g.location.search : '',
      hooks: g.__kxTest || {},
      hardwareThreads: g.navigator ? g.navigator.hardwareConcurrency : undefined,
      hasWorkers: typeof g.Worker === 'function',
      random: (n) => g.crypto.getRandomValues(new Uint8Array(n)),
    };
  }

  function chooseMode(env, query) {
    if (query.get('jscrypto') === '1' || env.hooks.forceJsCrypto) return 'js';
    const skipWebCrypto = query.get('wasmcrypto') === '1' || env.hooks.forceWasmCrypto;
    if (!skipWebCrypto && env.subtle) return 'webcrypto';
    if (env.wasm && env.wasm.ok) return 'wasm';
    return 'js';
  }

  // The number of sealing workers wanted: the query's "workers", else one per spare thread (up to 4).
  function wantedWorkers(env, query) {
    const asked = parseInt(query.get('workers'), 10);
    if (query.has('workers') && Number.isFinite(asked)) return asked;
    const threads = env.hardwareThreads > 0 ? env.hardwareThreads : 2;
    return Math.max(1, Math.min(4, threads - 1));
  }

  // ---- one instance ------------------------------------------------------------------------

  function create(overrides) {
    const env = Object.assign(defaultEnv(), overrides || {});
    const query = new URLSearchParams(env.search || '');
    const noble = env.noble;

    let mode = chooseMode(env, query);
    let engine = null;
    if (mode === 'wasm') {
      try {
        engine = wasmEngine(new env.wasm.Engine(env.wasm.module));
      } catch (e) {
        mode = 'js';
      } // compiled but could not be instantiated
    }
    if (mode === 'webcrypto') engine = webCryptoEngine(env.subtle);
    if (mode === 'js') engine = scriptEngine(noble || {});

    const identity = noble ? loadIdentity(env, noble) : null;
    const secrets = new Map(); // peer key text -> shared secret
    const keys = new Map(); // peer key text + "|" + label -> Promise of a key object
    const workerCount = wantedWorkers(env, query);
    let pool; // undefined: not tried yet; null: none for this page

    function requireIdentity() {
      if (!identity) throw new Error(CANNOT_ENCRYPT);
    }

    async function makeKey(raw) {
      const bytes = new Uint8Array(raw);
      if (bytes.length !== 32) throw new Error('key must be 32 bytes');
      return { raw: bytes, ck: await engine.prepare(bytes) };
    }

    function sharedSecret(peerPub) {
      requireIdentity();
      const hit = secrets.get(peerPub);
      if (hit) return hit;
      if (typeof peerPub !== 'string' || !PUB_FORM.test(peerPub)) throw new Error(BAD_PUBLIC_KEY);
      let point;
      try {
        point = unb64(peerPub);
      } catch (e) {
        throw new Error(BAD_PUBLIC_KEY, { cause: e });
      }
      if (point.length !== 65 || point[0] !== 4) throw new Error(BAD_PUBLIC_KEY);
      let secret;
      try {
        secret = noble.p256.getSharedSecret(identity.priv, point, true).slice(1);
      } catch (e) {
        throw new Error(BAD_PUBLIC_KEY, { cause: e });
      } // not a point of the curve
      secrets.set(peerPub, secret);
      return secret;
    }

    function derivedKey(peerPub, label) {
      const id = peerPub + '|' + label;
      let p = keys.get(id);
      if (!p) {
        p = (async () => {
          const ikm = sharedSecret(peerPub);
          return makeKey(noble.hkdf(noble.sha256, ikm, utf8.encode(HKDF_SALT), utf8.encode(label), 32));
        })();
        keys.set(id, p);
        p.catch(() => keys.delete(id)); // a failure is not remembered: the next call tries again
      }
      return p;
    }

    function checkRecord(idx, size, plainLength) {
      if (!(size >= 0) || !(idx >= 0) || idx >= nrec(size))
        throw new Error('record ' + idx + ' is outside a file of ' + size + ' bytes');
      if (plainLength !== plainLen(size, idx))
        throw new Error('record ' + idx + ' must hold ' + plainLen(size, idx) + ' bytes');
    }

    async function sealRecord(key, fi, idx, plain, size) {
      const bytes = asBytes(plain);
      checkRecord(idx, size, bytes.length);
      return engine.sealRaw(key, nonceOf(fi, idx), aadOf(size), bytes);
    }

    async function openRecord(key, fi, idx, sealed, size) {
      const bytes = asBytes(sealed);
      if (idx >= nrec(size) || bytes.length !== sealedLen(size, idx)) throw decryptFailed();
      return engine.openRaw(key, nonceOf(fi, idx), aadOf(size), bytes);
    }

    function poolOf() {
      if (pool !== undefined) return pool;
      pool = null;
      if (mode === 'wasm' && workerCount >= 2 && env.hasWorkers && typeof env.wasm.Pool === 'function') {
        try {
          pool = new env.wasm.Pool(workerCount, WORKER_URL);
        } catch (e) {
          pool = null;
        }
      }
      return pool;
    }

    async function sealSlice(key, fi, blob, off, end, size) {
      if (size === 0) return [await engine.sealRaw(key, nonceOf(fi, 0), aadOf(0), EMPTY)];
      if (off % R !== 0 || !(off >= 0 && off < end && end <= size) || (end !== size && end % R !== 0)) {
        throw new Error('bad slice [' + off + ', ' + end + ') of a file of ' + size + ' bytes');
      }
      const plain = await readRange(blob, off, end);
      const first = off / R;
      if (mode === 'wasm') {
        const p = plain.length >= POOL_MIN_SLICE ? poolOf() : null;
        const want = plain.length + TAG * Math.ceil(plain.length / R);
        if (p) {
          // The pool gives each worker its own copy of its share, so `plain` stays intact.
          try {
            const sealed = await p.seal(key.raw, fi, first, size, plain);
            if (sealed.length === want) return cutRecords(sealed, first, size);
          } catch (e) {
            /* a worker failed: seal on the page instead */
          }
        }
        const sealed = await engine.seal(key, fi, first, size, plain);
        if (!sealed || sealed.length !== want) throw new Error('wasm seal failed');
        return cutRecords(sealed, first, size);
      }
      const out = [];
      for (let at = 0, idx = first; at < plain.length; at += R, idx++) {
        out.push(await engine.sealRaw(key, nonceOf(fi, idx), aadOf(size), plain.subarray(at, at + R)));
      }
      return out;
    }

    async function sealText(key, text) {
      const nonce = env.random(12);
      const sealed = await engine.sealRaw(key, nonce, EMPTY, utf8.encode(String(text)));
      return { n: b64(nonce), c: b64(sealed) };
    }

    async function openText(key, envelope) {
      let nonce;
      try {
        nonce = unb64(envelope.n);
      } catch (e) {
        nonce = null;
      }
      if (!nonce || nonce.length !== 12) throw new Error('bad nonce');
      const sealed = unb64(envelope.c);
      return fromUtf8.decode(await engine.openRaw(key, nonce, EMPTY, sealed));
    }

    // The incremental opener of one file's sealed stream on this instance's engine (usable
    // with or without `new`).
    function PageDecoder(key, fi, size, first, onRecord) {
      return new Decoder({ engine, wholeRuns: mode === 'wasm' }, key, fi, size, first, onRecord);
    }

    return {
      ok: !!(identity && noble),
      mode,
      workers: () => (pool ? pool.size : mode === 'wasm' && workerCount > 1 ? workerCount : 1),
      R,
      TAG,
      RS,
      nrec,
      csize,
      coff,
      myPub: () => (identity ? identity.pub : ''),
      sharedSecret,
      fileKey: async (peerPub, tid, from, to) => derivedKey(peerPub, LABEL_FILE + tid + ' ' + from + '>' + to),
      textKey: async (peerPub, from, to) => derivedKey(peerPub, LABEL_TEXT + from + '>' + to),
      rawKey: makeKey,
      sealRecord,
      openRecord,
      sealSlice,
      Decoder: PageDecoder,
      sealText,
      openText,
      sas: (pubA, pubB) => sas(noble, pubA, pubB),
      b64,
      unb64,
      create,
    };
  }

  // The browser's identity: "kx-e2e-priv" when it holds a usable key, else a new one stored
  // there (a storage that refuses the write leaves the key valid for this page only).
  function loadIdentity(env, noble) {
    let stored;
    try {
      stored = env.storage ? env.storage.getItem(PRIV_STORAGE_KEY) : null;
    } catch (e) {
      stored = null;
    }
    let priv = typeof stored === 'string' && /^[0-9a-fA-F]{64}$/.test(stored) ? fromHex(stored) : null;
    if (priv && !noble.p256.utils.isValidSecretKey(priv)) priv = null;
    if (!priv) {
      priv = noble.p256.utils.randomSecretKey();
      try {
        if (env.storage) env.storage.setItem(PRIV_STORAGE_KEY, toHex(priv));
      } catch (e) {
        /* storage full or blocked */
      }
    }
    return { priv, pub: b64(noble.p256.getPublicKey(priv, false)) };
  }

  function sas(noble, pubA, pubB) {
    const a = unb64(pubA);
    const b = unb64(pubB);
    let order = 0;
    for (let i = 0; i < Math.min(a.length, b.length) && order === 0; i++) order = a[i] - b[i];
    if (order === 0) order = a.length - b.length;
    const [first, second] = order <= 0 ? [a, b] : [b, a];
    const label = utf8.encode(SAS_LABEL);
    const d = noble.sha256(concat([label, first, second], label.length + first.length + second.length));
    const number = ((d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3]) >>> 0;
    const six = String(number % 1000000).padStart(6, '0');
    const bits = (d[4] << 16) | (d[5] << 8) | d[6];
    const emoji = [18, 12, 6, 0].map((shift) => SAS_ALPHABET[(bits >> shift) & 63]).join('');
    return { code: six.slice(0, 3) + ' ' + six.slice(3), emoji };
  }

  async function readRange(source, off, end) {
    let bytes;
    if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) bytes = asBytes(source).subarray(off, end);
    else bytes = new Uint8Array(await source.slice(off, end).arrayBuffer());
    if (bytes.length !== end - off) throw new Error('short read');
    return bytes;
  }

  // ---- Decoder -----------------------------------------------------------------------------
  // Opens one file's sealed stream as it arrives, from record `first` on. Each push returns a
  // promise that settles once everything pushed so far is opened and handed to onRecord
  // (plain offset, plain bytes), so awaiting it gives back-pressure. The first failure (a
  // record that does not open, bytes after the last record, or onRecord's own error) sticks:
  // every later push rejects with that same error.

  const RUN_RECORDS = 64;

  function Decoder(how, key, fi, size, first, onRecord) {
    this.key = key;
    this.fi = fi;
    this.size = size;
    this.next = first || 0;
    this.count = nrec(size);
    this.onRecord = onRecord;
    this.failed = null;
    this.done = this.next >= this.count;
    this.chain = Promise.resolve();
    this._how = how;
    this._pieces = [];
    this._head = 0; // index of the first piece still (partly) buffered
    this._pos = 0; // bytes of that piece already taken
    this._have = 0;
    this._tail = this.chain;
  }

  Decoder.prototype.recLen = function (idx) {
    return sealedLen(this.size, idx);
  };

  Decoder.prototype.push = function (bytes) {
    const piece = new Uint8Array(asBytes(bytes)); // the caller may reuse its buffer
    const run = this._tail.then(() => this._accept(piece));
    this._tail = run.catch(() => {});
    this.chain = run;
    return run;
  };

  Decoder.prototype._accept = async function (piece) {
    if (this.failed) throw this.failed;
    if (piece.length) {
      this._pieces.push(piece);
      this._have += piece.length;
    }
    try {
      await this._drain();
    } catch (e) {
      this.failed = e;
      throw e;
    }
  };

  Decoder.prototype._drain = async function () {
    for (;;) {
      if (this.next >= this.count) {
        if (this._have > 0) throw new Error('extra data');
        return;
      }
      // Whole records available now: a run of them at once for the WebAssembly engine (at
      // most RUN_RECORDS, so a backlog is never copied out whole), else one.
      let records = 0;
      let need = 0;
      do {
        const len = this.recLen(this.next + records);
        if (this._have < need + len) break;
        need += len;
        records++;
      } while (this._how.wholeRuns && records < RUN_RECORDS && this.next + records < this.count);
      if (records === 0) return;
      const sealed = this._take(need);
      const plain = await this._how.engine.open(this.key, this.fi, this.next, this.size, sealed);
      const offset = this.next * R;
      this.next += records;
      await this.onRecord(offset, plain);
      this.done = this.next >= this.count;
    }
  };

  Decoder.prototype._take = function (n) {
    const out = new Uint8Array(n);
    let at = 0;
    while (at < n) {
      const p = this._pieces[this._head];
      const k = Math.min(p.length - this._pos, n - at);
      out.set(p.subarray(this._pos, this._pos + k), at);
      at += k;
      this._pos += k;
      if (this._pos === p.length) {
        this._pieces[this._head++] = null;
        this._pos = 0;
      }
    }
    if (this._head > 1024 && this._head * 2 > this._pieces.length) {
      this._pieces = this._pieces.slice(this._head);
      this._head = 0;
    }
    this._have -= n;
    return out;
  };

  // ---- publish -----------------------------------------------------------------------------

  const KXCrypto = create();
  if (typeof module === 'object' && module.exports) module.exports = KXCrypto;
  else root.KXCrypto = KXCrypto;
})(typeof globalThis !== 'undefined' ? globalThis : this);
