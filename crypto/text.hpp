// Sealing of short texts (messages, clipboard items) under a text key.
//
// Each text gets a fresh random 12-byte nonce and no additional data; the envelope is
// the pair of Base64 texts {"n", "c"}.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "crypto/error.hpp"
#include "crypto/gcm.hpp"

namespace kx::crypto {

struct EncText {
  std::string n;  // Base64 of the nonce
  std::string c;  // Base64 of ciphertext followed by the tag
};

EncText sealText(std::span<const std::uint8_t, kKeySize> key, std::string_view text);

// Errors: "bad nonce" (not 12 bytes), the Base64 error of "c" unchanged, or
// "message authentication failed" when the tag does not verify.
std::expected<std::string, Error> openText(std::span<const std::uint8_t, kKeySize> key, std::string_view n,
                                           std::string_view c);

}  // namespace kx::crypto
