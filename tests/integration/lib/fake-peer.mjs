// A stand-in for another program on a loopback port: answers every request with a fixed
// body (optionally late) and records what it was asked.
import http from 'node:http';

export function serveFixed(body, { delayMs = 0, status = 200, type = 'application/json' } = {}) {
  const requests = [];
  const timers = new Set();
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    const timer = setTimeout(() => {
      timers.delete(timer);
      res.writeHead(status, { 'Content-Type': type, Connection: 'close' });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    }, delayMs);
    timers.add(timer);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      resolve({
        port: server.address().port,
        requests,
        close: () =>
          new Promise((done) => {
            for (const timer of timers) clearTimeout(timer);
            server.closeAllConnections();
            server.close(() => done());
          }),
      });
    });
  });
}
