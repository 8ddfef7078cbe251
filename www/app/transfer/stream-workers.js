// A transfer's sealed data moved by Web Workers (kxstream.js) instead of on the page: the
// page's thread stays free for the screen, and a chunk's bytes never pass through it.
// Used where the browser has workers and the page seals with WebCrypto or our WebAssembly
// engine; anywhere else (no workers, the script engine, a worker that fails to start) the
// callers do the work on the page as before: every function here resolves to null then.
import { Q, S, T } from '../state.js';
import { kx, log } from './env.js';

const WORKER_URL = 'kxstream.js';
const READY_MS = 5000;
// Two workers: one seals (or opens) while the other's request is on its way.
const COUNT = 2;

// Whether a page moves its data in the workers unless told otherwise (the query's
// "streamworkers", 1 or 0, or the test switches). Uploads to this PC go through them by
// default; relay segments and receiving only when asked: bench/README.md ("Browser
// transfers") has the measurements behind that.
const wanted = (byDefault) => {
  if (T.noStreamWorkers || Q.streamworkers === '0') return false;
  return byDefault || !!(T.streamWorkers || Q.streamworkers === '1');
};

let pool; // undefined: not tried yet; null: none for this page; else a Promise of the workers

// A job whose worker says nothing for this long is given up: the worker has hung (a browser
// whose workers cannot do one of these steps), and the page does the work from then on.
// A worker that seals reports every piece, so only a silent one is given up: one that is
// merely slow on a crowded machine keeps its chunk, which would otherwise be sent twice.
const STALL_MS = 8000;
const stallMs = () => T.stallMs || STALL_MS;

function failAll(w, error = 'worker failed') {
  for (const job of w.jobs.values()) job.resolve({ op: 'done', status: 0, text: '', error });
  w.jobs.clear();
}

// No more work for these workers: what they still hold fails (and is tried again on the page).
function retire(workers, why) {
  log('stream workers retired', why);
  pool = null;
  for (const w of workers) {
    failAll(w, why);
    w.terminate();
  }
}

function startPool(mode) {
  return new Promise((resolve) => {
    const workers = [];
    let ready = 0;
    let settled = false;
    const give = (value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (!value) for (const w of workers) w.terminate();
      resolve(value);
    };
    const timer = setTimeout(() => give(null), READY_MS);
    try {
      for (let i = 0; i < COUNT; i++) {
        const w = new Worker(WORKER_URL);
        w.jobs = new Map();
        w.all = workers;
        w.onerror = (e) => {
          if (e && e.preventDefault) e.preventDefault();
          log('stream worker failed', (e && e.message) || '');
          give(null);
          pool = null; // later work is done on the page
          failAll(w);
        };
        w.onmessage = (e) => {
          const m = e.data || {};
          if (m.op === 'ready') {
            if (m.mode !== mode) give(null);
            else if (++ready === COUNT) give(workers);
            return;
          }
          const job = w.jobs.get(m.id);
          if (!job) return;
          if (m.op === 'done' || m.op === job.until) {
            w.jobs.delete(m.id);
            job.resolve(m);
          } else job.onMessage(m);
        };
        w.postMessage({ op: 'init', mode });
        workers.push(w);
      }
    } catch (e) {
      log('no stream workers', (e && e.message) || e);
      give(null);
    }
  });
}

// The workers, or null when the page does the work itself.
function streamWorkers() {
  if (pool !== undefined) return pool;
  const c = kx();
  const mode = c && c.ok ? c.mode : '';
  const usable = typeof globalThis.Worker === 'function' && (mode === 'webcrypto' || mode === 'wasm');
  pool = usable ? startPool(mode) : null;
  if (pool)
    pool.then((p) => {
      if (!p) pool = null;
    });
  return pool;
}

let nextId = 1;

