// Joining a host and talking to it over its WebSocket, the way a dashboard page does.
//
//   const { status, body } = await joinDevice(host, { id: 'phone-1', name: 'Phone' });
//   const conn = await connect(host, body.token);
//   const hello = await conn.next('hello');
//   await conn.send({ type: 'name', name: 'Pixel' });
//   const peers = await conn.next((m) => m.type === 'peers' && m.peers.length === 2);
//   await conn.close();
//
// Every message that arrives is kept (all()); next() hands out the oldest one not handed
// out before that matches, so a test can wait for messages in any order without losing
// the ones it skipped. Waits are bounded and report what did arrive.
import WebSocket from 'ws';
import { api } from './http.mjs';
import { WAIT_SCALE } from './util.mjs';

const HOST = '127.0.0.1';
const DEFAULT_WAIT_MS = 5000;

// Connections still open when the test process ends are cut, so no test hangs on them.
const liveClients = new Set();
process.on('exit', () => {
  for (const client of liveClients) client.ws.terminate();
});

/**
 * POST /api/join with the given body (keys left undefined are not sent).
 * Returns {status, body (parsed JSON or undefined), text, headers}.
 */
export async function joinDevice(host, fields = {}) {
  const body = Object.fromEntries(Object.entries(fields).filter(([, v]) => v !== undefined));
  const res = await api(host.port, '/api/join', { method: 'POST', body });
  return { status: res.status, body: res.json, text: res.text, headers: res.headers };
}

// Joins and fails the test with the host's answer unless it is 200 with a token.
export async function mustJoin(host, fields = {}) {
  const res = await joinDevice(host, fields);
  if (res.status !== 200 || typeof res.body?.token !== 'string') {
    throw new Error(`join ${JSON.stringify(fields).slice(0, 200)} failed: ${res.status} ${res.text.slice(0, 300)}`);
  }
  return res.body;
}

// A short readable form of a message for failure reports.
function describe(message) {
  const text = JSON.stringify(message);
  return text.length > 160 ? `${text.slice(0, 157)}...` : text;
}

function matcherOf(predicate) {
  if (typeof predicate === 'string') return { test: (m) => m?.type === predicate, what: `type "${predicate}"` };
  if (typeof predicate === 'function') return { test: predicate, what: predicate.toString().slice(0, 120) };
  throw new TypeError('next() wants a message type or a predicate function');
}

/** One open WebSocket connection of a device. Made by connect(). */
export class Client {
  #messages = [];
  #handedOut = new Set();
  #wake = new Set();
  #closeInfo = null;

