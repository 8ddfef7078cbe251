// A logging HTTP proxy in front of a host on loopback, for tests that must see what one
// host sends another: every request's method, target, body bytes, answer status and (for
// small JSON answers) the answer itself, with the order of arrivals and answers. The
// host's "/api/info" answer passes with an empty "addrs", so the proxy stays the only
// address at which the other host knows it.
//
//   const proxy = await loggingProxy(host.port, { beforeAnswer: async (entry) => ..., onAnswer: (entry) => ... });
// beforeAnswer may hold an answer back (until the promise it returns settles). refuse(entry)
// may return a status: the request is then answered with it and {} by the proxy itself,
// and never reaches the host. cut(entry) returning true drops the connection instead of
// passing on the host's answer: the host did the work, the caller never hears of it.
//   ... proxy.port, proxy.log ...
//   await proxy.close();
import http from 'node:http';

export function loggingProxy(targetPort, { beforeAnswer, onAnswer, refuse, cut } = {}) {
  const log = [];
  let seq = 0; // one count for arrivals and answers, so that each can be ordered against the other
  const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
  const server = http.createServer((req, res) => {
    const entry = { method: req.method, url: req.url, bytes: 0, status: 0, arrived: seq++, answered: -1 };
    log.push(entry);
    req.on('data', (chunk) => {
      entry.bytes += chunk.length;
    });
    const refused = refuse?.(entry);
    if (refused) {
      req.resume();
      req.on('end', () => {
        entry.status = refused;
        entry.answered = seq++;
        res.writeHead(refused, { 'content-type': 'application/json' });
        res.end('{}');
        onAnswer?.(entry);
      });
      return;
    }
    const upstream = http.request(
      { host: '127.0.0.1', port: targetPort, method: req.method, path: req.url, headers: req.headers, agent },
      (answer) => {
        entry.status = answer.statusCode;
        const chunks = [];
        answer.on('data', (c) => chunks.push(c));
        answer.on('error', () => res.destroy());
        answer.on('end', async () => {
          await beforeAnswer?.(entry);
          if (cut?.(entry)) {
            entry.answered = seq++;
            res.socket.destroy();
            return;
          }
          let body = Buffer.concat(chunks);
          if (req.url === '/api/info' && answer.statusCode === 200) {
            const info = JSON.parse(body.toString('utf8'));
            info.addrs = [];
            body = Buffer.from(JSON.stringify(info));
          }
          if (body.length < 65536 && /json/.test(answer.headers['content-type'] ?? '')) {
            try {
              entry.json = JSON.parse(body.toString('utf8'));
            } catch {
              entry.json = undefined;
            }
          }
          const headers = { ...answer.headers, 'content-length': String(body.length) };
          delete headers['transfer-encoding'];
          res.writeHead(answer.statusCode, headers);
          entry.answered = seq++;
          res.end(body);
          onAnswer?.(entry);
        });
      },
    );
    // The host behind went away: so does this answer, as it would without the proxy.
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        log,
        close: () =>
          new Promise((done) => {
            agent.destroy();
            server.closeAllConnections();
            server.close(() => done());
          }),
      }),
    );
  });
}

// A proxy in front of the host at `port` that holds back every confirmation of a segment
// (a PUT answered 200) from the first one on, until release(): a push through it cannot
// finish in the meantime. confirmed() tells whether one was held yet.
export async function confirmationsHeld(port) {
  let confirmed = false;
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const proxy = await loggingProxy(port, {
    beforeAnswer: (entry) => {
      if (entry.method !== 'PUT' || entry.status !== 200) return undefined;
      confirmed = true;
      return held;
    },
  });
  return { proxy, confirmed: () => confirmed, release };
}
