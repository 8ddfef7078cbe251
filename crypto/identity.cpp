#include "crypto/identity.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <optional>
#include <stdexcept>

#include "crypto/encoding.hpp"

namespace kx::crypto {
namespace {

constexpr std::size_t kPointSize = 65;  // 0x04 || X || Y
constexpr const char* kCurveName = "prime256v1";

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
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, Freer<EVP_KDF_CTX, EVP_KDF_CTX_free>>;

// The curve's group never changes and is only read after this point, so one instance
// serves every thread.
const EC_GROUP* p256() {
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  if (!group) throw std::runtime_error("P-256 is not available in this OpenSSL");
  return group;
}

// Builds an EVP_PKEY of P-256 from its parts; `priv` may be null for a public key.
PkeyPtr pkeyFromParts(const BIGNUM* priv, ByteView point) {
  BldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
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

struct KeyPair {
  PkeyPtr key;
  std::string pub;
};

// A key pair from a 32-byte big-endian scalar; null when the scalar is 0 or not below
// the group order. Both the private and the public part are set on the key.
std::optional<KeyPair> keyPairOf(ByteView scalar32) {
  const EC_GROUP* group = p256();
  BnPtr d(BN_bin2bn(scalar32.data(), static_cast<int>(scalar32.size()), nullptr));
  if (!d || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) return std::nullopt;
  PointPtr point(EC_POINT_new(group));
  if (!point || EC_POINT_mul(group, point.get(), d.get(), nullptr, nullptr, nullptr) != 1) return std::nullopt;
  std::uint8_t raw[kPointSize];
  if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, raw, sizeof raw, nullptr) != kPointSize)
    return std::nullopt;
  PkeyPtr key = pkeyFromParts(d.get(), ByteView(raw, kPointSize));
  if (!key) return std::nullopt;
  return KeyPair{std::move(key), b64(ByteView(raw, kPointSize))};
}

std::optional<Bytes> scalarFromHex(std::string_view privHex) {
  if (privHex.empty()) return std::nullopt;
  auto raw = unhex(privHex);
  if (!raw || raw->empty() || raw->size() > 32) return std::nullopt;
  Bytes scalar(32 - raw->size(), 0);
  scalar.insert(scalar.end(), raw->begin(), raw->end());
  return scalar;
}

}  // namespace

struct IdentityMaker {
  static std::unique_ptr<Identity> make(PkeyPtr key, std::string pub) {
    return std::unique_ptr<Identity>(new Identity(key.release(), std::move(pub)));
  }
};

Identity::Identity(EVP_PKEY* key, std::string pub) : Pub(std::move(pub)), key_(key) {}

Identity::~Identity() { EVP_PKEY_free(key_); }

NewIdentity newIdentity(std::string_view privHex) {
  if (auto scalar = scalarFromHex(privHex)) {
    if (auto pair = keyPairOf(*scalar)) return {IdentityMaker::make(std::move(pair->key), pair->pub), hexOf(*scalar)};
  }
  // A random 32-byte value is a valid scalar except with probability about 2^-32; draw
  // again in that case rather than reducing it, which would bias the key.
  for (;;) {
    Bytes scalar(32);
    if (RAND_priv_bytes(scalar.data(), static_cast<int>(scalar.size())) != 1)
      throw std::runtime_error("random source failed");
    if (auto pair = keyPairOf(scalar)) return {IdentityMaker::make(std::move(pair->key), pair->pub), hexOf(scalar)};
  }
}

std::expected<Key, Error> Identity::shared(const std::string& pub) {
  std::lock_guard lock(mu_);
  if (auto it = cache_.find(pub); it != cache_.end()) {
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return it->second.secret;
  }

  auto raw = unb64(pub);
  if (!raw || raw->size() != kPointSize || (*raw)[0] != 0x04) return fail("bad public key");
  PointPtr point(EC_POINT_new(p256()));
  if (!point || EC_POINT_oct2point(p256(), point.get(), raw->data(), raw->size(), nullptr) != 1 ||
      EC_POINT_is_on_curve(p256(), point.get(), nullptr) != 1)
    return fail("bad public key");
  PkeyPtr peer = pkeyFromParts(nullptr, *raw);
  if (!peer) return fail("bad public key");

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr));
  Key secret{};
  std::size_t len = secret.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != secret.size())
    return fail("key agreement failed");
  if (cache_.size() >= kSharedCacheSize) {
    cache_.erase(uses_.back());
    uses_.pop_back();
  }
  uses_.push_front(pub);
  cache_.emplace(pub, Cached{secret, uses_.begin()});
  return secret;
}

std::size_t Identity::cachedPeers() {
  std::lock_guard lock(mu_);
  return cache_.size();
}

std::expected<Key, Error> Identity::hk(const std::string& pub, std::string_view label) {
  auto secret = shared(pub);
  if (!secret) return std::unexpected(secret.error());
  return hkdf32(*secret, asBytes(kHkdfSalt), asBytes(label));
}

Key hkdf32(ByteView ikm, ByteView salt, ByteView info) {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) throw std::runtime_error("HKDF is not available in this OpenSSL");
  KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) throw std::bad_alloc();
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Key out{};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) throw std::runtime_error("HKDF failed");
  return out;
}

}  // namespace kx::crypto
