#include "crypto/p256.hpp"

#include <algorithm>

namespace kx::crypto::p256 {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using Fe = std::array<u64, 4>;  // little-endian limbs; in Montgomery form unless noted

constexpr Fe kP = {0xffffffffffffffffULL, 0x00000000ffffffffULL, 0x0000000000000000ULL, 0xffffffff00000001ULL};
constexpr Fe kN = {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, 0xffffffffffffffffULL, 0xffffffff00000000ULL};
constexpr Fe kB = {0x3bce3c3e27d2604bULL, 0x651d06b0cc53b0f6ULL, 0xb3ebbd55769886bcULL, 0x5ac635d8aa3a93e7ULL};
constexpr Fe kGx = {0xf4a13945d898c296ULL, 0x77037d812deb33a0ULL, 0xf8bce6e563a440f2ULL, 0x6b17d1f2e12c4247ULL};
constexpr Fe kGy = {0xcbb6406837bf51f5ULL, 0x2bce33576b315eceULL, 0x8ee7eb4a7c0f9e16ULL, 0x4fe342e2fe1a7f9bULL};

// All ones when `bit` is 1, else zero.
u64 maskOf(u64 bit) { return 0 - bit; }

// r = a - b; returns the borrow (0 or 1).
u64 subRaw(Fe& r, const Fe& a, const Fe& b) {
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) {
    u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<u64>(d);
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  return borrow;
}

// r = a + b; returns the carry.
u64 addRaw(Fe& r, const Fe& a, const Fe& b) {
  u64 carry = 0;
  for (int i = 0; i < 4; ++i) {
    u128 s = static_cast<u128>(a[i]) + b[i] + carry;
    r[i] = static_cast<u64>(s);
    carry = static_cast<u64>(s >> 64);
  }
  return carry;
}

// r = mask ? a : b, without a branch.
Fe select(u64 mask, const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 4; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
  return r;
}

// Reduces a value below 2p (with its carry above 2^256) to below p.
Fe reduceOnce(u64 carry, const Fe& v) {
  Fe t;
  u64 borrow = subRaw(t, v, kP);
  // Keep t when the value was >= p: a carry out, or no borrow from the subtraction.
  return select(maskOf(carry | (borrow ^ 1)), t, v);
}

Fe add(const Fe& a, const Fe& b) {
  Fe s;
  u64 carry = addRaw(s, a, b);
  return reduceOnce(carry, s);
}

Fe sub(const Fe& a, const Fe& b) {
  Fe d, fixed;
  u64 borrow = subRaw(d, a, b);
  addRaw(fixed, d, kP);
  return select(maskOf(borrow), fixed, d);
}

// Montgomery product a * b / 2^256 mod p. For this p, -p^-1 mod 2^64 is 1.
Fe mul(const Fe& a, const Fe& b) {
  u64 t[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    u128 c = 0;
    for (int j = 0; j < 4; ++j) {
      c += static_cast<u128>(a[j]) * b[i] + t[j];
      t[j] = static_cast<u64>(c);
      c >>= 64;
    }
    c += t[4];
    t[4] = static_cast<u64>(c);
    t[5] = static_cast<u64>(c >> 64);
    u64 m = t[0];
    c = static_cast<u128>(m) * kP[0] + t[0];
    c >>= 64;
    for (int j = 1; j < 4; ++j) {
      c += static_cast<u128>(m) * kP[j] + t[j];
      t[j - 1] = static_cast<u64>(c);
      c >>= 64;
    }
    c += t[4];
    t[3] = static_cast<u64>(c);
    t[4] = t[5] + static_cast<u64>(c >> 64);
  }
  return reduceOnce(t[4], Fe{t[0], t[1], t[2], t[3]});
}

Fe sqr(const Fe& a) { return mul(a, a); }

// 2^512 mod p, which turns a plain value into Montgomery form by one product.
const Fe& rSquared() {
  static const Fe r2 = [] {
    Fe x = {1, 0, 0, 0};
    for (int i = 0; i < 512; ++i) x = add(x, x);
    return x;
  }();
  return r2;
}

Fe toMont(const Fe& plain) { return mul(plain, rSquared()); }
Fe fromMont(const Fe& a) { return mul(a, Fe{1, 0, 0, 0}); }

// a^(p-2): the inverse of a non-zero a. The exponent is public, so its bits may branch.
Fe invert(const Fe& a) {
  Fe e;
  subRaw(e, kP, Fe{2, 0, 0, 0});
  Fe r = toMont(Fe{1, 0, 0, 0});
  for (int i = 255; i >= 0; --i) {
    r = sqr(r);
    if ((e[i / 64] >> (i % 64)) & 1) r = mul(r, a);
  }
  return r;
}

u64 isZeroMask(const Fe& a) {
  u64 any = a[0] | a[1] | a[2] | a[3];
  return maskOf(1 ^ ((any | (0 - any)) >> 63));
}

Fe fromBytes(const std::uint8_t* be) {
  Fe r{};
  for (int i = 0; i < 32; ++i) r[3 - i / 8] |= static_cast<u64>(be[i]) << (8 * (7 - i % 8));
  return r;
}

void toBytes(const Fe& a, std::uint8_t* be) {
  for (int i = 0; i < 32; ++i) be[i] = static_cast<std::uint8_t>(a[3 - i / 8] >> (8 * (7 - i % 8)));
}

// True when the plain value v is below the limit.
bool below(const Fe& v, const Fe& limit) {
  Fe ignored;
  return subRaw(ignored, v, limit) == 1;
}

// Jacobian coordinates in Montgomery form; Z = 0 is the point at infinity.
struct Jac {
  Fe x, y, z;
};

// Doubling for a = -3 (dbl-2001-b). Infinity doubles to infinity (Z stays 0).
Jac dbl(const Jac& p) {
  Fe delta = sqr(p.z);
  Fe gamma = sqr(p.y);
  Fe beta = mul(p.x, gamma);
  Fe t = mul(sub(p.x, delta), add(p.x, delta));
  Fe alpha = add(add(t, t), t);
  Fe beta4 = add(beta, beta);
  beta4 = add(beta4, beta4);
  Jac r;
  r.x = sub(sqr(alpha), add(beta4, beta4));
  r.z = sub(sub(sqr(add(p.y, p.z)), gamma), delta);
  Fe gamma2 = sqr(gamma);
  Fe gamma8 = add(gamma2, gamma2);
  gamma8 = add(gamma8, gamma8);
  gamma8 = add(gamma8, gamma8);
  r.y = sub(mul(alpha, sub(beta4, r.x)), gamma8);
  return r;
}

// Addition (add-2007-bl) of two points that are not equal; either may be infinity, which
// is handled by masked selection. The ladder below never adds a point to itself: its two
// running points always differ by the base point.
Jac addPoints(const Jac& p, const Jac& q) {
  Fe z1z1 = sqr(p.z), z2z2 = sqr(q.z);
  Fe u1 = mul(p.x, z2z2), u2 = mul(q.x, z1z1);
  Fe s1 = mul(mul(p.y, q.z), z2z2), s2 = mul(mul(q.y, p.z), z1z1);
  Fe h = sub(u2, u1);
  Fe h2 = add(h, h);
  Fe i = sqr(h2);
  Fe j = mul(h, i);
  Fe r = sub(s2, s1);
  r = add(r, r);
  Fe v = mul(u1, i);
  Jac s;
  s.x = sub(sub(sqr(r), j), add(v, v));
  Fe s1j = mul(s1, j);
  s.y = sub(mul(r, sub(v, s.x)), add(s1j, s1j));
  s.z = mul(sub(sub(sqr(add(p.z, q.z)), z1z1), z2z2), h);
  u64 pInf = isZeroMask(p.z), qInf = isZeroMask(q.z);
  Jac out;
  out.x = select(pInf, q.x, select(qInf, p.x, s.x));
  out.y = select(pInf, q.y, select(qInf, p.y, s.y));
  out.z = select(pInf, q.z, select(qInf, p.z, s.z));
  return out;
}

void swapIf(u64 mask, Jac& a, Jac& b) {
  auto swapFe = [mask](Fe& x, Fe& y) {
    for (int i = 0; i < 4; ++i) {
      u64 t = (x[i] ^ y[i]) & mask;
      x[i] ^= t;
      y[i] ^= t;
    }
  };
  swapFe(a.x, b.x);
  swapFe(a.y, b.y);
  swapFe(a.z, b.z);
}

// scalar * (x, y) for an affine point in Montgomery form; nullopt for infinity.
std::optional<Jac> multiply(const Fe& scalar, const Fe& x, const Fe& y) {
  Fe one = toMont(Fe{1, 0, 0, 0});
  Jac r0{one, one, Fe{0, 0, 0, 0}};
  Jac r1{x, y, one};
  for (int i = 255; i >= 0; --i) {
    u64 bit = maskOf((scalar[i / 64] >> (i % 64)) & 1);
    swapIf(bit, r0, r1);
    r1 = addPoints(r0, r1);
    r0 = dbl(r0);
    swapIf(bit, r0, r1);
  }
  if (isZeroMask(r0.z)) return std::nullopt;
  return r0;
}

// Affine plain coordinates of a finite point.
std::pair<Fe, Fe> affine(const Jac& p) {
  Fe zi = invert(p.z);
  Fe zi2 = sqr(zi);
  return {fromMont(mul(p.x, zi2)), fromMont(mul(p.y, mul(zi2, zi)))};
}

bool onCurvePlain(const Fe& x, const Fe& y) {
  if (!below(x, kP) || !below(y, kP)) return false;
  Fe mx = toMont(x), my = toMont(y);
  // y^2 = x^3 - 3x + b
  Fe rhs = mul(sqr(mx), mx);
  Fe x3 = add(add(mx, mx), mx);
  rhs = add(sub(rhs, x3), toMont(kB));
  Fe lhs = sqr(my);
  return fromMont(lhs) == fromMont(rhs);
}

}  // namespace

