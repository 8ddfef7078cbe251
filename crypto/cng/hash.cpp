// SHA-256, HMAC-SHA256 and the system random generator over Windows CNG.
#include "crypto/hash.hpp"
#include "crypto/backend.hpp"
#include "crypto/cng/status.hpp"

namespace kx::crypto {
namespace {

// One-shot digest: BCryptHash does create, hash and finish in one call (and the HMAC
// provider takes the key there).
Digest digest(BCRYPT_ALG_HANDLE alg, ByteView key, ByteView data) {
  Digest out;
  cng::check(BCryptHash(alg, cng::inBuf(key.data()), cng::ulong(key.size()), cng::inBuf(data.data()),
                        cng::ulong(data.size()), out.data(), cng::ulong(out.size())),
             "BCryptHash");
  return out;
}

}  // namespace

Digest sha256(ByteView data) {
  static const cng::AlgHandle alg = cng::openAlgorithm(BCRYPT_SHA256_ALGORITHM);
  return digest(alg.get(), {}, data);
}

Digest hmacSha256(ByteView key, ByteView data) {
  static const cng::AlgHandle alg = cng::openAlgorithm(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return digest(alg.get(), key, data);
}

namespace backend {

void randomBytes(std::span<std::uint8_t> out) {
  // The private keys and text nonces come from here: no fallback.
  cng::check(BCryptGenRandom(nullptr, out.data(), cng::ulong(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG),
             "BCryptGenRandom");
}

}  // namespace backend
}  // namespace kx::crypto
