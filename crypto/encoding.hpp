// Standard Base64 (RFC 4648, padded) and lowercase hexadecimal.
//
// Decoding is strict: a key or nonce that arrives in any other form is rejected rather
// than guessed at, so two peers never disagree about which bytes a text stands for.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"
#include "crypto/error.hpp"

namespace kx::crypto {

std::string b64(ByteView data);
// Fails with "illegal base64 data at input byte N" for a bad character, bad padding or a
// length that is not a multiple of 4. Line breaks are not accepted either.
std::expected<Bytes, Error> unb64(std::string_view text);

std::string hexOf(ByteView data);
// Accepts upper and lower case; fails on an odd length or a non-hex character.
std::expected<Bytes, Error> unhex(std::string_view text);

}  // namespace kx::crypto