  constructor(ws) {
    this.ws = ws;
    liveClients.add(this);
    ws.on('message', (data, isBinary) => {
      let message;
      if (isBinary) message = { binary: Buffer.from(data) };
      else {
        const text = data.toString('utf8');
        try {
          message = JSON.parse(text);
        } catch {
          message = { notJson: text };
        }
      }
      this.#messages.push(message);
      this.#notify();
    });
    ws.on('error', () => {
      /* reported through the close that follows */
    });
    this.closed = new Promise((resolve) => {
      ws.once('close', (code, reason) => {
        liveClients.delete(this);
        this.#closeInfo = { code, reason: reason.toString('utf8') };
        this.#notify();
        resolve(this.#closeInfo);
      });
    });
  }

  /** Every message received so far, in arrival order (parsed JSON). */
  all() {
    return [...this.#messages];
  }

  /** Messages so far that match (a type or a predicate). */
  filter(predicate) {
    return this.#messages.filter(matcherOf(predicate).test);
  }

  get isOpen() {
    return this.#closeInfo === null && this.ws.readyState === WebSocket.OPEN;
  }

  /** {code, reason} once closed, else null. */
  get closeInfo() {
    return this.#closeInfo;
  }

  /**
   * The oldest message not handed out before that matches `predicate` (a "type" string or
   * a function of the message); waits up to ms for it. Fails with the list of what
   * arrived, or at once when the connection closes first.
   */
  next(predicate, ms = DEFAULT_WAIT_MS) {
    ms *= WAIT_SCALE;
    const { test, what } = matcherOf(predicate);
    return new Promise((resolve, reject) => {
      const attempt = () => {
        for (let i = 0; i < this.#messages.length; i++) {
          if (this.#handedOut.has(i) || !test(this.#messages[i])) continue;
          this.#handedOut.add(i);
          finish();
          resolve(this.#messages[i]);
          return;
        }
        if (this.#closeInfo) {
          finish();
          reject(
            new Error(
              `connection closed (${this.#closeInfo.code} ${this.#closeInfo.reason}) ` +
                `while waiting for a message matching ${what}; ${this.#report()}`,
            ),
          );
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`no message matching ${what} within ${ms} ms; ${this.#report()}`));
      }, ms);
      const finish = () => {
        clearTimeout(timer);
        this.#wake.delete(attempt);
      };
      this.#wake.add(attempt);
      attempt();
    });
  }

  /**
   * Marks every message received so far as handed out (and returns them), so the next
   * next() waits for something that arrives after this point.
   */
  skipAll() {
    for (let i = 0; i < this.#messages.length; i++) this.#handedOut.add(i);
    return this.all();
  }

  /** Sends an object as JSON text, or a string / Buffer as it is. Resolves once written. */
  send(message) {
    const data = typeof message === 'string' || Buffer.isBuffer(message) ? message : JSON.stringify(message);
    return new Promise((resolve, reject) => {
      this.ws.send(data, (err) => (err ? reject(err) : resolve()));
    });
  }

  /** Stops reading from the socket: the host's writes pile up as for a slow reader. */
  pause() {
    this.ws.pause();
  }
  resume() {
    this.ws.resume();
  }

  /** Closes politely; cuts the socket when the host does not answer the close in time. */
  async close(ms = 3000) {
    if (this.#closeInfo) return this.#closeInfo;
    this.ws.close();
    const cutter = setTimeout(() => this.ws.terminate(), ms);
    const info = await this.closed;
    clearTimeout(cutter);
    return info;
  }

  /** Resolves true when the host ends the connection within ms, false otherwise. */
  async closedWithin(ms) {
    let timer;
    const timeout = new Promise((resolve) => {
      timer = setTimeout(() => resolve(false), ms);
    });
    const result = await Promise.race([this.closed.then(() => true), timeout]);
    clearTimeout(timer);
    return result;
  }

  #report() {
    const n = this.#messages.length;
    const shown = this.#messages.slice(-20).map((m, i) => `  #${n - Math.min(n, 20) + i} ${describe(m)}`);
    return `received ${n} message(s)${n > 20 ? ' (last 20)' : ''}:\n${shown.join('\n')}`;
  }

  #notify() {
    for (const wake of [...this.#wake]) wake();
  }
}

/**
 * Opens /ws?t=token. Options: autoPong (false: never answer the host's pings, as a
 * silent client), openMs (bound on the handshake). Resolves to a Client.
 * A refused upgrade rejects with an error that carries {status, body, headers}.
 */
export function connect(host, token, { autoPong = true, openMs = 10000 } = {}) {
  const url = `ws://${HOST}:${host.port}/ws?t=${encodeURIComponent(token)}`;
  const ws = new WebSocket(url, { autoPong, handshakeTimeout: openMs, perMessageDeflate: false });
  const client = new Client(ws);
  return new Promise((resolve, reject) => {
    ws.once('open', () => resolve(client));
    ws.once('unexpected-response', (req, res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const body = Buffer.concat(chunks).toString('utf8');
        req.destroy();
        reject(
          Object.assign(new Error(`upgrade refused: ${res.statusCode} ${body.slice(0, 200)}`), {
            status: res.statusCode,
            body,
            headers: res.headers,
          }),
        );
      });
    });
    ws.once('error', (err) => reject(err));
  });
}

/**
 * Opens /ws and reports the refusal instead of throwing: {status, body} when the host
 * refused the upgrade, {status: 101, client} when it opened.
 */
export async function tryConnect(host, token, options) {
  try {
    const client = await connect(host, token, options);
    return { status: 101, client };
  } catch (err) {
    if (err.status === undefined) throw err;
    return { status: err.status, body: err.body, headers: err.headers };
  }
}

// Joins as the host's own window (host key from loopback) and opens its WebSocket.
// Returns {join (the join reply), conn}.
export async function openHostWindow(host, fields = {}) {
  const join = await mustJoin(host, { hostKey: host.hostKey, ...fields });
  const conn = await connect(host, join.token);
  return { join, conn };
}
