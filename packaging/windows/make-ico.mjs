// Packs PNG images into one Windows icon file (.ico), each image kept as PNG: Windows Vista
// and later read PNG entries at every size, which keeps the 256-pixel image small.
//   node make-ico.mjs <out.ico> <size>=<image.png>...
// Every image must be a 32-bit RGBA PNG of exactly <size>×<size> pixels (1 to 256): the
// icon's directory repeats the size and colour depth, and Windows picks the image to show by
// that directory, so a mismatch would be drawn scaled or not at all.
//
// The format: an ICONDIR (reserved 0, type 1 = icon, image count), one 16-byte ICONDIRENTRY
// per image (width, height, colour count, reserved, planes, bits per pixel, data size, data
// offset; little-endian), then the images' bytes in the same order.
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { Buffer } from 'node:buffer';
import process from 'node:process';

const ICONDIR_SIZE = 6;
const ICONDIRENTRY_SIZE = 16;
const ICON_TYPE = 1;
const MAX_SIZE = 256;
const BITS_PER_PIXEL = 32;

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const PNG_COLOUR_RGBA = 6;

// The width, height and pixel format of a PNG, from its first chunk (IHDR), which the PNG
// format requires to come right after the signature.
function readPngHeader(bytes, file) {
  const ihdrEnd = PNG_SIGNATURE.length + 8 + 13;
  if (bytes.length < ihdrEnd || !bytes.subarray(0, PNG_SIGNATURE.length).equals(PNG_SIGNATURE)) {
    throw new Error(`${file}: not a PNG file`);
  }
  const chunkLength = bytes.readUInt32BE(8);
  const chunkType = bytes.toString('latin1', 12, 16);
  if (chunkType !== 'IHDR' || chunkLength !== 13)
    throw new Error(`${file}: the PNG does not start with its IHDR chunk`);
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    bitDepth: bytes[24],
    colourType: bytes[25],
  };
}

// One "<size>=<file>" argument, read and checked.
function readImage(argument) {
  const separator = argument.indexOf('=');
  const size = Number(argument.slice(0, separator));
  const file = argument.slice(separator + 1);
  if (separator < 1 || !Number.isInteger(size) || size < 1 || size > MAX_SIZE) {
    throw new Error(`"${argument}": expected <size>=<image.png> with a size from 1 to ${MAX_SIZE}`);
  }
  const bytes = readFileSync(file);
  const header = readPngHeader(bytes, file);
  if (header.width !== size || header.height !== size) {
    throw new Error(`${file}: ${header.width}×${header.height} pixels where ${size}×${size} was given`);
  }
  if (header.bitDepth !== 8 || header.colourType !== PNG_COLOUR_RGBA) {
    throw new Error(`${file}: not 8-bit RGBA (bit depth ${header.bitDepth}, colour type ${header.colourType})`);
  }
  return { size, bytes };
}

function packIcon(images) {
  const header = Buffer.alloc(ICONDIR_SIZE + ICONDIRENTRY_SIZE * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(ICON_TYPE, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, bytes }, index) => {
    const entry = ICONDIR_SIZE + ICONDIRENTRY_SIZE * index;
    // A byte holds up to 255: 0 stands for 256.
    header.writeUInt8(size % MAX_SIZE, entry);
    header.writeUInt8(size % MAX_SIZE, entry + 1);
    header.writeUInt8(0, entry + 2); // no palette
    header.writeUInt8(0, entry + 3);
    header.writeUInt16LE(1, entry + 4); // planes
    header.writeUInt16LE(BITS_PER_PIXEL, entry + 6);
    header.writeUInt32LE(bytes.length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += bytes.length;
  });
  return Buffer.concat([header, ...images.map((image) => image.bytes)]);
}

function main([output, ...arguments_]) {
  if (!output || arguments_.length === 0) throw new Error('usage: node make-ico.mjs <out.ico> <size>=<image.png>...');
  const images = arguments_.map(readImage);
  const sizes = new Set(images.map((image) => image.size));
  if (sizes.size !== images.length) throw new Error('two images of the same size');
  images.sort((a, b) => a.size - b.size);
  // Written whole or not at all: the build never sees half an icon after a failure.
  const partial = `${output}.partial`;
  writeFileSync(partial, packIcon(images));
  renameSync(partial, output);
}

try {
  main(process.argv.slice(2));
} catch (error) {
  process.stderr.write(`make-ico: ${error.message}\n`);
  process.exitCode = 1;
}
