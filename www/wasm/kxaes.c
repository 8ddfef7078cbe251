/* AES-256-GCM and the sealed record format, for the dashboard's WebAssembly engine.
 *
 * A file is sealed in records of 65536 plain bytes; each record is AES-256-GCM with the
 * nonce (file index as 4 big-endian bytes, record index as 8 big-endian bytes), the
 * additional data "kx1|" + the file's size in decimal, and its 16-byte tag appended.
 * Every call works in place on the caller's buffer in linear memory, so the page copies a
 * whole slice in once, makes one call, and copies the result out once.
 *
 * Exports take the key slot first; there is one slot (0). Lengths are 32-bit; record
 * indexes and file sizes arrive as doubles so that JavaScript numbers pass unchanged.
 * Errors are negative results:
 *   -1  a tag did not verify (that record is left zeroed, never as forged plaintext)
 *   -2  the arguments do not describe whole records of this file, or a bad slot
 */
#include <stdint.h>

#include "aes_bitslice.h"
#include "gcm_stream.h"
#include "ghash.h"

#define KX_EXPORT(name) __attribute__((export_name(name)))

enum { REC = 65536, TAG = 16, SEALED_REC = REC + TAG, SLOTS = 1 };
enum { ERR_TAG = -1, ERR_ARGS = -2 };

typedef struct {
  kx_aes_key aes;
  kx_ghash_key ghash;
  uint8_t loaded;
} kx_slot;

static kx_slot slots[SLOTS];

static kx_slot *slot_of(int32_t slot) {
  if (slot < 0 || slot >= SLOTS || !slots[slot].loaded) return 0;
  return &slots[slot];
}

/* Largest integer a double carries exactly; sizes and indexes beyond it are refused. */
#define KX_MAX_EXACT 9007199254740991.0

static int exact_count(double v, uint64_t *out) {
  if (!(v >= 0 && v <= KX_MAX_EXACT)) return 0;
  uint64_t u = (uint64_t)v;
  if ((double)u != v) return 0;
  *out = u;
  return 1;
}

/* ------------------------------------------------------------------------------------ */
/* GCM on one message, in place. The hash state after the additional data is passed in,
 * so that the records of one call hash their shared additional data once. */

typedef struct {
  const kx_slot *s;
  kx_gf128 aad_hash;
  uint32_t aad_len;
} kx_gcm_call;

/* The tag: the hash closed with the lengths block, masked with E(K, nonce || 1). */
static void gcm_finish(const kx_gcm_call *c, const uint8_t nonce[12], kx_gf128 y, uint32_t len, uint8_t tag[16]) {
  kx_ghash_lengths(&c->s->ghash, &y, c->aad_len, len);
  uint8_t j0[16], mask[16];
  for (int i = 0; i < 12; i++) j0[i] = nonce[i];
  j0[12] = 0, j0[13] = 0, j0[14] = 0, j0[15] = 1;
  kx_aes_encrypt1(&c->s->aes, j0, mask);
  kx_store_be64(tag, y.hi);
  kx_store_be64(tag + 8, y.lo);
  for (int i = 0; i < 16; i++) tag[i] ^= mask[i];
}

/* Plain bytes at p become ciphertext followed by the tag (p must hold len + 16 bytes). */
static void gcm_seal(const kx_gcm_call *c, const uint8_t nonce[12], uint8_t *p, uint32_t len) {
  kx_gf128 y = c->aad_hash;
  uint32_t done = kx_ctr_hash_seal(&c->s->aes, &c->s->ghash, nonce, &y, p, len);
  kx_aes_ctr(&c->s->aes, nonce, 2 + done / 16, p + done, len - done);
  kx_ghash_bytes(&c->s->ghash, &y, p + done, len - done);
  gcm_finish(c, nonce, y, len, p + len);
}

