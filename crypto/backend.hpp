// What each crypto back-end (openssl/ on Linux, cng/ on Windows) provides to the portable
// code of this module, beside Gcm (gcm.hpp) and the hashes (hash.hpp). Not for callers
// outside crypto/.
//
// A library failure that no caller could handle (the random source or a key setup on
// valid input failing) is thrown as std::runtime_error; everything a peer can cause comes
// back as an Error.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "crypto/bytes.hpp"
#include "crypto/error.hpp"
#include "crypto/gcm.hpp"
#include "crypto/identity.hpp"

namespace kx::crypto::backend {

inline constexpr std::size_t kPointSize = 65;  // 0x04 || X || Y
using Point = std::array<std::uint8_t, kPointSize>;

// Fills `out` from the system's secure random source (throws when it fails).
void randomBytes(std::span<std::uint8_t> out);

// A P-256 private key in the back-end's own form (EcKey, EcKeyPtr: identity.hpp, which
// holds one) with its public point.
struct EcPair {
  EcKeyPtr key;
  Point point;  // the public point
};

// The key pair of a 32-byte big-endian scalar; nullopt when it is 0 or not below the
// group order.
std::optional<EcPair> ecKeyOf(std::span<const std::uint8_t, 32> scalar);

// The ECDH X coordinate with the peer's point (65 bytes, 0x04 first, already checked by
// the caller for length and prefix). "bad public key" when the point is not on the curve;
// "key agreement failed" when the library fails.
std::expected<Key, Error> ecdh(const EcKey& key, ByteView point);

}  // namespace kx::crypto::backend
