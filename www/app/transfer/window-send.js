// A host window opened without the bridge (a plain browser tab on this PC) sends the files
// picked in it through the host as well: each file is copied to this PC (POST /api/stage,
// which answers host windows on this PC only), then the host offers the copies as files of
// its own (/api/outbox), sealed with the host's key, which is the key receivers expect from
// the host. The window follows the transfer as it follows every send of the host.
import { S } from '../state.js';
import { api } from '../net.js';
import { toast } from '../ui.js';
import { humanError } from './errors.js';
import { log } from './env.js';

async function stageOne(file) {
  const res = await fetch('/api/stage', {
    method: 'POST',
    cache: 'no-store',
    headers: {
      'X-KX-Token': S.token || '',
      'X-KX-Name': encodeURIComponent(file.name || 'file'),
      'Content-Type': 'application/octet-stream',
    },
    body: file,
  });
  let body = null;
  try {
    body = await res.json();
  } catch {
    /* not JSON: the status says enough */
  }
  if (res.status !== 200 || !body || typeof body.path !== 'string') {
    throw new Error((body && body.error) || (res.status === 403 ? 'not allowed' : 'HTTP ' + res.status));
  }
  return body.path;
}

export async function sendStaged(dev, items) {
  const what = items.length === 1 ? items[0].file.name : items.length + ' files';
  toast('Preparing ' + what + '…');
  try {
    const paths = [];
    for (const it of items) paths.push(await stageOne(it.file));
    const res = await api('/api/outbox', { json: { to: dev.id, paths } });
    if (res.status !== 200) throw new Error((res.json && res.json.error) || 'HTTP ' + res.status);
  } catch (e) {
    log('window send failed', e);
    toast('Not sent: ' + humanError(e.message), 6000);
  }
}
