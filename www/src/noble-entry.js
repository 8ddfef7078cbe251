// The pieces of the noble libraries that the dashboard uses, bundled by esbuild into the
// served script "noble.js", which publishes them as the one global object KXNoble (and as
// module.exports when loaded in Node). Only what kxcrypto.js needs is pulled in, so the
// served file stays small: P-256 keys and ECDH, SHA-256, HMAC and HKDF, and AES-GCM as the
// last-resort cipher for pages that have neither WebCrypto nor WebAssembly.
export { p256 } from '@noble/curves/nist.js';
export { sha256 } from '@noble/hashes/sha2.js';
export { hmac } from '@noble/hashes/hmac.js';
export { hkdf } from '@noble/hashes/hkdf.js';
export { gcm } from '@noble/ciphers/aes.js';
