// KXQueue beyond the shared table of cases (queue-cases.test.mjs): its options and
// constants, where it differs from the host's queue (source names and sizes, a declined
// outcome without words, a fatal outcome outside an attempt), the backoff schedule, the
// live limit, and queue files that are damaged or hostile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const file = path.join(root, 'www/kxqueue.js');
const KXQueue = require(file);

const T0 = 1_700_000_000_000;
const FULL = 'The Drop Queue is full (200 waiting). Let some deliver or cancel a few first.';

// A queue on a clock that the test moves.
function queue(options = {}) {
  const clock = { now: T0 };
  const q = new KXQueue({ now: () => clock.now, ...options });
  return { q, clock };
}
const src = (ref, size = 1) => ({ ref, name: ref, size });
const online = () => true;

test('in a page it publishes the global KXQueue', () => {
  const page = vm.createContext({});
  vm.runInContext(fs.readFileSync(file, 'utf8'), page);
  assert.equal(typeof page.KXQueue, 'function');
  assert.equal(page.KXQueue.MAX_ITEMS, 200);
});

test('constants, backoff and signature', () => {
  assert.equal(KXQueue.MAX_ITEMS, 200);
  assert.equal(KXQueue.MAX_TRIES, 8);
  assert.equal(KXQueue.DAY, 86400000);
  assert.deepEqual(KXQueue.BACKOFF, [5000, 15000, 45000, 120000, 300000, 600000]);
  assert.deepEqual(
    [-1, 0, 1, 2, 3, 4, 5, 6, 7, 100].map(KXQueue.backoff),
    [5000, 5000, 5000, 15000, 45000, 120000, 300000, 600000, 600000, 600000],
  );
  assert.equal(KXQueue.sig('d', [src('/b', 2), src('/a', 1)]), 'd\n/a\t1\n/b\t2');
  assert.equal(KXQueue.sig('d', []), 'd\n');
});

test('options: the defaults, and a waiting time that is not a number counts as none', () => {
  const q = new KXQueue();
  assert.equal(q.ttlDays, 7);
  assert.equal(q.maxTries, 8);
  const { item } = q.add('d1', '', '', [src('/a')]);
  assert.match(item.qid, /^[0-9a-f]{12}$/);
  assert.notEqual(q.add('d1', '', '', [src('/b')]).item.qid, item.qid);
  assert.ok(Math.abs(item.added - Date.now()) < 60000);

  for (const ttlDays of ['7', null, NaN, -2, {}]) {
    const { q: other } = queue({ ttlDays });
    assert.equal(other.ttlDays, 0, String(ttlDays));
    assert.equal(other.add('d1', '', '', [src('/a')]).item.exp, 0);
  }
});

test('sources: the name defaults to the last part of the path, the size is read as a number', () => {
  const { q } = queue();
  const { item } = q.add('d1', 'Desk', 'pc', [
    { ref: 'C:\\Users\\me\\report.pdf', size: '1200' },
    { ref: '/home/me/photos/', size: 'lots', dir: true, files: 3, rel: 'photos' },
    { ref: '/x', name: 'given', size: -5, dir: false, files: 0, rel: '' },
  ]);
  assert.deepEqual(item.srcs, [
    { ref: 'C:\\Users\\me\\report.pdf', name: 'report.pdf', size: 1200 },
    { ref: '/home/me/photos/', name: 'photos', size: 0, rel: 'photos', dir: true, files: 3 },
    { ref: '/x', name: 'given', size: 0 },
  ]);
  assert.equal(item.total, 1200);
  assert.equal(item.files, 5);
});

test('a declined outcome without words records "declined"; a fatal one outside an attempt keeps the transfer id', () => {
  const { q } = queue();
  const a = q.add('d1', '', '', [src('/a')]).item;
  q.start(a.qid, 't1');
  assert.equal(q.result(a.qid, 'declined', '').err, 'declined');

  const b = q.add('d2', '', '', [src('/b')]).item;
  q.start(b.qid, 't2');
  q.result(b.qid, 'done', '');
  const failed = q.result(b.qid, 'fatal', 'gone');
  assert.equal(failed.state, 'failed');
  assert.equal(failed.tid, 't2');

  const c = q.add('d3', '', '', [src('/c')]).item;
  q.start(c.qid, 't3');
  assert.equal(q.result(c.qid, 'fatal', '').tid, '', 'an attempt that ends leaves no transfer id');
});

test('an item that keeps failing waits 5 s, 15 s, 45 s, 2, 5, 10 and 10 min, then fails for good', () => {
  const { q, clock } = queue();
  const { item } = q.add('d1', '', '', [src('/a')]);
  const pauses = [5000, 15000, 45000, 120000, 300000, 600000, 600000];
  for (let attempt = 1; attempt <= 8; attempt++) {
    assert.deepEqual(
      q.due(online).map((i) => i.qid),
      [item.qid],
      `attempt ${attempt}`,
    );
    q.start(item.qid, 't' + attempt);
    clock.now += 1234;
    q.result(item.qid, 'failed', 'no route');
    if (attempt === 8) break;
    assert.equal(item.state, 'waiting');
    assert.equal(item.nextAt, clock.now + pauses[attempt - 1], `attempt ${attempt}`);
    clock.now = item.nextAt - 1;
    assert.deepEqual(q.due(online), []);
    clock.now = item.nextAt;
  }
  assert.equal(item.state, 'failed');
  assert.equal(item.tries, 8);
  clock.now += 86400000 * 3;
  assert.deepEqual(q.due(online), []);
  assert.equal(q.prune(), 0, 'a failed item never leaves by age');
});

