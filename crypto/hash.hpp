// SHA-256 and HMAC-SHA256 from the platform's crypto library (HKDF is built on them).
#pragma once

#include <array>
#include <cstdint>

#include "crypto/bytes.hpp"

namespace kx::crypto {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(ByteView data);
Digest hmacSha256(ByteView key, ByteView data);

}  // namespace kx::crypto
