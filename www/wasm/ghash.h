/* Constant-time GHASH (NIST SP 800-38D) without carry-less multiply instructions.
 *
 * WebAssembly has no carry-less multiply, and the usual 4-bit tables would index memory
 * with secret data. Instead a 32x32 carry-less product is built from ordinary integer
 * multiplies "with holes": each operand is split into four parts that keep every fourth
 * bit, so at most eight partial products meet at any bit of a part product and their
 * carries never reach the next bit of the same residue; masking keeps the exact bits.
 * Karatsuba on two levels turns a 128x128 product into nine such 32x32 products.
 *
 * Blocks are hashed eight at a time against precomputed H^8..H^1 (aggregated reduction):
 * the eight products are independent, are summed unreduced, and reduced once.
 *
 * Field elements are kept as two 64-bit words read big-endian from the block (hi = bytes
 * 0..7), so the coefficient of x^i is bit 127-i: GCM's bit order, reversed. A carry-less
 * product of reversed operands is the reversed product shifted right by one, which the
 * reduction undoes.
 */
#ifndef KX_GHASH_H
#define KX_GHASH_H

#include <stdint.h>

#define KX_GHASH_WAYS 8

typedef struct {
  /* For H^(p+1): the nine 32-bit Karatsuba operands, each split into its four parts. */
  uint64_t pw[KX_GHASH_WAYS][9][4];
} kx_ghash_key;

typedef struct {
  uint64_t hi, lo;
} kx_gf128;

