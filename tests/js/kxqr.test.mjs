// KXQR in Node: local IPv4 addresses, typed addresses, scanned Tavrin addresses with ports
// and PINs, Wi-Fi codes with escapes and quotes, and everything else as plain text.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const root = process.env.KX_ROOT || path.resolve(import.meta.dirname, '../..');
const KXQR = require(path.join(root, 'www/kxqr.js'));

test('the exported surface and the default port', () => {
  assert.deepEqual(Object.keys(KXQR).sort(), ['DEFAULT_PORT', 'isLocalIPv4', 'parse', 'typedAddress']);
  assert.equal(KXQR.DEFAULT_PORT, 53530);
});

test('isLocalIPv4: private, loopback, link-local and carrier-grade NAT ranges only', () => {
  const cases = [
    ['10.0.0.0', true],
    ['10.255.255.255', true],
    ['127.0.0.1', true],
    ['192.168.1.5', true],
    ['172.16.0.1', true],
    ['172.31.0.1', true],
    ['172.15.0.1', false],
    ['172.32.0.1', false],
    ['169.254.1.1', true],
    ['169.253.1.1', false],
    ['100.64.0.1', true],
    ['100.127.255.254', true],
    ['100.128.0.1', false],
    ['100.63.255.255', false],
    ['8.8.8.8', false],
    ['192.169.0.1', false],
    ['0.0.0.0', false],
    ['10.0.0.0', true],
    ['10.0.0.05', false],
    ['192.168.01.5', false],
    ['192.168.1.256', false],
    ['192.168.1', false],
    ['192.168.1.5.6', false],
    ['192.168.1.1234', false],
    ['192.168.1.-1', false],
    [' 192.168.1.5', false],
    ['192.168.1.5 ', false],
    ['localhost', false],
    ['::1', false],
    ['١٩٢.168.1.5', false],
    ['', false],
    [undefined, false],
    [null, false],
    [10, false],
  ];
  for (const [text, local] of cases) assert.equal(KXQR.isLocalIPv4(text), local, String(text));
});

describe('typedAddress', () => {
  test('accepted addresses give the URL, host, port and PIN', () => {
    const cases = [
      ['192.168.1.5', 'http://192.168.1.5:53530', 53530, ''],
      ['  192.168.1.5:53531  ', 'http://192.168.1.5:53531', 53531, ''],
      ['HTTP://10.0.0.7:8080/?x=1&pin=4321', 'http://10.0.0.7:8080', 8080, '4321'],
      ['hTtPs://10.0.0.7', 'http://10.0.0.7:53530', 53530, ''],
      ['192.168.1.5:1', 'http://192.168.1.5:1', 1, ''],
      ['192.168.1.5:65535', 'http://192.168.1.5:65535', 65535, ''],
      ['192.168.1.5:08080', 'http://192.168.1.5:8080', 8080, ''],
      ['192.168.1.5/', 'http://192.168.1.5:53530', 53530, ''],
      ['192.168.1.5#frag', 'http://192.168.1.5:53530', 53530, ''],
      ['192.168.1.5?pin=1234', 'http://192.168.1.5:53530', 53530, '1234'],
      // The last four-digit pin wins; five digits or a letter are no PIN.
      ['192.168.1.5/?pin=12345&pin=6789', 'http://192.168.1.5:53530', 53530, '6789'],
      ['192.168.1.5/?pin=1234&pin=99999', 'http://192.168.1.5:53530', 53530, '1234'],
      ['192.168.1.5/?pin=12a4', 'http://192.168.1.5:53530', 53530, ''],
      ['192.168.1.5/?pin=123', 'http://192.168.1.5:53530', 53530, ''],
      ['192.168.1.5/?PIN=1234&xpin=1234&pin', 'http://192.168.1.5:53530', 53530, ''],
      ['192.168.1.5/?pin=1234#pin=5678', 'http://192.168.1.5:53530', 53530, '1234'],
      ['192.168.1.5/#x?pin=1234', 'http://192.168.1.5:53530', 53530, ''],
      ['100.64.0.1:53530', 'http://100.64.0.1:53530', 53530, ''],
    ];
    for (const [text, url, port, pin] of cases) {
      const got = KXQR.typedAddress(text);
      assert.ok(got, text);
      assert.deepEqual(got, { url, host: url.slice(7, url.lastIndexOf(':')), port, pin }, text);
    }
  });

  test('refused addresses give null', () => {
    const cases = [
      '',
      '   ',
      '192.168.1.05:53530',
      '8.8.8.8:53530',
      '192.168.1.5:0',
      '192.168.1.5:65536',
      '192.168.1.5:123456',
      '192.168.1.5:',
      '192.168.1.5:80a',
      'user@192.168.1.5:53530',
      'http://user:pw@192.168.1.5:53530',
      '192.168.1.5 :53530',
      '192.168.\t1.5',
      'http://192.168.1.5:53530/a b',
      'tavrin.local:53530',
      '[::1]:53530',
      'ftp://192.168.1.5:53530',
      '192.168.1.5:53530' + '/x'.repeat(150),
      'http:/192.168.1.5',
      undefined,
      null,
    ];
    for (const text of cases) assert.equal(KXQR.typedAddress(text), null, String(text));
  });

  test('300 characters are the limit, counted after trimming', () => {
    const base = '192.168.1.5:53530/';
    const at300 = base + 'a'.repeat(300 - base.length);
    assert.equal(KXQR.typedAddress(at300).url, 'http://192.168.1.5:53530');
    assert.equal(KXQR.typedAddress(' ' + at300 + ' ').url, 'http://192.168.1.5:53530');
    assert.equal(KXQR.typedAddress(at300 + 'a'), null);
  });
});

