/*
 * Turns a stored hex scalar into a P-256 key pair, or draws a random one, and derives symmetric
 * keys with peers from it. hk asks shared for the ECDH secret and runs it through hkdf32 with the
 * fixed salt and the caller's label. shared answers from a cache when it can: a map of secrets
 * plus a list of their order of use, both guarded by mu_.
 */
#include "crypto/identity.hpp"

#include <optional>

#include "crypto/backend.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"

namespace kx::crypto {
namespace {

// Left-pads short input with zeros, so the text "ab" becomes 31 zero bytes and then 0xab. Whether
// the number is in range is left to ecKeyOf.
std::optional<Bytes> scalarFromHex(std::string_view privHex) {
  if (privHex.empty()) return std::nullopt;
  auto raw = unhex(privHex);
  if (!raw || raw->empty() || raw->size() > 32) return std::nullopt;
  Bytes scalar(32 - raw->size(), 0);
  scalar.insert(scalar.end(), raw->begin(), raw->end());
  return scalar;
}

std::optional<backend::EcPair> keyPairOf(const Bytes& scalar) {
  return backend::ecKeyOf(std::span<const std::uint8_t, 32>(scalar.data(), 32));
}

}  // namespace

struct IdentityMaker {
  static std::unique_ptr<Identity> make(backend::EcPair pair) {
    return std::unique_ptr<Identity>(new Identity(std::move(pair.key), b64(pair.point)));
  }
};

Identity::Identity(backend::EcKeyPtr key, std::string pub) : Pub(std::move(pub)), key_(std::move(key)) {}

Identity::~Identity() = default;

NewIdentity newIdentity(std::string_view privHex) {
  if (auto scalar = scalarFromHex(privHex)) {
    if (auto pair = keyPairOf(*scalar)) return {IdentityMaker::make(std::move(*pair)), hexOf(*scalar)};
  }
  // A random 32-byte value is a valid scalar except with probability about 2^-32; draw
  // again in that case rather than reducing it, which would bias the key.
  for (;;) {
    Bytes scalar(32);
    backend::randomBytes(scalar);
    if (auto pair = keyPairOf(scalar)) return {IdentityMaker::make(std::move(*pair)), hexOf(scalar)};
  }
}

std::expected<Key, Error> Identity::shared(const std::string& pub) {
  // Held through the ECDH as well, so two threads cannot both miss on one key and list it twice.
  std::lock_guard lock(mu_);
  if (auto it = cache_.find(pub); it != cache_.end()) {
    // Splicing moves the node without invalidating its iterator, so the map entry needs no update.
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return it->second.secret;
  }

  auto raw = unb64(pub);
  if (!raw || raw->size() != backend::kPointSize || (*raw)[0] != 0x04) return fail("bad public key");
  auto secret = backend::ecdh(*key_, *raw);
  if (!secret) return std::unexpected(secret.error());
  // Evicts before inserting, so a full cache goes from 1024 to 1023 and back. The map entry goes
  // first because its key is read from the list's tail.
  if (cache_.size() >= kSharedCacheSize) {
    cache_.erase(uses_.back());
    uses_.pop_back();
  }
  uses_.push_front(pub);
  cache_.emplace(pub, Cached{*secret, uses_.begin()});
  return *secret;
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

// RFC 5869 with one expand block: PRK = HMAC(salt, ikm); key = HMAC(PRK, info || 0x01).
Key hkdf32(ByteView ikm, ByteView salt, ByteView info) {
  Digest prk = hmacSha256(salt, ikm);
  Bytes block(info.begin(), info.end());
  block.push_back(0x01);
  Digest okm = hmacSha256(prk, block);
  Key out;
  std::copy(okm.begin(), okm.end(), out.begin());
  return out;
}

}  // namespace kx::crypto