static inline uint64_t kx_load_be64(const uint8_t *p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

static inline void kx_store_be64(uint8_t *p, uint64_t v) {
  v = __builtin_bswap64(v);
  __builtin_memcpy(p, &v, 8);
}

static inline void kx_split4(uint64_t out[4], uint32_t w) {
  out[0] = w & 0x11111111u;
  out[1] = w & 0x22222222u;
  out[2] = w & 0x44444444u;
  out[3] = w & 0x88888888u;
}

/* Carry-less 32x32 -> 64 product of x with the pre-split y. */
static inline uint64_t kx_clmul32(uint32_t x, const uint64_t y[4]) {
  uint64_t x0 = x & 0x11111111u, x1 = x & 0x22222222u, x2 = x & 0x44444444u, x3 = x & 0x88888888u;
  uint64_t z0 = (x0 * y[0]) ^ (x1 * y[3]) ^ (x2 * y[2]) ^ (x3 * y[1]);
  uint64_t z1 = (x0 * y[1]) ^ (x1 * y[0]) ^ (x2 * y[3]) ^ (x3 * y[2]);
  uint64_t z2 = (x0 * y[2]) ^ (x1 * y[1]) ^ (x2 * y[0]) ^ (x3 * y[3]);
  uint64_t z3 = (x0 * y[3]) ^ (x1 * y[2]) ^ (x2 * y[1]) ^ (x3 * y[0]);
  return (z0 & 0x1111111111111111ull) | (z1 & 0x2222222222222222ull) | (z2 & 0x4444444444444444ull) |
         (z3 & 0x8888888888888888ull);
}

/* Operand order of the nine slots: for the 64-bit halves lo, hi and lo^hi, the 32-bit
 * pieces low, high and low^high. */
static void kx_ghash_split(uint64_t out[9][4], kx_gf128 b) {
  uint64_t v[3] = {b.lo, b.hi, b.lo ^ b.hi};
  for (int k = 0; k < 3; k++) {
    uint32_t l = (uint32_t)v[k], h = (uint32_t)(v[k] >> 32);
    kx_split4(out[3 * k + 0], l);
    kx_split4(out[3 * k + 1], h);
    kx_split4(out[3 * k + 2], l ^ h);
  }
}

/* acc[slot] ^= the nine 32x32 products of x with a split operand. */
static inline void kx_ghash_mul_acc(uint64_t acc[9], uint64_t hi, uint64_t lo, const uint64_t y[9][4]) {
  uint64_t m = lo ^ hi;
  uint32_t l0 = (uint32_t)lo, l1 = (uint32_t)(lo >> 32);
  uint32_t h0 = (uint32_t)hi, h1 = (uint32_t)(hi >> 32);
  uint32_t m0 = (uint32_t)m, m1 = (uint32_t)(m >> 32);
  acc[0] ^= kx_clmul32(l0, y[0]);
  acc[1] ^= kx_clmul32(l1, y[1]);
  acc[2] ^= kx_clmul32(l0 ^ l1, y[2]);
  acc[3] ^= kx_clmul32(h0, y[3]);
  acc[4] ^= kx_clmul32(h1, y[4]);
  acc[5] ^= kx_clmul32(h0 ^ h1, y[5]);
  acc[6] ^= kx_clmul32(m0, y[6]);
  acc[7] ^= kx_clmul32(m1, y[7]);
  acc[8] ^= kx_clmul32(m0 ^ m1, y[8]);
}

/* One Karatsuba level: (low, high, middle) 64-bit products to a 128-bit product. */
static inline void kx_karatsuba64(const uint64_t p[3], uint64_t *hi, uint64_t *lo) {
  uint64_t mid = p[2] ^ p[0] ^ p[1];
  *lo = p[0] ^ (mid << 32);
  *hi = p[1] ^ (mid >> 32);
}

/* The summed products to the 256-bit product, then reduced modulo
 * x^128 + x^7 + x^2 + x + 1 in the reversed bit order. */
static kx_gf128 kx_ghash_reduce(const uint64_t acc[9]) {
  uint64_t lh, ll, hh, hl, mh, ml;
  kx_karatsuba64(acc + 0, &lh, &ll);
  kx_karatsuba64(acc + 3, &hh, &hl);
  kx_karatsuba64(acc + 6, &mh, &ml);
  mh ^= lh ^ hh;
  ml ^= ll ^ hl;
  uint64_t w0 = ll, w1 = lh ^ ml, w2 = hl ^ mh, w3 = hh;
  w3 = (w3 << 1) | (w2 >> 63);
  w2 = (w2 << 1) | (w1 >> 63);
  w1 = (w1 << 1) | (w0 >> 63);
  w0 <<= 1;
  w2 ^= w0 ^ (w0 >> 1) ^ (w0 >> 2) ^ (w0 >> 7);
  w1 ^= (w0 << 63) ^ (w0 << 62) ^ (w0 << 57);
  w3 ^= w1 ^ (w1 >> 1) ^ (w1 >> 2) ^ (w1 >> 7);
  w2 ^= (w1 << 63) ^ (w1 << 62) ^ (w1 << 57);
  kx_gf128 r = {w3, w2};
  return r;
}

static kx_gf128 kx_gf_mul(kx_gf128 a, kx_gf128 b) {
  uint64_t y[9][4], acc[9] = {0};
  kx_ghash_split(y, b);
  kx_ghash_mul_acc(acc, a.hi, a.lo, y);
  return kx_ghash_reduce(acc);
}

static void kx_ghash_init(kx_ghash_key *g, const uint8_t h_block[16]) {
  kx_gf128 h = {kx_load_be64(h_block), kx_load_be64(h_block + 8)};
  kx_gf128 p = h;
  for (int i = 0; i < KX_GHASH_WAYS; i++) {
    kx_ghash_split(g->pw[i], p);
    p = kx_gf_mul(p, h);
  }
}

/* y = (...((y ^ X1) H ^ X2) H ... ^ Xn) H over n whole blocks. */
static void kx_ghash_blocks(const kx_ghash_key *g, kx_gf128 *y, const uint8_t *p, uint32_t n) {
  while (n > 0) {
    uint32_t k = n < KX_GHASH_WAYS ? n : KX_GHASH_WAYS;
    uint64_t acc[9] = {0};
    for (uint32_t i = 0; i < k; i++, p += 16) {
      uint64_t hi = kx_load_be64(p), lo = kx_load_be64(p + 8);
      if (i == 0) {
        hi ^= y->hi;
        lo ^= y->lo;
      }
      kx_ghash_mul_acc(acc, hi, lo, g->pw[k - 1 - i]);
    }
    *y = kx_ghash_reduce(acc);
    n -= k;
  }
}

/* Any length: a short last block is padded with zero bytes. */
static void kx_ghash_bytes(const kx_ghash_key *g, kx_gf128 *y, const uint8_t *p, uint32_t len) {
  kx_ghash_blocks(g, y, p, len / 16);
  uint32_t rest = len % 16;
  if (rest) {
    uint8_t last[16] = {0};
    for (uint32_t i = 0; i < rest; i++) last[i] = p[len - rest + i];
    kx_ghash_blocks(g, y, last, 1);
  }
}

/* The closing block: bit lengths of the additional data and of the ciphertext. */
static void kx_ghash_lengths(const kx_ghash_key *g, kx_gf128 *y, uint64_t aad_len, uint64_t text_len) {
  uint8_t b[16];
  kx_store_be64(b, aad_len * 8);
  kx_store_be64(b + 8, text_len * 8);
  kx_ghash_blocks(g, y, b, 1);
}

#endif