// Runs one message to a worker as a job registered with the transfer (a cancel aborts it);
// resolves with the worker's answer ("done", or `until`). The watchdog runs until the
// worker's first word on the job (after that it is sending, however slowly the network
// takes its bytes), or with `everyWord` from each of its words to the next.
function run(tr, w, id, message, { until, onMessage, everyWord = false } = {}) {
  const handle = { abort: () => w.postMessage({ op: 'abort', id }) };
  tr.xhrs.push(handle);
  const stalled = () => retire(w.all, 'worker stalled in ' + message.op);
  let timer = setTimeout(stalled, stallMs());
  return new Promise((resolve) => {
    w.jobs.set(id, {
      resolve,
      until,
      onMessage: (m) => {
        clearTimeout(timer);
        if (everyWord) timer = setTimeout(stalled, stallMs());
        if (onMessage) onMessage(m);
      },
    });
    w.postMessage(message);
  }).finally(() => {
    clearTimeout(timer);
    const at = tr.xhrs.indexOf(handle);
    if (at >= 0) tr.xhrs.splice(at, 1);
  });
}

// Sealed bodies waiting to be sent count as work: the next chunk is sealed in the other
// worker, while this one sends.
const load = (w) => w.jobs.size + (w.held || 0);
const leastBusy = (workers) => workers.reduce((best, x) => (load(x) < load(best) ? x : best));

const jsonOf = (text) => {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
};

// Seals [a, b) of `file` in a worker, which keeps the body (`relay`: a relay segment).
// Resolves to null when no worker can take it (seal on the page), else to
// {send(method, url, onProgress), drop()}: send resolves to {status, json} as sendBlob
// does (status 0 for a network failure or an abort), onProgress(sealed bytes sent so far);
// drop() lets go of a body that will not be sent. A read that fails rejects with its error.
export async function sealInWorker(tr, { file, fi, a, b, size, key, relay = false }) {
  const workers = wanted(!relay) && (await streamWorkers());
  if (!workers || T.tamper > 0) return null;
  const w = leastBusy(workers);
  const id = nextId++;
  const sealed = await run(
    tr,
    w,
    id,
    { op: 'seal', id, file, fi, a, b, size, key: key.raw, paceMs: T.sealPaceMs || 0 },
    { until: 'sealed', everyWord: true },
  );
  if (sealed.op !== 'sealed') {
    if (sealed.error.startsWith('cannot read the file: ')) throw new Error(sealed.error.slice(22));
    return { drop: () => {}, send: async () => ({ status: 0, json: null }) };
  }
  w.held = (w.held || 0) + 1;
  let held = true;
  const release = () => {
    if (held) w.held--;
    held = false;
  };
  return {
    drop: () => {
      // when it will not be sent after all
      release();
      w.postMessage({ op: 'abort', id });
    },
    async send(method, url, onProgress) {
      release();
      const m = await run(
        tr,
        w,
        id,
        { op: 'send', id, method, url, token: S.token || '' },
        { onMessage: (p) => onProgress && onProgress(p.loaded) },
      );
      return { status: m.status, json: jsonOf(m.text) };
    },
  };
}

// Fetches `url` from the sink's plain byte count on and opens it in a worker; the plain
// bytes go into the sink as Blobs. Resolves to null when no worker can do it (fetch on the
// page), else to {status, error, opening} (error empty when the body ended cleanly; opening
// when the data did not open). onProgress(plain bytes opened beyond the sink).
export async function fetchInWorker(tr, { url, fi, size, key, sink, flush }, onProgress) {
  const workers = wanted(false) && (await streamWorkers());
  if (!workers) return null;
  const w = leastBusy(workers);
  const id = nextId++;
  const m = await run(
    tr,
    w,
    id,
    { op: 'fetch', id, url, token: S.token || '', got: sink.got, fi, size, key: key.raw, flush },
    {
      onMessage: (x) => {
        if (x.op === 'data') {
          sink.pushBlob(x.blob, x.bytes);
          onProgress(0);
        } else if (x.op === 'progress') onProgress(x.bytes);
      },
    },
  );
  if (m.empty) sink.push(new Uint8Array(0));
  return { status: m.status, error: m.error, opening: !!m.opening };
}
