// kxbundle.js: the bundle stream that carries many small files as one file of an offer.
//
// For each entry: "KXB1", the header text's length (u32, big-endian) and the header text
// {"p":rel,"s":size} exactly as JSON.stringify writes it (the receiver compares bytes), then
// the entry's data; at the end "KXBE" and the entry count (u32, big-endian). No padding, no
// checksum: the stream is sealed in records like any other file.
//
// Publishes the global KXBundle; in Node (tests, integration clients) it is module.exports.
(function (root) {
  'use strict';

  const SMALL = 4194304; // files up to 4 MiB may go into a bundle
  const MIN_FILES = 3; // bundling pays only from three small files on
  const MAX_BUNDLE = 268435456; // a bundle is closed before it would pass 256 MiB
  const PER_FILE_ALLOWANCE = 64; // room for an entry's header in the running size
  const MAX_ENTRIES = 100000;
  const MAX_REL = 1000; // UTF-16 code units
  // unpackBlob reads headers through windows of this size, so thousands of small entries
  // cost a handful of reads instead of one read per entry.
  const READ_WINDOW = 4 << 20;

  const utf8 = new TextEncoder();
  const MAGIC_HEADER = utf8.encode('KXB1');
  const MAGIC_END = utf8.encode('KXBE');

  function withCount(magic, n) {
    const out = new Uint8Array(8);
    out.set(magic, 0);
    new DataView(out.buffer).setUint32(4, n);
    return out;
  }

  function header(rel, size) {
    const text = utf8.encode(JSON.stringify({ p: rel, s: size }));
    const out = new Uint8Array(8 + text.length);
    out.set(withCount(MAGIC_HEADER, text.length), 0);
    out.set(text, 8);
    return out;
  }

  function layout(entries) {
    const items = [];
    let offset = 0;
    for (const e of entries) {
      const h = header(e.rel, e.size);
      const item = { rel: e.rel, size: e.size, h, hOff: offset, dOff: offset + h.length };
      items.push(item);
      offset = item.dOff + e.size;
    }
    return { items, end: withCount(MAGIC_END, entries.length), endOff: offset, total: offset + 8 };
  }

  const total = (entries) => layout(entries).total;
  const bundleName = (n) => n + ' files (bundle)';

  // Groups {file, rel, size} items in list order into {one: item} and {bundle: [items]}:
  // small files gather into bundles closed before their running size (data plus an
  // allowance per file) would pass the maximum; large files stay alone, in place, without
  // closing the open bundle. With too few small files nothing is bundled.
  function plan(list, options) {
    const o = options || {};
    const small = o.small != null ? o.small : SMALL;
    const minFiles = o.minFiles != null ? o.minFiles : MIN_FILES;
    const max = o.max != null ? o.max : MAX_BUNDLE;
    const isSmall = (item) => item.size <= small;
    if (list.filter(isSmall).length < minFiles) return list.map((item) => ({ one: item }));

    const groups = [];
    let current = null;
    let running = 0;
    for (const item of list) {
      if (!isSmall(item)) {
        groups.push({ one: item });
        continue;
      }
      if (!current || running + item.size > max) {
        current = [];
        groups.push({ bundle: current });
        running = 0;
      }
      current.push(item);
      running += item.size + PER_FILE_ALLOWANCE;
    }
    return groups.map((g) => (g.bundle && g.bundle.length === 1 ? { one: g.bundle[0] } : g));
  }

  // The stream as a Blob made of the headers, the files themselves and the end mark: the
  // browser keeps references, so no file byte is read or copied until the Blob is read.
  function blobOf(items) {
    const parts = [];
    for (const item of items) parts.push(header(item.rel, item.size), item.file);
    parts.push(withCount(MAGIC_END, items.length));
    return new Blob(parts);
  }

  function sameBytes(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // Reads byte ranges of a Blob, one window at a time.
  function windowReader(blob) {
    let start = 0;
    let bytes = new Uint8Array(0);
    return async function read(from, to) {
      if (from < start || to > start + bytes.length) {
        start = from;
        bytes = new Uint8Array(
          await blob.slice(from, Math.min(blob.size, Math.max(to, from + READ_WINDOW))).arrayBuffer(),
        );
      }
      return bytes.subarray(from - start, to - start);
    };
  }

  // Checks a received stream against the offered entries and cuts it into one Blob per file.
  async function unpackBlob(blob, entries) {
    const lay = layout(entries);
    if (blob.size !== lay.total) throw new Error('bundle size mismatch');
    const read = windowReader(blob);
    for (const item of lay.items) {
      if (!sameBytes(await read(item.hOff, item.dOff), item.h))
        throw new Error('bundle header mismatch at ' + item.rel);
    }
    if (!sameBytes(await read(lay.endOff, lay.total), lay.end)) throw new Error('bundle end mismatch');
    return lay.items.map((item) => ({
      rel: item.rel,
      size: item.size,
      blob: blob.slice(item.dOff, item.dOff + item.size),
    }));
  }

  // The JSON value coercions the host applies to offered data, so both sides clean a list
  // the same way.
  function jsString(v) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number') return String(v);
    return v === true ? 'true' : '';
  }
  function jsFloat(v) {
    if (typeof v === 'number') return v;
    if (v === true) return 1;
    if (typeof v !== 'string') return 0;
    const t = v.trim();
    return /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t) ? Number(t) : 0;
  }
  function jsInt(v) {
    const f = jsFloat(v);
    return Number.isFinite(f) && f > 0 ? Math.floor(f) : 0;
  }
  function jsSlice(s, n) {
    if (s.length <= n) return s;
    const cut = s.slice(0, n);
    const last = cut.charCodeAt(n - 1);
    const next = s.charCodeAt(n);
    const splitsPair = last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
    return splitsPair ? cut.slice(0, n - 1) + '\ufffd' : cut;
  }

  // The cleaned list of an offered bundle, or null when the value is no list of 1 to 100000
  // items or does not describe exactly `size` bytes.
  function checkEntries(entries, size) {
    if (!Array.isArray(entries) || entries.length < 1 || entries.length > MAX_ENTRIES) return null;
    const cleaned = entries.map((e) => {
      if (e === null || typeof e !== 'object' || Array.isArray(e)) return { rel: 'file', size: 0 };
      return { rel: jsSlice(jsString(e.rel) || 'file', MAX_REL), size: jsInt(e.size) };
    });
    return total(cleaned) === size ? cleaned : null;
  }

  const KXBundle = {
    SMALL,
    MIN_FILES,
    MAX_BUNDLE,
    header,
    layout,
    total,
    plan,
    bundleName,
    blobOf,
    unpackBlob,
    checkEntries,
  };
  if (typeof module === 'object' && module.exports) module.exports = KXBundle;
  else root.KXBundle = KXBundle;
})(typeof globalThis !== 'undefined' ? globalThis : this);
