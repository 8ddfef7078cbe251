// P-256 key pairs and ECDH over OpenSSL 3.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <stdexcept>

#include "crypto/backend.hpp"
#include "crypto/identity.hpp"

namespace kx::crypto::backend {
namespace {

constexpr const char* kCurveName = "prime256v1";

// The freeing function is a template argument, so the deleter holds no state. BIGNUMs go through
// BN_clear_free, which wipes the scalar's digits before releasing them.
template <class T, void (*F)(T*)>
struct Freer {
  void operator()(T* p) const { F(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_clear_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Freer<EC_POINT, EC_POINT_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BldPtr = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM, OSSL_PARAM_free>>;

// The curve's group never changes and is only read after this point, so one instance
// serves every thread.
const EC_GROUP* p256() {
  // Created once, under the language's guard for local statics, and kept for the life of the
  // process. A null result is kept too, so later calls throw again.
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  if (!group) throw std::runtime_error("P-256 is not available in this OpenSSL");
  return group;
}

// Builds an EVP_PKEY of P-256 from its parts; `priv` may be null for a public key.
PkeyPtr pkeyFromParts(const BIGNUM* priv, ByteView point) {
  BldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  // The builder keeps only pointers to these values until OSSL_PARAM_BLD_to_param copies them, so
  // priv and point must stay valid until then. Length 0 lets OpenSSL measure the name itself.
  if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurveName, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1 ||
      (priv && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv) != 1))
    return nullptr;
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  int selection = priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) return nullptr;
  return PkeyPtr(key);
}

}  // namespace

struct EcKey {
  PkeyPtr pkey;
};

void EcKeyFree::operator()(EcKey* key) const { delete key; }

// Both the private and the public part are set on the key.
std::optional<EcPair> ecKeyOf(std::span<const std::uint8_t, 32> scalar) {
  const EC_GROUP* group = p256();
  BnPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  // Accepts 1 up to the group order minus 1. On nullopt newIdentity moves on to a random scalar,
  // or draws the next one.
  if (!d || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) return std::nullopt;
  PointPtr point(EC_POINT_new(group));
  // With the second point and scalar null, this computes d times the generator, which is the
  // public point.
  if (!point || EC_POINT_mul(group, point.get(), d.get(), nullptr, nullptr, nullptr) != 1) return std::nullopt;
  Point raw;
  if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, raw.data(), raw.size(), nullptr) !=
      kPointSize)
    return std::nullopt;
  PkeyPtr key = pkeyFromParts(d.get(), raw);
  if (!key) return std::nullopt;
  return EcPair{EcKeyPtr(new EcKey{std::move(key)}), raw};
}

std::expected<Key, Error> ecdh(const EcKey& key, ByteView raw) {
  PointPtr point(EC_POINT_new(p256()));
  // A product with a point off the curve could reveal bits of the private key, so the point is
  // checked before any derivation. The on-curve test gives 0 for no and -1 for an error; comparing
  // with 1 rejects both.
  if (!point || EC_POINT_oct2point(p256(), point.get(), raw.data(), raw.size(), nullptr) != 1 ||
      EC_POINT_is_on_curve(p256(), point.get(), nullptr) != 1)
    return fail("bad public key");
  PkeyPtr peer = pkeyFromParts(nullptr, raw);
  if (!peer) return fail("bad public key");

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
  Key secret{};
  // Goes in as the room available and comes back as the bytes written; anything but the full
  // 32-byte X coordinate is refused.
  std::size_t len = secret.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != secret.size())
    return fail("key agreement failed");
  return secret;
}

}  // namespace kx::crypto::backend
