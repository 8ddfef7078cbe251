// One ZIP archive of many received files, stored without compression. The files are often
// photos and videos that would not shrink, and storing keeps the archive a simple
// concatenation: every file's bytes go into the result as the Blob they already are, so
// nothing but the headers is ever copied. Sizes and offsets are 32-bit fields (no ZIP64),
// so an archive of 4 GiB or more cannot be described.
// Pure: only Blob and typed arrays, so Node tests can check the bytes.
import { cleanRel } from '../names.js';

const CRC_SLICE = 8 << 20;
const VERSION = 20;
const UTF8_NAMES = 0x0800;

const TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

// Continues a CRC-32 over `bytes`; start with crc32Init() and end with crc32Final().
export const crc32Init = () => 0xffffffff;
export const crc32Final = (crc) => (crc ^ 0xffffffff) >>> 0;
export function crc32Update(crc, bytes) {
  let c = crc;
  for (let i = 0; i < bytes.length; i++) c = TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return c >>> 0;
}

export function crc32(bytes) {
  return crc32Final(crc32Update(crc32Init(), bytes));
}

// CRC-32 of a whole Blob, read in 8 MiB slices so a large file is never held at once.
// onSlice(bytes) follows the reading.
export async function crc32Blob(blob, onSlice = () => {}) {
  let crc = crc32Init();
  for (let at = 0; at < blob.size; at += CRC_SLICE) {
    const slice = new Uint8Array(await blob.slice(at, at + CRC_SLICE).arrayBuffer());
    crc = crc32Update(crc, slice);
    onSlice(slice.length);
  }
  return crc32Final(crc);
}

function record(length, fill) {
  const bytes = new Uint8Array(length);
  fill(new DataView(bytes.buffer), bytes);
  return bytes;
}

function localHeader(name, crc, size) {
  return record(30 + name.length, (v, b) => {
    v.setUint32(0, 0x04034b50, true);
    v.setUint16(4, VERSION, true);
    v.setUint16(6, UTF8_NAMES, true);
    v.setUint16(8, 0, true); // stored
    v.setUint32(10, 0, true); // time and date
    v.setUint32(14, crc, true);
    v.setUint32(18, size, true);
    v.setUint32(22, size, true);
    v.setUint16(26, name.length, true);
    v.setUint16(28, 0, true);
    b.set(name, 30);
  });
}

function centralEntry(name, crc, size, offset) {
  return record(46 + name.length, (v, b) => {
    v.setUint32(0, 0x02014b50, true);
    v.setUint16(4, VERSION, true);
    v.setUint16(6, VERSION, true);
    v.setUint16(8, UTF8_NAMES, true);
    v.setUint16(10, 0, true);
    v.setUint32(12, 0, true);
    v.setUint32(16, crc, true);
    v.setUint32(20, size, true);
    v.setUint32(24, size, true);
    v.setUint16(28, name.length, true);
    // extra, comment, disk, internal attributes (2 each) and external attributes (4) stay 0
    v.setUint32(42, offset, true);
    b.set(name, 46);
  });
}

function endRecord(count, dirSize, dirOffset) {
  return record(22, (v) => {
    v.setUint32(0, 0x06054b50, true);
    v.setUint16(8, count, true);
    v.setUint16(10, count, true);
    v.setUint32(12, dirSize, true);
    v.setUint32(16, dirOffset, true);
  });
}

// The entry names of an archive: every path cleaned as the host cleans received paths (a
// sender's "../", absolute or backslashed path cannot climb out of the folder it is
// unpacked into), and a name taken twice numbered "a (1).txt", so unpacking loses nothing.
export function zipNames(names) {
  const taken = new Set();
  return names.map((raw) => {
    const rel = cleanRel(raw, '');
    let name = rel;
    const dot = rel.lastIndexOf('.');
    const cut = dot > rel.lastIndexOf('/') + 1 ? dot : rel.length;
    for (let n = 1; taken.has(name.toLowerCase()); n++) name = rel.slice(0, cut) + ' (' + n + ')' + rel.slice(cut);
    taken.add(name.toLowerCase());
    return name;
  });
}

// files: [{name, blob}] with names as relative paths ("/" between folders).
// Resolves to the archive as one Blob of type "application/zip". Reading every file for its
// CRC is the slow part: onProgress(bytes read, bytes in all) follows it.
export async function makeZip(files, onProgress = () => {}) {
  const total = files.reduce((n, f) => n + f.blob.size, 0);
  let read = 0;
  const utf8 = new TextEncoder();
  const names = zipNames(files.map((f) => String(f.name)));
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [i, f] of files.entries()) {
    const name = utf8.encode(names[i]);
    const size = f.blob.size;
    const crc = await crc32Blob(f.blob, (n) => onProgress((read += n), total));
    const head = localHeader(name, crc, size);
    central.push(centralEntry(name, crc, size, offset));
    parts.push(head, f.blob);
    offset += head.length + size;
  }
  const dirSize = central.reduce((n, c) => n + c.length, 0);
  parts.push(...central, endRecord(files.length, dirSize, offset));
  return new Blob(parts, { type: 'application/zip' });
}
