// P-256 key pairs and ECDH for the Windows build, over the module's own P-256 code.
//
// CNG's ECDH cannot serve here as Wine, where the Windows build is tested, runs it:
// importing a private key needs its public point beside it (CNG does not derive it from
// the scalar), an imported peer point is not checked against the curve, and deriving the
// raw secret (BCryptDeriveKey with BCRYPT_KDF_RAW_SECRET) fails outright. p256.cpp does
// all three with the same results as OpenSSL on Linux (p256_test proves it).
#include <windows.h>

#include "crypto/backend.hpp"
#include "crypto/p256.hpp"

namespace kx::crypto::backend {

struct EcKey {
  std::array<std::uint8_t, 32> scalar;
  ~EcKey() { SecureZeroMemory(scalar.data(), scalar.size()); }
};

void EcKeyFree::operator()(EcKey* key) const { delete key; }

std::optional<EcPair> ecKeyOf(std::span<const std::uint8_t, 32> scalar) {
  auto point = p256::publicOf(scalar);
  if (!point) return std::nullopt;
  EcKeyPtr key(new EcKey);
  std::copy(scalar.begin(), scalar.end(), key->scalar.begin());
  return EcPair{std::move(key), *point};
}

std::expected<Key, Error> ecdh(const EcKey& key, ByteView point) {
  if (!p256::onCurve(point)) return fail("bad public key");
  auto x = p256::ecdhX(key.scalar, point);
  if (!x) return fail("key agreement failed");
  return *x;
}

}  // namespace kx::crypto::backend
