// HTTP clients for talking to a host on loopback.
//   api()          one request over a fresh connection, the path sent exactly as given
//                  (no normalisation, so "/../x" really reaches the server as written);
//   RawConnection  a socket on which the test writes the bytes itself and reads back
//                  whole responses, for keep-alive, half-sent and never-ending requests.
import http from 'node:http';
import net from 'node:net';
import { WAIT_SCALE } from './util.mjs';

const HOST = '127.0.0.1';

// Returns {status, headers, body (Buffer), text, json}; json is undefined when the body
// is not JSON. A JavaScript object as body is sent as JSON. `address` is where the host is
// reached (another of this machine's addresses: the request then comes from the LAN) and
// `localAddress` where the request comes from (127.0.0.2 is another device on loopback).
export function api(
  port,
  path,
  { method = 'GET', headers = {}, body, timeoutMs = 15000, address = HOST, localAddress } = {},
) {
  let payload = body;
  const sendHeaders = { ...headers };
  if (payload !== undefined && !Buffer.isBuffer(payload) && typeof payload !== 'string') {
    payload = JSON.stringify(payload);
    sendHeaders['Content-Type'] ??= 'application/json';
  }
  return new Promise((resolve, reject) => {
    const req = http.request({ host: address, port, path, method, headers: sendHeaders, agent: false, localAddress });
    const limit = timeoutMs * WAIT_SCALE;
    req.setTimeout(limit, () => req.destroy(new Error(`${method} ${path}: no answer within ${limit} ms`)));
    req.on('error', reject);
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        const text = buf.toString('utf8');
        let json;
        try {
          json = JSON.parse(text);
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, body: buf, text, json });
      });
    });
    req.end(payload);
  });
}

// One client socket with a receive buffer that the test reads responses from.
export class RawConnection {
  #socket;
  #buf = Buffer.alloc(0);
  #received = 0;
  #closed = false;
  #error = null;
  #wake = new Set();

  static open(port) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host: HOST, port });
      socket.once('error', reject);
      socket.once('connect', () => {
        socket.off('error', reject);
        resolve(new RawConnection(socket));
      });
    });
  }

  constructor(socket) {
    this.#socket = socket;
    socket.on('data', (chunk) => {
      this.#buf = Buffer.concat([this.#buf, chunk]);
      this.#received += chunk.length;
      this.#notify();
    });
    socket.on('error', (err) => {
      this.#error = err;
    });
    socket.on('close', () => {
      this.#closed = true;
      this.#notify();
    });
  }

  /** Bytes received since the connection opened. */
  get received() {
    return this.#received;
  }
  get closed() {
    return this.#closed;
  }
  /** Bytes received but not consumed by readResponse(). */
  get pending() {
    return this.#buf;
  }

  write(data) {
    return new Promise((resolve, reject) => {
      this.#socket.write(data, (err) => (err ? reject(err) : resolve()));
    });
  }

  destroy() {
    this.#socket.destroy();
  }

  // Resolves true when the server closed the connection within ms, false otherwise.
  async waitClosed(ms) {
    try {
      await this.#until(() => this.#closed, ms, 'the connection to close');
      return true;
    } catch {
      return false;
    }
  }

  // Reads one response. method 'HEAD' means no body follows the headers. Interim 1xx
  // responses are skipped. Returns {status, headers (lower-case names), body, text, json}.
  async readResponse({ method = 'GET', timeoutMs = 15000 } = {}) {
    for (;;) {
      const headEnd = await this.#until(
        () => {
          const i = this.#buf.indexOf('\r\n\r\n');
          return i >= 0 ? i : null;
        },
        timeoutMs,
        'response headers',
      );
      const head = this.#buf.subarray(0, headEnd).toString('latin1');
      this.#buf = this.#buf.subarray(headEnd + 4);
      const [statusLine, ...lines] = head.split('\r\n');
      const status = Number(statusLine.split(' ')[1]);
      const headers = {};
      for (const line of lines) {
        const colon = line.indexOf(':');
        headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      if (status >= 100 && status < 200) continue;
      const body = await this.#readBody(method, status, headers, timeoutMs);
      const text = body.toString('utf8');
      let json;
      try {
        json = JSON.parse(text);
      } catch {
        json = undefined;
      }
      return { status, headers, body, text, json };
    }
  }

  async #readBody(method, status, headers, timeoutMs) {
    if (method === 'HEAD' || status === 204 || status === 304) return Buffer.alloc(0);
    if (/chunked/i.test(headers['transfer-encoding'] ?? '')) return this.#readChunked(timeoutMs);
    if (headers['content-length'] !== undefined) {
      const n = Number(headers['content-length']);
      await this.#until(() => this.#buf.length >= n, timeoutMs, `${n} body bytes`);
      return this.#take(n);
    }
    await this.#until(() => this.#closed, timeoutMs, 'the end of a body without length');
    return this.#take(this.#buf.length);
  }

  async #readChunked(timeoutMs) {
    const parts = [];
    for (;;) {
      const lineEnd = await this.#until(
        () => {
          const i = this.#buf.indexOf('\r\n');
          return i >= 0 ? i : null;
        },
        timeoutMs,
        'a chunk size',
      );
      const size = parseInt(this.#buf.subarray(0, lineEnd).toString('latin1'), 16);
      this.#take(lineEnd + 2);
      if (size === 0) {
        // Trailers (none expected) end with an empty line.
        const end = await this.#until(
          () => {
            const i = this.#buf.indexOf('\r\n');
            return i >= 0 ? i : null;
          },
          timeoutMs,
          'the end of a chunked body',
        );
        this.#take(end + 2);
        return Buffer.concat(parts);
      }
      await this.#until(() => this.#buf.length >= size + 2, timeoutMs, 'a chunk');
      parts.push(this.#take(size));
      this.#take(2);
    }
  }

  #take(n) {
    const out = this.#buf.subarray(0, n);
    this.#buf = this.#buf.subarray(n);
    return Buffer.from(out);
  }

  #notify() {
    for (const wake of this.#wake) wake();
  }

  // Waits until check() returns something other than null/false, or fails after ms.
  #until(check, ms, what) {
    return new Promise((resolve, reject) => {
      const attempt = () => {
        const value = check();
        if (value !== null && value !== false) {
          finish();
          resolve(value);
        } else if (this.#closed) {
          finish();
          reject(
            new Error(
              `connection closed while waiting for ${what}` +
                (this.#error ? ` (${this.#error.message})` : '') +
                `; unread bytes: ${JSON.stringify(this.#buf.toString('latin1').slice(0, 300))}`,
            ),
          );
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(
          new Error(
            `no ${what} within ${ms} ms; unread bytes: ` + JSON.stringify(this.#buf.toString('latin1').slice(0, 300)),
          ),
        );
      }, ms);
      const finish = () => {
        clearTimeout(timer);
        this.#wake.delete(attempt);
      };
      this.#wake.add(attempt);
      attempt();
    });
  }
}

// Sends raw request bytes on a new connection and reads one response; the socket is
// closed afterwards.
export async function rawRequest(port, requestText, { method = 'GET', timeoutMs = 15000 } = {}) {
  const conn = await RawConnection.open(port);
  try {
    await conn.write(requestText);
    return await conn.readResponse({ method, timeoutMs });
  } finally {
    conn.destroy();
  }
}