/* Ciphertext and tag at p become the plain bytes. The tag is compared in constant time;
 * when it does not verify, the decrypted bytes are wiped so that no forged plaintext is
 * ever left for the caller. */
static int gcm_open(const kx_gcm_call *c, const uint8_t nonce[12], uint8_t *p, uint32_t len) {
  kx_gf128 y = c->aad_hash;
  uint32_t done = kx_ctr_hash_open(&c->s->aes, &c->s->ghash, nonce, &y, p, len);
  kx_ghash_bytes(&c->s->ghash, &y, p + done, len - done);
  kx_aes_ctr(&c->s->aes, nonce, 2 + done / 16, p + done, len - done);
  uint8_t tag[16];
  gcm_finish(c, nonce, y, len, tag);
  uint8_t diff = 0;
  for (int i = 0; i < 16; i++) diff |= (uint8_t)(tag[i] ^ p[len + i]);
  if (diff) {
    __builtin_memset(p, 0, len);
    return ERR_TAG;
  }
  return 0;
}

static void gcm_call_init(kx_gcm_call *c, const kx_slot *s, const uint8_t *aad, uint32_t aad_len) {
  c->s = s;
  c->aad_len = aad_len;
  c->aad_hash.hi = 0;
  c->aad_hash.lo = 0;
  kx_ghash_bytes(&s->ghash, &c->aad_hash, aad, aad_len);
}

/* ------------------------------------------------------------------------------------ */
/* The record format. */

static void record_nonce(uint8_t nonce[12], uint32_t fi, uint64_t rec) {
  nonce[0] = (uint8_t)(fi >> 24), nonce[1] = (uint8_t)(fi >> 16);
  nonce[2] = (uint8_t)(fi >> 8), nonce[3] = (uint8_t)fi;
  kx_store_be64(nonce + 4, rec);
}

/* "kx1|" + decimal size; returns its length. */
static uint32_t record_aad(uint8_t out[32], uint64_t size) {
  uint8_t digits[24];
  uint32_t n = 0;
  do {
    digits[n++] = (uint8_t)('0' + size % 10);
    size /= 10;
  } while (size);
  out[0] = 'k', out[1] = 'x', out[2] = '1', out[3] = '|';
  for (uint32_t i = 0; i < n; i++) out[4 + i] = digits[n - 1 - i];
  return 4 + n;
}

static uint64_t record_count(uint64_t size) { return size == 0 ? 1 : (size + REC - 1) / REC; }

/* Plain length of record rec of a file of size bytes. */
static uint32_t record_plain_len(uint64_t size, uint64_t rec) {
  uint64_t n = record_count(size);
  return rec + 1 < n ? REC : (uint32_t)(size - (n - 1) * REC);
}

static void record_call_init(kx_gcm_call *c, const kx_slot *s, uint64_t size) {
  uint8_t aad[32];
  gcm_call_init(c, s, aad, record_aad(aad, size));
}

KX_EXPORT("kx_key") int32_t kx_key(int32_t slot, const uint8_t *key) {
  if (slot < 0 || slot >= SLOTS) return ERR_ARGS;
  kx_slot *s = &slots[slot];
  kx_aes_expand(&s->aes, key);
  uint8_t zero[16] = {0}, h[16];
  kx_aes_encrypt1(&s->aes, zero, h);
  kx_ghash_init(&s->ghash, h);
  for (int i = 0; i < 16; i++) h[i] = 0;
  s->loaded = 1;
  return 0;
}

/* Seals the plain bytes [p, p + len) of file fi, which start at record idx, in place:
 * record i moves up by 16 * i bytes to make room for the tags before it, so the records
 * are handled from the last one down. A file of size 0 is the single empty record. */
