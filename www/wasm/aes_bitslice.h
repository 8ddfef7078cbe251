/* Bitsliced AES-256 over 128-bit WebAssembly SIMD lanes, eight blocks at a time.
 *
 * Phones reach the dashboard over plain http, where WebCrypto is missing, so this engine
 * carries every byte they send. Table-driven AES would leak the key through cache timing;
 * a bitsliced AES has no secret-indexed memory access at all and, with eight blocks per
 * pass, is also the fastest choice for CTR mode.
 *
 * Representation (after transpose8): register j holds bit j of every state byte; within it,
 * byte lane 4r + c is the state byte of row r, column c (row-major, the transpose of the
 * block's byte order) and bit b of that lane belongs to block b. SubBytes is a Boolean
 * circuit on the eight registers; the MixColumns row rotations move whole 32-bit lanes
 * (one cheap lane shuffle each) and only ShiftRows needs a byte shuffle.
 */
#ifndef KX_AES_BITSLICE_H
#define KX_AES_BITSLICE_H

#include <stdint.h>
#include <wasm_simd128.h>

typedef struct {
  /* Round keys 0..14 in bitsliced form: lane k of register j is 0xFF when bit j of key
   * byte k is set. Rounds 1..14 also carry the S-box's affine constant 0x63 (see
   * kx_aes_expand), which lets the circuit skip its four NOT gates. */
  v128_t rk[15][8];
} kx_aes_key;

/* The S-box as the Boyar-Peralta circuit (113 gates: GF(2^8) inversion plus the affine
 * map), without the final XOR with 0x63. q[7] is the most significant bit. Written once
 * for any type with bitwise operators: 32-bit words for the key schedule, v128 for data. */
#define KX_SBOX_CIRCUIT(T, q)                                                                 \
  do {                                                                                        \
    T x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0]; \
    T y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5, t0 = x1 ^ x2;                 \
    T y1 = t0 ^ x7, y4, y12, y2, y5, y3, t1, y15, y20, y6, y10, y11, y7, y17, y19, y16, y21;  \
    T y18;                                                                                    \
    y4 = y1 ^ x3;                                                                             \
    y12 = y13 ^ y14;                                                                          \
    y2 = y1 ^ x0;                                                                             \
    y5 = y1 ^ x6;                                                                             \
    y3 = y5 ^ y8;                                                                             \
    t1 = x4 ^ y12;                                                                            \
    y15 = t1 ^ x5;                                                                            \
    y20 = t1 ^ x1;                                                                            \
    y6 = y15 ^ x7;                                                                            \
    y10 = y15 ^ t0;                                                                           \
    y11 = y20 ^ y9;                                                                           \
    y7 = x7 ^ y11;                                                                            \
    y17 = y10 ^ y11;                                                                          \
    y19 = y10 ^ y8;                                                                           \
    y16 = t0 ^ y11;                                                                           \
    y21 = y13 ^ y16;                                                                          \
    y18 = x0 ^ y16;                                                                           \
    T t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7, t6 = t5 ^ t2;                 \
    T t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7, t10 = y2 & y7, t11 = t10 ^ t7;              \
    T t12 = y9 & y11, t13 = y14 & y17, t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12;      \
    T t17 = t4 ^ t14, t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16;                        \
    T t21 = t17 ^ y20, t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;                     \
    T t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27, t29 = t28 ^ t22;    \
    T t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30, t33 = t32 ^ t24, t34 = t23 ^ t33;    \
    T t35 = t27 ^ t33, t36 = t24 & t35, t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38;    \
    T t40 = t25 ^ t39;                                                                        \
    T t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37, t45 = t42 ^ t41;    \
    T z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16, z4 = t40 & y1;            \
    T z5 = t29 & y7, z6 = t42 & y11, z7 = t45 & y17, z8 = t41 & y10, z9 = t44 & y12;          \
    T z10 = t37 & y3, z11 = t33 & y4, z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2;        \
    T z15 = t42 & y9, z16 = t45 & y14, z17 = t41 & y8;                                        \
    T t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10, t50 = z2 ^ z12;       \
    T t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3, t54 = z6 ^ z7, t55 = z16 ^ z17;            \
    T t56 = z12 ^ t48, t57 = t50 ^ t53, t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57;      \
    T t61 = z14 ^ t57, t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62;     \
    T t66 = z1 ^ t63, t67 = t64 ^ t65;                                                        \
    T s0 = t59 ^ t63, s6 = t56 ^ t62, s7 = t48 ^ t60, s3 = t53 ^ t66, s4 = t51 ^ t66;         \
    T s5 = t47 ^ t65, s1 = t64 ^ s3, s2 = t55 ^ t67;                                          \
    q[7] = s0;                                                                                \
    q[6] = s1;                                                                                \
    q[5] = s2;                                                                                \
    q[4] = s3;                                                                                \
    q[3] = s4;                                                                                \
    q[2] = s5;                                                                                \
    q[1] = s6;                                                                                \
    q[0] = s7;                                                                                \
  } while (0)

