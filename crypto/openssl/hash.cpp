// SHA-256, HMAC-SHA256 and the random source over OpenSSL 3.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "crypto/backend.hpp"
#include "crypto/hash.hpp"

namespace kx::crypto {

Digest sha256(ByteView data) {
  Digest out;
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size())
    throw std::runtime_error("SHA-256 failed");
  return out;
}

Digest hmacSha256(ByteView key, ByteView data) {
  Digest out;
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len) ||
      len != out.size())
    throw std::runtime_error("HMAC-SHA256 failed");
  return out;
}

namespace backend {

void randomBytes(std::span<std::uint8_t> out) {
  // The private keys and text nonces come from here: no fallback.
  if (RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) throw std::runtime_error("random source failed");
}

}  // namespace backend
}  // namespace kx::crypto