describe('parse', () => {
  test('scanned Tavrin addresses need a scheme and a port', () => {
    const cases = [
      [
        'http://192.168.1.5:53530/?pin=1234',
        { host: '192.168.1.5', port: 53530, pin: '1234', url: 'http://192.168.1.5:53530' },
      ],
      [' HTTPS://172.20.10.2:53531 ', { host: '172.20.10.2', port: 53531, pin: '', url: 'http://172.20.10.2:53531' }],
      ['http://10.0.0.2:53530/?room=ABCD12', { host: '10.0.0.2', port: 53530, pin: '', url: 'http://10.0.0.2:53530' }],
    ];
    for (const [text, fields] of cases) {
      assert.deepEqual(KXQR.parse(text), { kind: 'tavrin', text: text.trim(), ...fields }, text);
    }
  });

  test('anything else is plain text, kept as scanned', () => {
    for (const text of [
      'http://192.168.1.5',
      '192.168.1.5:53530',
      'http://8.8.8.8:53530',
      'https://example.com/',
      'hello world',
      '',
      'http://u@192.168.1.5:53530',
      'WIFI:T:WPA;P:secret;;',
      'WIFI:',
      'WIFI:S:;T:WPA;;',
    ]) {
      assert.deepEqual(KXQR.parse(text), { kind: 'text', text }, text);
    }
    assert.deepEqual(KXQR.parse('  note  '), { kind: 'text', text: 'note' });
    assert.deepEqual(KXQR.parse(undefined), { kind: 'text', text: '' });
  });

  test('Wi-Fi codes: escapes, quotes, security, password and hidden', () => {
    const wifi = (ssid, security, password = '', hidden = false) => ({ ssid, security, password, hidden });
    const cases = [
      ['WIFI:S:Home;T:WPA;P:secret;;', wifi('Home', 'WPA', 'secret')],
      ['wifi:s:Home;t:wpa;p:secret;h:TRUE;;', wifi('Home', 'WPA', 'secret', true)],
      // An escaped semicolon is part of the name; an empty type with a password is WPA.
      ['WIFI:S:Cafe\\;Bar;T:;P:pa\\:ss\\\\w;;', wifi('Cafe;Bar', 'WPA', 'pa:ss\\w')],
      ['WIFI:S:Open;;', wifi('Open', 'nopass')],
      ['WIFI:S:Open;T:nopass;P:ignored;;', wifi('Open', 'nopass')],
      ['WIFI:S:Open;T:NONE;;', wifi('Open', 'nopass')],
      ['WIFI:S:Open;T:open;;', wifi('Open', 'nopass')],
      ['WIFI:S:Old;T:wep;P:k;;', wifi('Old', 'WEP', 'k')],
      ['WIFI:S:New;T:SAE;P:k;;', wifi('New', 'SAE', 'k')],
      ['WIFI:S:New;T:WPA3;P:k;;', wifi('New', 'SAE', 'k')],
      ['WIFI:S:Work;T:WPA2-EAP;P:k;;', wifi('Work', 'EAP', 'k')],
      ['WIFI:S:Work;T:wpa2-eap-tls;;', wifi('Work', 'EAP')],
      ['WIFI:S:Work;T:EAP;;', wifi('Work', 'EAP')],
      ['WIFI:S:Home;T:WPA2;P:k;H:false;;', wifi('Home', 'WPA', 'k')],
      ['WIFI:S:Home;T:something;;', wifi('Home', 'WPA')],
      // Quotes are dropped only around a whole value whose closing quote is not escaped.
      ['WIFI:S:"My Net";P:"p;w";;', wifi('My Net', 'WPA', '"p')],
      ['WIFI:S:"My Net";P:"p\\;w";;', wifi('My Net', 'WPA', 'p;w')],
      ['WIFI:S:"x\\";;', wifi('"x"', 'nopass')],
      ['WIFI:S:";;', wifi('"', 'nopass')],
      ['WIFI:S:"";P:k;;', null],
      // The first field of a key wins; fields without a key are skipped.
      ['WIFI:S:First;S:Second;P:a;P:b;;', wifi('First', 'WPA', 'a')],
      ['WIFI::nokey;junk;S:Net;T:WPA;P:k;;', wifi('Net', 'WPA', 'k')],
      // A value may hold colons; a trailing lone backslash stays.
      ['WIFI:S:a:b;P:c\\', wifi('a:b', 'WPA', 'c\\')],
    ];
    for (const [text, fields] of cases) {
      const got = KXQR.parse(text);
      if (fields === null) assert.deepEqual(got, { kind: 'text', text }, text);
      else assert.deepEqual(got, { kind: 'wifi', text, ...fields }, text);
    }
  });

  test('a code made the way the hotspot screen writes it reads back', () => {
    const esc = (v) => v.replace(/[\\;,:"]/g, (c) => '\\' + c);
    const ssid = 'Tav;rin:"5G",\\x';
    const pass = 'p;a:s"s,\\';
    const got = KXQR.parse('WIFI:S:' + esc(ssid) + ';T:WPA;P:' + esc(pass) + ';;');
    assert.equal(got.kind, 'wifi');
    assert.equal(got.ssid, ssid);
    assert.equal(got.password, pass);
    assert.equal(got.security, 'WPA');
  });
});