KX_EXPORT("kx_seal")
int32_t kx_seal(int32_t slot, uint32_t fi, double idx_d, double size_d, uint8_t *p, int32_t len) {
  const kx_slot *s = slot_of(slot);
  uint64_t idx, size;
  if (!s || len < 0 || !exact_count(idx_d, &idx) || !exact_count(size_d, &size)) return ERR_ARGS;
  kx_gcm_call c;
  record_call_init(&c, s, size);
  uint8_t nonce[12];
  if (size == 0) {
    record_nonce(nonce, fi, 0);
    gcm_seal(&c, nonce, p, 0);
    return TAG;
  }
  uint64_t start = idx * (uint64_t)REC, ulen = (uint32_t)len;
  if (len == 0 || idx >= record_count(size) || ulen > size - start) return ERR_ARGS;
  if (ulen % REC != 0 && start + ulen != size) return ERR_ARGS;
  uint32_t nrec = (uint32_t)((ulen + REC - 1) / REC);
  if (ulen + (uint64_t)nrec * TAG > 0x7fffffff) return ERR_ARGS;
  for (uint32_t i = nrec; i-- > 0;) {
    uint32_t plain = i + 1 < nrec ? REC : (uint32_t)(ulen - (uint64_t)i * REC);
    uint8_t *dst = p + (uint64_t)i * SEALED_REC;
    __builtin_memmove(dst, p + (uint64_t)i * REC, plain);
    record_nonce(nonce, fi, idx + i);
    gcm_seal(&c, nonce, dst, plain);
  }
  return (int32_t)(ulen + (uint64_t)nrec * TAG);
}

/* Opens whole sealed records of file fi, starting at record idx, in place: record i's
 * plain bytes move down to offset 65536 * i. Returns the plain length. */
KX_EXPORT("kx_open")
int32_t kx_open(int32_t slot, uint32_t fi, double idx_d, double size_d, uint8_t *p, int32_t len) {
  const kx_slot *s = slot_of(slot);
  uint64_t idx, size;
  if (!s || len < 0 || !exact_count(idx_d, &idx) || !exact_count(size_d, &size)) return ERR_ARGS;
  kx_gcm_call c;
  record_call_init(&c, s, size);
  uint64_t n = record_count(size);
  uint32_t pos = 0, out = 0;
  uint8_t nonce[12];
  for (uint64_t rec = idx; pos < (uint32_t)len; rec++) {
    if (rec >= n) return ERR_ARGS;
    uint32_t plain = record_plain_len(size, rec);
    if ((uint32_t)len - pos < plain + TAG) return ERR_ARGS;
    record_nonce(nonce, fi, rec);
    if (gcm_open(&c, nonce, p + pos, plain) != 0) return ERR_TAG;
    __builtin_memmove(p + out, p + pos, plain);
    pos += plain + TAG;
    out += plain;
  }
  return (int32_t)out;
}

/* Plain AES-256-GCM with a 12-byte nonce, in place; the tag follows the ciphertext. */
KX_EXPORT("kx_seal_raw")
int32_t kx_seal_raw(int32_t slot, const uint8_t *nonce, const uint8_t *aad, int32_t aad_len, uint8_t *p, int32_t len) {
  const kx_slot *s = slot_of(slot);
  if (!s || aad_len < 0 || len < 0 || len > 0x7fffffff - TAG) return ERR_ARGS;
  kx_gcm_call c;
  gcm_call_init(&c, s, aad, (uint32_t)aad_len);
  gcm_seal(&c, nonce, p, (uint32_t)len);
  return len + TAG;
}

KX_EXPORT("kx_open_raw")
int32_t kx_open_raw(int32_t slot, const uint8_t *nonce, const uint8_t *aad, int32_t aad_len, uint8_t *p, int32_t len) {
  const kx_slot *s = slot_of(slot);
  if (!s || aad_len < 0 || len < TAG) return ERR_ARGS;
  kx_gcm_call c;
  gcm_call_init(&c, s, aad, (uint32_t)aad_len);
  return gcm_open(&c, nonce, p, (uint32_t)(len - TAG)) == 0 ? len - TAG : ERR_TAG;
}
