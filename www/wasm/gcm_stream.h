/* CTR encryption and GHASH in one pass.
 *
 * The bitsliced AES keeps the SIMD units busy and GHASH keeps the integer multipliers busy;
 * run one after the other, each leaves the other's units idle. Here the GHASH of eight
 * blocks is spread over the first eight AES rounds of the next counter chunk, one block per
 * round, so the processor overlaps the two instruction streams.
 */
#ifndef KX_GCM_STREAM_H
#define KX_GCM_STREAM_H

#include "aes_bitslice.h"
#include "ghash.h"

/* Encrypts the eight blocks q (as kx_aes_encrypt8) while hashing the eight blocks at h
 * into *y (when h is not null). */
static void kx_aes_encrypt8_hash(const kx_aes_key *k, v128_t q[8], const kx_ghash_key *g, kx_gf128 *y,
                                 const uint8_t *h) {
  uint64_t acc[9] = {0};
  kx_transpose8(q);
  kx_add_round_key(q, k->rk[0]);
  for (int r = 1; r < 14; r++) {
    if (h && r <= KX_GHASH_WAYS) {
      const uint8_t *b = h + 16 * (r - 1);
      uint64_t hi = kx_load_be64(b), lo = kx_load_be64(b + 8);
      if (r == 1) {
        hi ^= y->hi;
        lo ^= y->lo;
      }
      kx_ghash_mul_acc(acc, hi, lo, g->pw[KX_GHASH_WAYS - r]);
    }
    kx_sbox_v128(q);
    for (int j = 0; j < 8; j++) q[j] = KX_SHIFT_ROWS(q[j]);
    kx_mix_columns(q);
    kx_add_round_key(q, k->rk[r]);
  }
  kx_sbox_v128(q);
  for (int j = 0; j < 8; j++) q[j] = KX_SHIFT_ROWS(q[j]);
  kx_add_round_key(q, k->rk[14]);
  kx_transpose8(q);
  if (h) *y = kx_ghash_reduce(acc);
}

/* Encrypts len bytes at p in CTR mode from counter 2 and hashes the resulting ciphertext
 * into *y (whole chunks of 128 bytes; the caller hashes the rest). Each chunk's
 * ciphertext is hashed while the next chunk is being encrypted. Returns the bytes done. */
static uint32_t kx_ctr_hash_seal(const kx_aes_key *k, const kx_ghash_key *g, const uint8_t nonce[12], kx_gf128 *y,
                                 uint8_t *p, uint32_t len) {
  kx_ctr_base n = kx_ctr_init(nonce);
  uint32_t chunks = len / 128, ctr = 2;
  const uint8_t *prev = 0;
  for (uint32_t c = 0; c < chunks; c++, ctr += 8) {
    v128_t q[8];
    kx_counters8(q, &n, ctr);
    kx_aes_encrypt8_hash(k, q, g, y, prev);
    kx_xor128(p + 128 * c, q);
    prev = p + 128 * c;
  }
  if (prev) kx_ghash_blocks(g, y, prev, 8);
  return chunks * 128;
}

/* The opening direction: each chunk's ciphertext is hashed while its own keystream is
 * made, then decrypted. Returns the bytes done (whole 128-byte chunks). */
static uint32_t kx_ctr_hash_open(const kx_aes_key *k, const kx_ghash_key *g, const uint8_t nonce[12], kx_gf128 *y,
                                 uint8_t *p, uint32_t len) {
  kx_ctr_base n = kx_ctr_init(nonce);
  uint32_t chunks = len / 128, ctr = 2;
  for (uint32_t c = 0; c < chunks; c++, ctr += 8) {
    v128_t q[8];
    kx_counters8(q, &n, ctr);
    kx_aes_encrypt8_hash(k, q, g, y, p + 128 * c);
    kx_xor128(p + 128 * c, q);
  }
  return chunks * 128;
}

#endif
