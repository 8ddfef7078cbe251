// kxqr.js: what a scanned QR code or a typed address means. The host reads typed addresses
// by the same rules (its connect endpoint), so a text the scan dialog accepts is one the
// host accepts too.
//
// A Tavrin address is a local IPv4 address with a port and an optional four-digit PIN in
// the query ("http://192.168.1.5:53530/?pin=1234"). Only private, loopback, link-local and
// carrier-grade NAT ranges count: a name or a public address is never this system's.
// Wi-Fi codes follow the usual "WIFI:S:<ssid>;T:<type>;P:<password>;H:<hidden>;;" form.
//
// Publishes the global KXQR; in Node (tests) it is module.exports.
(function (root) {
  'use strict';

  const DEFAULT_PORT = 53530;
  const MAX_ADDRESS = 300; // UTF-16 code units

  const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));

  // Private (10/8, 172.16/12, 192.168/16), loopback (127/8), link-local (169.254/16) and
  // carrier-grade NAT (100.64/10) addresses, written as four plain decimal numbers.
  function isLocalIPv4(value) {
    const s = text(value);
    if (!/^\d{1,3}(\.\d{1,3}){3}$/.test(s)) return false;
    const parts = s.split('.');
    if (parts.some((p) => p.length > 1 && p[0] === '0')) return false;
    const [a, b] = parts.map(Number);
    if (parts.some((p) => Number(p) > 255)) return false;
    return (
      a === 10 ||
      a === 127 ||
      (a === 192 && b === 168) ||
      (a === 172 && b >= 16 && b <= 31) ||
      (a === 169 && b === 254) ||
      (a === 100 && b >= 64 && b <= 127)
    );
  }

  // The value of the last "pin" entry of the query that is exactly four digits, or ''.
  function pinOf(tail) {
    const hash = tail.indexOf('#');
    const beforeHash = hash < 0 ? tail : tail.slice(0, hash);
    const q = beforeHash.indexOf('?');
    if (q < 0) return '';
    let pin = '';
    for (const entry of beforeHash.slice(q + 1).split('&')) {
      const eq = entry.indexOf('=');
      if (eq < 0 || entry.slice(0, eq) !== 'pin') continue;
      const value = entry.slice(eq + 1);
      if (/^\d{4}$/.test(value)) pin = value;
    }
    return pin;
  }

  // {url, host, port, pin} for a Tavrin address, or null. A scanned text must carry its
  // scheme and port (a QR code always does; without them it is someone else's link); a typed
  // one may leave both out.
  function readAddress(value, scanned) {
    const s = text(value).trim();
    if (s === '' || s.length > MAX_ADDRESS || /\s/.test(s)) return null;
    const scheme = /^https?:\/\//i.exec(s);
    if (scanned && !scheme) return null;
    const rest = scheme ? s.slice(scheme[0].length) : s;
    const cut = rest.search(/[/?#]/);
    const authority = cut < 0 ? rest : rest.slice(0, cut);
    const tail = cut < 0 ? '' : rest.slice(cut);
    if (authority.includes('@')) return null;
    let host = authority;
    let port = DEFAULT_PORT;
    const colon = authority.lastIndexOf(':');
    if (colon >= 0) {
      const digits = authority.slice(colon + 1);
      if (!/^\d{1,5}$/.test(digits)) return null;
      port = Number(digits);
      if (port < 1 || port > 65535) return null;
      host = authority.slice(0, colon);
    } else if (scanned) {
      return null;
    }
    if (!isLocalIPv4(host)) return null;
    return { url: 'http://' + host + ':' + port, host, port, pin: pinOf(tail) };
  }

  function typedAddress(value) {
    return readAddress(value, false);
  }

  // Splits at every ';' not escaped by a backslash; a backslash makes the next character
  // literal. Each field keeps, per character, whether it was escaped, because a closing
  // quote or a ':' that was escaped is part of the value, not syntax.
  function wifiFields(body) {
    const fields = [];
    let chars = [];
    for (let i = 0; i < body.length; i++) {
      const c = body[i];
      if (c === '\\' && i + 1 < body.length) {
        chars.push({ c: body[++i], lit: true });
      } else if (c === ';') {
        fields.push(chars);
        chars = [];
      } else {
        chars.push({ c, lit: false });
      }
    }
    fields.push(chars);
    return fields;
  }

  const join = (chars) => chars.map((x) => x.c).join('');

  function wifiValues(body) {
    const values = new Map();
    for (const field of wifiFields(body)) {
      const colon = field.findIndex((x) => x.c === ':' && !x.lit);
      if (colon <= 0) continue; // no key
      const key = join(field.slice(0, colon)).toUpperCase();
      if (values.has(key)) continue; // the first field of a key wins
      let value = field.slice(colon + 1);
      const last = value[value.length - 1];
      if (value.length >= 2 && value[0].c === '"' && last.c === '"' && !last.lit) value = value.slice(1, -1);
      values.set(key, join(value));
    }
    return values;
  }

  function securityOf(type, password) {
    const t = type.toUpperCase();
    if (t === '') return password !== '' ? 'WPA' : 'nopass';
    if (t === 'NOPASS' || t === 'NONE' || t === 'OPEN') return 'nopass';
    if (t === 'WEP') return 'WEP';
    if (t === 'SAE' || t === 'WPA3') return 'SAE';
    if (t.startsWith('WPA2-EAP') || t === 'EAP') return 'EAP';
    return 'WPA';
  }

  // A Wi-Fi code's fields, or null when it names no network.
  function readWifi(s) {
    const values = wifiValues(s.slice(5));
    const ssid = values.get('S') || '';
    if (ssid === '') return null;
    const password = values.get('P') || '';
    const security = securityOf(values.get('T') || '', password);
    return {
      kind: 'wifi',
      text: s,
      ssid,
      security,
      password: security === 'nopass' ? '' : password,
      hidden: (values.get('H') || '').toLowerCase() === 'true',
    };
  }

  // What a scanned text means: {kind: "tavrin" | "wifi" | "text", text, ...}. `text` is the
  // scanned text without surrounding blanks; the page looks there for a room code too.
  function parse(value) {
    const s = text(value).trim();
    if (/^WIFI:/i.test(s)) return readWifi(s) || { kind: 'text', text: s };
    const address = readAddress(s, true);
    if (address) return { kind: 'tavrin', text: s, ...address };
    return { kind: 'text', text: s };
  }

  const KXQR = { DEFAULT_PORT, parse, typedAddress, isLocalIPv4 };
  if (typeof module === 'object' && module.exports) module.exports = KXQR;
  else root.KXQR = KXQR;
})(typeof globalThis !== 'undefined' ? globalThis : this);
