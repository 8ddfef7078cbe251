// The reference web server of the transfer benchmarks: Debian's nginx, run as our own
// process with its own configuration and prefix in a temporary folder, on a free loopback
// port. It receives uploads with WebDAV PUT (each body lands in its own file under the
// upload folder) and serves the download folder with sendfile.
//
//   const ref = await startNginx(workDir, { serveDir });
//   PUT  http://127.0.0.1:<ref.port>/up/<name>     body written to <ref.upDir>/<name>
//   GET  http://127.0.0.1:<ref.port>/files/<name>  <serveDir>/<name>
//   await ref.stop();
import { spawn, spawnSync } from 'node:child_process';
import fsp from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';
import { freePort } from '../../tests/integration/lib/host.mjs';

export const NGINX = process.env.NGINX_BIN ?? '/usr/sbin/nginx';

export function nginxVersion() {
  // "nginx -v" writes "nginx version: nginx/1.22.1" to standard error.
  const run = spawnSync(NGINX, ['-v'], { encoding: 'utf8' });
  return `${run.stderr}${run.stdout}`.trim().replace(/^nginx version: /, '') || 'nginx';
}

function configText({ prefix, port, upRoot, serveDir, asRoot, listen }) {
  // Every path nginx might write to is inside the prefix, so the packaged defaults under
  // /var are never touched. Uploaded bodies go to a temporary file first and are renamed
  // into place, so the temporary folder sits on the same file system as the uploads.
  return `${asRoot ? 'user root root;\n' : ''}worker_processes auto;
daemon off;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path ${upRoot}/.body;
  proxy_temp_path ${prefix}/proxy;
  fastcgi_temp_path ${prefix}/fastcgi;
  uwsgi_temp_path ${prefix}/uwsgi;
  scgi_temp_path ${prefix}/scgi;
  server {
${listen.map((a) => `    listen ${a}:${port};\n`).join('')}    location /up/ {
      root ${upRoot};
      dav_methods PUT;
      create_full_put_path on;
      client_max_body_size 0;
    }
    location /files/ {
      alias ${serveDir}/;
    }
  }
}
`;
}

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port }, () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

// listen: the addresses to serve on (default 127.0.0.1 only); url() names the first.
export async function startNginx(workDir, { serveDir, listen = ['127.0.0.1'] }) {
  const prefix = path.join(workDir, 'nginx');
  const upRoot = path.join(workDir, 'nginx-up');
  await fsp.mkdir(prefix, { recursive: true });
  await fsp.mkdir(path.join(upRoot, 'up'), { recursive: true });
  await fsp.mkdir(path.join(upRoot, '.body'), { recursive: true });
  const port = await freePort();
  const conf = path.join(prefix, 'nginx.conf');
  await fsp.writeFile(conf, configText({ prefix, port, upRoot, serveDir, asRoot: process.getuid?.() === 0, listen }));
  const proc = spawn(NGINX, ['-p', prefix, '-c', conf, '-e', path.join(prefix, 'error.log')], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  proc.stderr.setEncoding('utf8').on('data', (s) => {
    err += s;
  });
  let exited = null;
  const exit = new Promise((resolve) =>
    proc.once('close', (code) => {
      exited = code;
      resolve(code);
    }),
  );
  process.on('exit', () => {
    if (exited === null) proc.kill('SIGKILL');
  });

  const deadline = Date.now() + 10000;
  while (!(await portOpen(port))) {
    if (exited !== null || Date.now() > deadline) {
      proc.kill('SIGKILL');
      const log = await fsp.readFile(path.join(prefix, 'error.log'), 'utf8').catch(() => '');
      throw new Error(`nginx did not start (exit ${exited}): ${err}${log}`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  return {
    port,
    pid: proc.pid,
    upDir: path.join(upRoot, 'up'),
    url: (p, address = listen[0]) => `http://${address}:${port}${p}`,
    async stop() {
      if (exited === null) {
        proc.kill('SIGTERM');
        const killer = setTimeout(() => proc.kill('SIGKILL'), 5000);
        await exit;
        clearTimeout(killer);
      }
    },
  };
}
