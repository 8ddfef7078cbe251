// The address and Wi-Fi QR cases shared with the host's own reader (tests/unit/
// qr_cases_test.cpp reads the same fixture): what the scan dialog accepts, the host
// accepts, with the same URL, PIN and Wi-Fi fields.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const KXQR = require(path.join(root, 'www/kxqr.js'));
const cases = JSON.parse(fs.readFileSync(path.join(root, 'tests/fixtures/qr-cases.json'), 'utf8'));

const shown = (text) => JSON.stringify(text);

test('isLocalIPv4 agrees with the shared table', () => {
  for (const [text, local] of cases.isLocalIPv4) assert.equal(KXQR.isLocalIPv4(text), local, shown(text));
});

test('typedAddress agrees with the shared table', () => {
  for (const [text, want] of cases.typed) {
    const got = KXQR.typedAddress(text);
    assert.deepEqual(got && { url: got.url, pin: got.pin }, want, shown(text));
  }
});

test('scanned addresses agree with the shared table', () => {
  for (const [text, want] of cases.scanned) {
    const got = KXQR.parse(text);
    assert.deepEqual(got.kind === 'tavrin' ? { url: got.url, pin: got.pin } : null, want, shown(text));
  }
});

test('Wi-Fi codes agree with the shared table', () => {
  for (const [text, want] of cases.wifi) {
    const got = KXQR.parse(text);
    const fields = got.kind === 'wifi' && {
      ssid: got.ssid,
      security: got.security,
      password: got.password,
      hidden: got.hidden,
    };
    assert.deepEqual(fields || null, want, shown(text));
    if (want) assert.equal(got.text, text.trim());
  }
});