test('the 201st live item is refused; delivered items make room', () => {
  const { q } = queue();
  const qids = [];
  for (let i = 0; i < 200; i++) qids.push(q.add('d' + (i % 5), '', '', [src('/f' + i)]).item.qid);
  assert.throws(() => q.add('d1', '', '', [src('/more')]), { message: FULL });
  assert.equal(q.items.length, 200);
  assert.equal(q.add('d0', '', '', [src('/f0')]).dup, true, 'the same drop again takes no room');
  q.start(qids[1], 't');
  q.result(qids[1], 'done', '');
  assert.equal(q.add('d1', '', '', [src('/more')]).dup, false);
  assert.throws(() => q.add('d1', '', '', [src('/more2')]), { message: FULL });
  assert.throws(() => q.add('d1', '', '', [{ ref: '' }]), { message: 'nothing to queue' });
  assert.throws(() => q.add('', '', '', [src('/x')]), { message: 'nothing to queue' });
});

test('the file round-trips what the queue never uses itself, and loads from its object too', () => {
  const { q } = queue();
  q.add('app1', 'Desk', 'pc', [{ ref: '/r/a', size: 3, rel: 'docs/a' }], { copied: 3 });
  q.add('b1', 'Phone', 'phone', [src('/r/b')], { browser: true });
  const saved = JSON.stringify(q.toJSON());
  assert.equal(q.toJSON().items.length, 1, "a browser's item is never in the file");

  const { q: again } = queue();
  assert.equal(again.load(saved), true);
  assert.equal(JSON.stringify(again.toJSON()), saved);
  assert.equal(again.items[0].copied, 3);
  assert.equal(again.items[0].srcs[0].rel, 'docs/a');

  const { q: fromObject } = queue();
  assert.equal(fromObject.load(JSON.parse(saved)), true);
  assert.equal(JSON.stringify(fromObject.toJSON()), saved);
});

test('a damaged file is refused and changes nothing', () => {
  const { q } = queue();
  q.add('d1', '', '', [src('/keep')]);
  const before = JSON.stringify(q.toJSON());
  const { q: other } = queue();
  other.add('x', '', '', [src('/x')]);
  const saved = JSON.stringify(other.toJSON());
  for (let n = 0; n < saved.length; n++) assert.equal(q.load(saved.slice(0, n)), false, `cut at ${n}`);
  for (const bad of ['', 'null', '7', '[]', '{"v":1}', '{"items":{}}', '\u0000\u0000', null, 42, [], { items: 'x' }]) {
    assert.equal(q.load(bad), false, JSON.stringify(bad));
  }
  assert.equal(JSON.stringify(q.toJSON()), before);
});

test('a hostile file is bounded: refused whole past a bound, numbers clamped', () => {
  const { q } = queue();
  q.add('d1', '', '', [src('/keep')]);
  const before = JSON.stringify(q.toJSON());
  const item = (extra = {}) => ({ qid: '0123456789ab', to: 'd1', state: 'waiting', srcs: [src('/a')], ...extra });
  const fileOf = (items) => JSON.stringify({ v: 1, items });

  assert.equal(q.load(fileOf(Array.from({ length: 5001 }, () => item()))), false);
  assert.equal(q.load(fileOf([item({ srcs: Array.from({ length: 100001 }, () => src('/a')) })])), false);
  assert.equal(q.load(fileOf([item({ srcs: [src('/' + 'p'.repeat(65536))] })])), false);
  assert.equal(q.load(fileOf([item({ err: 'é'.repeat(2049) })])), false, 'bounds count UTF-8 bytes');
  assert.equal(q.load(' '.repeat(64 * 1024 * 1024 + 1)), false);
  assert.equal(JSON.stringify(q.toJSON()), before);

  assert.equal(q.load(fileOf([item({ err: 'é'.repeat(2048) })])), true, 'a text at the bound is kept');
  assert.equal(
    q.load(fileOf([item({ total: 1e300, sent: -5, tries: 99999999999, nextAt: 'soon', exp: 9.3e18, files: 1e10 })])),
    true,
  );
  const loaded = q.items[0];
  assert.equal(loaded.total, Number.MAX_SAFE_INTEGER);
  assert.equal(loaded.exp, Number.MAX_SAFE_INTEGER);
  assert.equal(loaded.sent, 0);
  assert.equal(loaded.nextAt, 0);
  assert.equal(loaded.files, 1000000000);
  q.start(loaded.qid, 't');
  assert.equal(q.result(loaded.qid, 'failed', 'x').state, 'failed', 'a huge try count has run out of tries');
});

test('add and result keep within what load accepts', () => {
  const { q } = queue();
  const atLimit = '/' + 'p'.repeat(65535);
  const { item } = q.add('d1', 'n'.repeat(5000), '', [src(atLimit + 'p'), src(atLimit)]);
  assert.deepEqual(
    item.srcs.map((s) => s.ref),
    [atLimit],
  );
  assert.equal(item.toName.length, 4096);
  q.start(item.qid, 't');
  q.result(item.qid, 'failed', 'x' + '😀'.repeat(2000));
  assert.equal(item.err, 'x' + '😀'.repeat(1023), 'cut between characters, within 4096 bytes');

  const { q: again } = queue();
  assert.equal(again.load(JSON.stringify(q.toJSON())), true);
  assert.deepEqual(again.toJSON(), q.toJSON());
});