bool validScalar(Scalar scalar) {
  Fe d = fromBytes(scalar.data());
  return !isZeroMask(d) && below(d, kN);
}

std::optional<Point> publicOf(Scalar scalar) {
  if (!validScalar(scalar)) return std::nullopt;
  auto product = multiply(fromBytes(scalar.data()), toMont(kGx), toMont(kGy));
  if (!product) return std::nullopt;
  auto [x, y] = affine(*product);
  Point out;
  out[0] = 0x04;
  toBytes(x, out.data() + 1);
  toBytes(y, out.data() + 33);
  return out;
}

bool onCurve(std::span<const std::uint8_t> point) {
  if (point.size() != 65 || point[0] != 0x04) return false;
  return onCurvePlain(fromBytes(point.data() + 1), fromBytes(point.data() + 33));
}

std::optional<Coord> ecdhX(Scalar scalar, std::span<const std::uint8_t> point) {
  if (!validScalar(scalar) || !onCurve(point)) return std::nullopt;
  auto product =
      multiply(fromBytes(scalar.data()), toMont(fromBytes(point.data() + 1)), toMont(fromBytes(point.data() + 33)));
  if (!product) return std::nullopt;
  Coord out;
  toBytes(affine(*product).first, out.data());
  return out;
}

}  // namespace kx::crypto::p256
