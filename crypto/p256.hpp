// P-256 arithmetic of our own, for platforms whose crypto library cannot do what the
// identity needs: derive the public point from a stored private scalar, check that a
// peer's point lies on the curve, and compute the ECDH product.
//
// The private scalar only ever meets fixed-length, branch-free code: the field runs in
// Montgomery form with masked reductions, and the scalar multiplication is a Montgomery
// ladder over all 256 bits with constant-time swaps. Points are the 65-byte uncompressed
// form 0x04 || X || Y (big-endian) that peers publish.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kx::crypto::p256 {

using Scalar = std::span<const std::uint8_t, 32>;  // big-endian
using Point = std::array<std::uint8_t, 65>;        // 0x04 || X || Y
using Coord = std::array<std::uint8_t, 32>;        // big-endian

// True when 0 < scalar < the group order.
bool validScalar(Scalar scalar);
// scalar * G; nullopt when the scalar is not valid.
std::optional<Point> publicOf(Scalar scalar);
// True when `point` is 65 bytes, starts with 0x04, has both coordinates below p and
// satisfies the curve equation.
bool onCurve(std::span<const std::uint8_t> point);
// The X coordinate of scalar * point; nullopt when the scalar or the point is not valid.
std::optional<Coord> ecdhX(Scalar scalar, std::span<const std::uint8_t> point);

}  // namespace kx::crypto::p256
