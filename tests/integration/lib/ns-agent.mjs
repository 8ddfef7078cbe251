// Runs inside a network namespace of a test (started with `ip netns exec`) and reports, one
// JSON line per event on standard output, what the test cannot see from outside it:
//
//   node ns-agent.mjs window <port> <hostKey>
//     joins the host on 127.0.0.1 as its window; first {"hostId"}, then {"t", "apps"} for
//     every device list the window receives.
//   node ns-agent.mjs udp <discoPort> <bind,bind,...> [askTo askCount]
//     listens on each given address at the discovery port (a unicast address hears only
//     datagrams sent to it, a broadcast address only broadcasts) and reports
//     {"t", "on", "from", "id", "ask"} per datagram; with askTo, first sends askCount
//     "ask" datagrams from the first address to askTo, 300 ms apart.
//   node ns-agent.mjs send <port> <to> <base64 of a JSON list of texts>
//     sends each text as one datagram to <to>:<port>, then reports {"sent", "t"}.
//   node ns-agent.mjs hold <port>
//     holds 0.0.0.0:<port> with a socket that does not share its address.
//
// It stops when its standard input closes (the test ends it that way or by a signal).
import dgram from 'node:dgram';
import { openHostWindow } from './ws.mjs';

const [mode, ...args] = process.argv.slice(2);
const say = (event) => process.stdout.write(JSON.stringify(event) + '\n');
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));

if (mode === 'window') {
  const host = { port: Number(args[0]), hostKey: args[1] };
  const info = await (await fetch(`http://127.0.0.1:${host.port}/api/info`)).json();
  say({ hostId: info.id });
  const { conn } = await openHostWindow(host, { id: 'ns-agent-window-01' });
  for (;;) {
    const peers = await conn.next('peers', 3_600_000);
    say({ t: Date.now(), apps: peers.apps });
  }
} else if (mode === 'udp') {
  const port = Number(args[0]);
  const binds = args[1].split(',');
  const sockets = [];
  for (const address of binds) {
    const sock = dgram.createSocket({ type: 'udp4', reuseAddr: true });
    sock.on('message', (bytes, from) => {
      let d;
      try {
        d = JSON.parse(bytes.toString('utf8'));
      } catch {
        d = { unreadable: true };
      }
      say({ t: Date.now(), on: address, from: from.address, id: d.id, ask: d.ask });
    });
    await new Promise((resolve, reject) => {
      sock.once('error', reject);
      sock.bind(port, address, resolve);
    });
    sockets.push(sock);
  }
  say({ ready: true, t: Date.now() });
  if (args[2]) {
    const asker = { kx: 1, v: '1.5.2', id: 'ns-agent-asker-01', name: 'Asker', kind: 'test', port: 9, ask: true };
    for (let i = 0; i < Number(args[3] || 1); i++) {
      sockets[0].send(JSON.stringify(asker), port, args[2]);
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
    say({ asked: true, t: Date.now() });
  }
} else if (mode === 'send') {
  // send <port> <to> <base64 of a JSON list of texts>: each text as one datagram.
  const sock = dgram.createSocket('udp4');
  for (const text of JSON.parse(Buffer.from(args[2], 'base64').toString('utf8'))) {
    await new Promise((resolve, reject) =>
      sock.send(text, Number(args[0]), args[1], (e) => (e ? reject(e) : resolve())),
    );
  }
  say({ sent: true, t: Date.now() });
} else if (mode === 'hold') {
  // A socket on 0.0.0.0:<port> without address reuse: nobody else may bind the port.
  const sock = dgram.createSocket({ type: 'udp4' });
  await new Promise((resolve, reject) => {
    sock.once('error', reject);
    sock.bind(Number(args[0]), '0.0.0.0', resolve);
  });
  say({ ready: true, t: Date.now() });
} else {
  process.stderr.write(`unknown mode ${mode}\n`);
  process.exit(2);
}
