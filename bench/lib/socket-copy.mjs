// The reference of the relay benchmark: one Node process that copies a TCP stream from one
// client to another and does nothing else. It speaks just enough HTTP/1.1 for curl to be
// the client on both ends, exactly as against the host:
//   - a GET makes that connection the receiver: it gets a 200 head with the given
//     Content-Length, then every body byte the sender posts;
//   - each POST (any number, one after another on a kept-alive connection) has its body
//     bytes written straight to the receiver's socket as they arrive, with back-pressure,
//     and is answered once its last byte has been handed to the receiver's socket.
// No parsing of the data, no copies beyond Node's own socket buffers.
//
//   node bench/lib/socket-copy.mjs --port <port> --length <receiver's Content-Length>
// Prints "listening" once it accepts connections and "receiver" once the GET has arrived.
import net from 'node:net';

const args = process.argv.slice(2);
const argOf = (name) => Number(args[args.indexOf(name) + 1]);
const port = argOf('--port');
const length = argOf('--length');
const ANSWER = 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{"ok":true}';

let receiver = null;

function serve(sock) {
  sock.setNoDelay(true);
  let head = Buffer.alloc(0);
  let remaining = -1; // body bytes of the current POST still to copy; -1 while reading a head

  const copy = (chunk) => {
    const take = remaining < chunk.length ? chunk.subarray(0, remaining) : chunk;
    remaining -= take.length;
    const last = remaining === 0;
    const more = receiver.write(take, last ? () => sock.write(ANSWER) : undefined);
    if (!more) {
      sock.pause();
      receiver.once('drain', () => sock.resume());
    }
    if (last) {
      remaining = -1;
      if (take.length < chunk.length) onData(chunk.subarray(take.length));
    }
  };

  const onData = (chunk) => {
    if (remaining > 0) return copy(chunk);
    head = head.length ? Buffer.concat([head, chunk]) : chunk;
    const end = head.indexOf('\r\n\r\n');
    if (end < 0) return undefined;
    const text = head.subarray(0, end).toString('latin1');
    const rest = head.subarray(end + 4);
    head = Buffer.alloc(0);
    if (text.startsWith('GET ')) {
      receiver = sock;
      sock.write(`HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: ${length}\r\n\r\n`);
      process.stdout.write('receiver\n');
      return undefined;
    }
    const len = /\r\ncontent-length:\s*(\d+)/i.exec(text);
    if (!receiver || !len) {
      sock.end('HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return undefined;
    }
    remaining = Number(len[1]);
    if (remaining === 0) {
      remaining = -1;
      sock.write(ANSWER);
    }
    if (rest.length) onData(rest);
    return undefined;
  };

  sock.on('data', onData);
  sock.on('error', () => {});
}

net.createServer(serve).listen(port, '127.0.0.1', () => process.stdout.write('listening\n'));