static inline void kx_sbox_v128(v128_t q[8]) { KX_SBOX_CIRCUIT(v128_t, q); }
static inline void kx_sbox_u32(uint32_t q[8]) { KX_SBOX_CIRCUIT(uint32_t, q); }

/* SubWord of the key schedule, in constant time: the four bytes are bitsliced into eight
 * words (bit i of word j = bit j of byte i) and run through the same circuit. */
static uint32_t kx_sub_word(uint32_t w) {
  uint32_t q[8];
  for (int j = 0; j < 8; j++) {
    q[j] = 0;
    for (int i = 0; i < 4; i++) q[j] |= ((w >> (8 * i + j)) & 1u) << i;
  }
  kx_sbox_u32(q);
  uint32_t r = 0;
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 4; i++) r |= ((q[j] >> i) & 1u) << (8 * i + j);
  return r ^ 0x63636363u;
}

static inline uint32_t kx_load_le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The AES-256 key schedule (FIPS-197 section 5.2), then each round key spread into the
 * bitsliced form. The S-box circuit leaves out the affine constant 0x63; ShiftRows and
 * MixColumns map an all-0x63 state to itself, so adding 0x63 to round keys 1..14 restores
 * exactly what the circuit left out. */
static void kx_aes_expand(kx_aes_key *k, const uint8_t key[32]) {
  static const uint8_t rcon[8] = {0, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
  uint32_t w[60];
  for (int i = 0; i < 8; i++) w[i] = kx_load_le32(key + 4 * i);
  for (int i = 8; i < 60; i++) {
    uint32_t t = w[i - 1];
    if (i % 8 == 0) t = kx_sub_word((t >> 8) | (t << 24)) ^ rcon[i / 8];
    else if (i % 8 == 4) t = kx_sub_word(t);
    w[i] = w[i - 8] ^ t;
  }
  for (int r = 0; r < 15; r++) {
    uint8_t bytes[16];
    for (int c = 0; c < 4; c++)
      for (int b = 0; b < 4; b++) bytes[4 * c + b] = (uint8_t)(w[4 * r + c] >> (8 * b));
    if (r > 0)
      for (int i = 0; i < 16; i++) bytes[i] ^= 0x63;
    for (int j = 0; j < 8; j++) {
      uint8_t lanes[16];
      for (int i = 0; i < 16; i++) lanes[i] = (uint8_t)(0u - ((bytes[4 * (i % 4) + i / 4] >> j) & 1u));
      k->rk[r][j] = wasm_v128_load(lanes);
    }
  }
  for (int i = 0; i < 60; i++) w[i] = 0;
}

/* Exchanges the bits of *a that have shift bit n set with the bits of *b that have it
 * clear (one step of an 8x8 bit-matrix transpose inside every byte lane). */
static inline void kx_swapmove(v128_t *a, v128_t *b, int n, v128_t mask) {
  v128_t t = wasm_v128_and(wasm_v128_xor(wasm_u64x2_shr(*a, n), *b), mask);
  *b = wasm_v128_xor(*b, t);
  *a = wasm_v128_xor(*a, wasm_i64x2_shl(t, n));
}

/* Eight blocks (q[b] = block b) to the bitsliced form and back: the same transpose. */
static inline void kx_transpose8(v128_t q[8]) {
  const v128_t m1 = wasm_i8x16_splat(0x55), m2 = wasm_i8x16_splat(0x33), m4 = wasm_i8x16_splat(0x0f);
  kx_swapmove(&q[0], &q[1], 1, m1);
  kx_swapmove(&q[2], &q[3], 1, m1);
  kx_swapmove(&q[4], &q[5], 1, m1);
  kx_swapmove(&q[6], &q[7], 1, m1);
  kx_swapmove(&q[0], &q[2], 2, m2);
  kx_swapmove(&q[1], &q[3], 2, m2);
  kx_swapmove(&q[4], &q[6], 2, m2);
  kx_swapmove(&q[5], &q[7], 2, m2);
  kx_swapmove(&q[0], &q[4], 4, m4);
  kx_swapmove(&q[1], &q[5], 4, m4);
  kx_swapmove(&q[2], &q[6], 4, m4);
  kx_swapmove(&q[3], &q[7], 4, m4);
}

/* Block byte order (column-major) to row-major lanes and back: a 4x4 byte transpose. */
#define KX_ROWS(v) wasm_i8x16_shuffle(v, v, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)
/* Row r rotated left by r bytes: new[r][c] = old[r][(c + r) mod 4]. */
#define KX_SHIFT_ROWS(v) wasm_i8x16_shuffle(v, v, 0, 1, 2, 3, 5, 6, 7, 4, 10, 11, 8, 9, 15, 12, 13, 14)
/* Each column rotated up by one row, and by two rows: whole rows move. */
#define KX_ROT1(v) wasm_i32x4_shuffle(v, v, 1, 2, 3, 0)
#define KX_ROT2(v) wasm_i32x4_shuffle(v, v, 2, 3, 0, 1)

static inline void kx_add_round_key(v128_t q[8], const v128_t rk[8]) {
  for (int j = 0; j < 8; j++) q[j] = wasm_v128_xor(q[j], rk[j]);
}

/* MixColumns: out = 2(a ^ rot1 a) ^ rot1 a ^ rot2(a ^ rot1 a), per column. Doubling in
 * GF(2^8) (reduction x^8 = x^4 + x^3 + x + 1) moves bit j to j+1 and feeds bit 7 back
 * into bits 0, 1, 3 and 4. */
static inline void kx_mix_columns(v128_t q[8]) {
  v128_t r[8], t[8];
  for (int j = 0; j < 8; j++) {
    r[j] = KX_ROT1(q[j]);
    t[j] = wasm_v128_xor(q[j], r[j]);
  }
  v128_t d[8];
  d[0] = t[7];
  d[1] = wasm_v128_xor(t[0], t[7]);
  d[2] = t[1];
  d[3] = wasm_v128_xor(t[2], t[7]);
  d[4] = wasm_v128_xor(t[3], t[7]);
  d[5] = t[4];
  d[6] = t[5];
  d[7] = t[6];
  for (int j = 0; j < 8; j++) q[j] = wasm_v128_xor(wasm_v128_xor(d[j], r[j]), KX_ROT2(t[j]));
}

/* Encrypts eight blocks in place (q[b] = block b in row-major lanes, on entry and on
 * return). */
static void kx_aes_encrypt8(const kx_aes_key *k, v128_t q[8]) {
  kx_transpose8(q);
  kx_add_round_key(q, k->rk[0]);
  for (int r = 1; r < 14; r++) {
    kx_sbox_v128(q);
    for (int j = 0; j < 8; j++) q[j] = KX_SHIFT_ROWS(q[j]);
    kx_mix_columns(q);
    kx_add_round_key(q, k->rk[r]);
  }
  kx_sbox_v128(q);
  for (int j = 0; j < 8; j++) q[j] = KX_SHIFT_ROWS(q[j]);
  kx_add_round_key(q, k->rk[14]);
  kx_transpose8(q);
}

/* One block, for the hash key H and the tag mask. */
static void kx_aes_encrypt1(const kx_aes_key *k, const uint8_t in[16], uint8_t out[16]) {
  v128_t q[8];
  q[0] = KX_ROWS(wasm_v128_load(in));
  for (int b = 1; b < 8; b++) q[b] = wasm_i64x2_splat(0);
  kx_aes_encrypt8(k, q);
  wasm_v128_store(out, KX_ROWS(q[0]));
}

/* GCM counter blocks (nonce || 32-bit big-endian counter) built directly in row-major
 * lanes: row r holds nonce bytes r, 4 + r, 8 + r and counter byte r. */
typedef struct {
  uint32_t row[4];
} kx_ctr_base;

static inline kx_ctr_base kx_ctr_init(const uint8_t nonce[12]) {
  kx_ctr_base b;
  for (int r = 0; r < 4; r++)
    b.row[r] = (uint32_t)nonce[r] | (uint32_t)nonce[4 + r] << 8 | (uint32_t)nonce[8 + r] << 16;
  return b;
}

static inline void kx_counters8(v128_t q[8], const kx_ctr_base *n, uint32_t ctr) {
  for (uint32_t b = 0; b < 8; b++) {
    uint32_t c = ctr + b;
    q[b] = wasm_i32x4_make(n->row[0] | (c >> 24) << 24, n->row[1] | ((c >> 16) & 0xff) << 24,
                           n->row[2] | ((c >> 8) & 0xff) << 24, n->row[3] | (c & 0xff) << 24);
  }
}

/* XORs the keystream of eight encrypted counter blocks over 128 bytes. */
static inline void kx_xor128(uint8_t *p, const v128_t q[8]) {
  for (int b = 0; b < 8; b++) wasm_v128_store(p + 16 * b, wasm_v128_xor(wasm_v128_load(p + 16 * b), KX_ROWS(q[b])));
}

/* CTR mode as GCM uses it: the keystream from counter ctr on is XORed over len bytes. */
static void kx_aes_ctr(const kx_aes_key *k, const uint8_t nonce[12], uint32_t ctr, uint8_t *p, uint32_t len) {
  kx_ctr_base n = kx_ctr_init(nonce);
  while (len > 0) {
    v128_t q[8];
    kx_counters8(q, &n, ctr);
    kx_aes_encrypt8(k, q);
    if (len >= 128) {
      kx_xor128(p, q);
      p += 128;
      len -= 128;
      ctr += 8;
    } else {
      uint8_t ks[128];
      for (int b = 0; b < 8; b++) wasm_v128_store(ks + 16 * b, KX_ROWS(q[b]));
      for (uint32_t i = 0; i < len; i++) p[i] ^= ks[i];
      len = 0;
    }
  }
}

#endif
