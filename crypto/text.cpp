/*
 * Turns a short text into a Base64 pair of nonce and ciphertext and back, building a new cipher
 * from the key on each call.
 */
#include "crypto/text.hpp"

#include "crypto/backend.hpp"
#include "crypto/encoding.hpp"

namespace kx::crypto {

EncText sealText(std::span<const std::uint8_t, kKeySize> key, std::string_view text) {
  Nonce nonce;
  // A nonce that is not random would repeat under the same text key: no fallback.
  backend::randomBytes(nonce);
  Bytes sealed;
  Gcm(key).sealAppend(sealed, nonce, asBytes(text), {});
  return EncText{b64(nonce), b64(sealed)};
}

std::expected<std::string, Error> openText(std::span<const std::uint8_t, kKeySize> key, std::string_view n,
                                           std::string_view c) {
  auto nonceBytes = unb64(n);
  // Must precede the copy below, which would overrun the fixed-size nonce given a longer input.
  if (!nonceBytes || nonceBytes->size() != kNonceSize) return fail("bad nonce");
  auto sealed = unb64(c);
  if (!sealed) return std::unexpected(sealed.error());
  Nonce nonce;
  std::copy(nonceBytes->begin(), nonceBytes->end(), nonce.begin());
  // 20 sealed bytes leave room for 4 plain ones; below 16, the unsigned subtraction would wrap to
  // a huge length, hence 0.
  std::string plain(sealed->size() >= kTagSize ? sealed->size() - kTagSize : 0, '\0');
  if (!Gcm(key).open(reinterpret_cast<std::uint8_t*>(plain.data()), nonce, *sealed, {}))
    return fail("message authentication failed");
  return plain;
}

}  // namespace kx::crypto
