// Helpers for tests with several real hosts that know each other as apps.
import assert from 'node:assert/strict';
import { api, startHost, tempDir, removeDir } from './host.mjs';

// Hosts with folders that survive their restarts; every one is stopped at the end of `t`.
export async function hostsFor(t) {
  const started = [];
  const dirs = [];
  t.after(async () => {
    for (const h of started.reverse()) await h.dispose();
    for (const d of dirs) await removeDir(d);
  });
  return {
    folder: async () => {
      const d = await tempDir('tavrin-data-');
      dirs.push(d);
      return d;
    },
    start: async (options) => {
      const h = await startHost(options);
      started.push(h);
      return h;
    },
  };
}

// B joins A as an app (as B does when it starts and finds A) and A adopts it: resolves to
// B's /api/info once A's window `conn` lists B as connected.
export async function adopt(hostA, hostB, conn) {
  const b = (await api(hostB.port, '/api/info')).json;
  const join = await api(hostA.port, '/api/join', {
    method: 'POST',
    body: { id: b.id, name: b.name, kind: b.kind, pub: b.pub, app: 1, port: hostB.port },
  });
  assert.equal(join.status, 200, join.text);
  await conn.next((m) => m.type === 'peers' && (m.apps ?? []).some((a) => a.id === b.id && a.state === 'connected'));
  return b;
}
