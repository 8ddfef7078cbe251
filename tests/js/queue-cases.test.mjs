// The Drop Queue cases shared with the host's own queue (tests/unit/queue_cases_test.cpp
// reads the same fixture): kxqueue.js answers every operation as the host's core does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const KXQueue = require(path.join(root, 'www/kxqueue.js'));
const { cases } = JSON.parse(fs.readFileSync(path.join(root, 'tests/fixtures/queue-cases.json'), 'utf8'));

// An item (or null) compared on the keys that `want` names.
function expectItem(got, want, where) {
  if (want === null) return assert.equal(got, null, where);
  assert.ok(got, where + ': got none');
  for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, `${where}: "${key}"`);
}

const qids = (items) => items.map((i) => i.qid);

function run(c) {
  let clock = 0;
  let ids = 0;
  const q = new KXQueue({
    ...(c.options || {}),
    now: () => clock,
    idgen: () => String(++ids).padStart(12, '0'),
  });
  c.steps.forEach((step, k) => {
    if (step.at !== undefined) clock = step.at;
    const where = `${c.name}, step ${k + 1} (${step.op})`;
    const { want } = step;
    const same = (got) => assert.deepEqual(got, want, where);
    switch (step.op) {
      case 'add': {
        let got;
        try {
          const r = q.add(step.to, step.toName, step.toKind, step.srcs, { browser: step.browser });
          got = { qid: r.item.qid, dup: r.dup, changed: r.changed };
        } catch (e) {
          got = { error: e.message };
        }
        return same(got);
      }
      case 'due':
        return same(qids(q.due((id) => step.online.includes(id))));
      case 'start':
        return expectItem(q.start(step.qid, step.tid), want, where);
      case 'progress':
        return expectItem(q.progress(step.qid, step.sent), want, where);
      case 'result':
        return expectItem(q.result(step.qid, step.outcome, step.message), want, where);
      case 'retry':
        return expectItem(q.retry(step.qid), want, where);
      case 'cancel':
        return expectItem(q.cancel(step.qid), want, where);
      case 'get':
        return expectItem(q.get(step.qid), want, where);
      case 'byTid':
        return expectItem(q.byTid(step.tid), want, where);
      case 'clearDone':
        return same(q.clearDone().length);
      case 'expire':
        return same(qids(q.expire()));
      case 'setTtl':
        return same(q.setTtl(step.days));
      case 'prune':
        return same(q.prune());
      case 'retarget':
        return same(q.retarget(step.from, step.to, { toName: step.toName, browser: step.browser ?? undefined }));
      case 'pending':
        return same(q.pending(step.to));
      case 'items':
        assert.deepEqual(qids(q.items).length, want.length, where + ': ' + qids(q.items).join(' '));
        return q.items.forEach((item, i) => expectItem(item, want[i], `${where}, item ${i + 1}`));
      case 'view':
        return same(q.view());
      case 'marshal':
        return same(JSON.parse(JSON.stringify(q.toJSON())));
      case 'load':
        return same(q.load(typeof step.data === 'string' ? step.data : JSON.stringify(step.data)));
      default:
        assert.fail(where + ': unknown operation');
    }
  });
}

test('the shared table has its cases', () => assert.ok(cases.length >= 10));

for (const c of cases) test(c.name, () => run(c));
