// The long-term P-256 identity of this host and the keys it derives with peers.
//
// The private scalar is kept in the settings as 64 hex digits; the public key is
// derived at start and published as 88 characters of Base64 (uncompressed point).
// A peer's shared secret is cached per public-key text (ECDH once per peer), for the
// kSharedCacheSize keys used most recently: devices choose their keys, so the cache must
// not grow with every key one of them makes up. Derived keys are computed afresh for
// every request.
#pragma once

#include <expected>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"
#include "crypto/error.hpp"
#include "crypto/gcm.hpp"

namespace kx::crypto {

namespace backend {
struct EcKey;  // the private key in the platform crypto library's own form
struct EcKeyFree {
  void operator()(EcKey* key) const;
};
using EcKeyPtr = std::unique_ptr<EcKey, EcKeyFree>;
}  // namespace backend

// The HKDF salt shared by every derivation on every device.
inline constexpr std::string_view kHkdfSalt = "Quillmark P7Q z3";

class Identity {
 public:
  static constexpr std::size_t kSharedCacheSize = 1024;

  // The public key text: standard Base64 of 0x04 || X || Y, always 88 characters.
  const std::string Pub;

  // The ECDH secret (X coordinate) with the peer whose key text is `pub`. Fails with
  // "bad public key" unless `pub` is Base64 of a 65-byte uncompressed curve point.
  // Takes the identity's own mutex; safe from any thread.
  std::expected<Key, Error> shared(const std::string& pub);
  // HKDF-SHA256(shared(pub), salt, label) of 32 bytes.
  std::expected<Key, Error> hk(const std::string& pub, std::string_view label);
  // How many peers' shared secrets are cached now.
  std::size_t cachedPeers();

  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
  ~Identity();

 private:
  friend struct IdentityMaker;
  Identity(backend::EcKeyPtr key, std::string pub);

  struct Cached {
    Key secret;
    std::list<std::string>::iterator use;  // its place in uses_
  };

  backend::EcKeyPtr key_;
  std::mutex mu_;
  std::map<std::string, Cached, std::less<>> cache_;
  std::list<std::string> uses_;  // keys of cache_, most recently used first
};

struct NewIdentity {
  std::unique_ptr<Identity> identity;
  std::string privHex;  // 64 lowercase hex digits to store back into the settings
};

// Makes the identity from the settings field `priv`: hex of 1 to 32 bytes, left-padded
// to 32, that is a valid P-256 scalar. Anything else (empty, not hex, too long, zero
// or not below the group order) gives a fresh random key.
NewIdentity newIdentity(std::string_view privHex);

Key hkdf32(ByteView ikm, ByteView salt, ByteView info);

}  // namespace kx::crypto
