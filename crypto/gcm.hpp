// AES-256-GCM with a 12-byte nonce and a 16-byte tag, the one cipher of every sealed
// record and text.
//
// The key schedule is set up once when the object is made; each call only loads a new
// nonce, which is what makes sealing a file of thousands of records cheap. An object
// holds one context of the platform's crypto library (an OpenSSL cipher context, a CNG
// key) and is therefore used by one thread at a time; make one per request (gcmOf is
// cheap) rather than sharing one between threads. A library failure on valid input
// throws std::runtime_error: no caller could handle it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/bytes.hpp"

namespace kx::crypto {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Key = std::array<std::uint8_t, kKeySize>;
using Nonce = std::array<std::uint8_t, kNonceSize>;

class Gcm {
 public:
  explicit Gcm(std::span<const std::uint8_t, kKeySize> key);
  Gcm(Gcm&&) noexcept;
  Gcm& operator=(Gcm&&) noexcept;
  ~Gcm();

  // Writes the ciphertext followed by the tag to `out`, which must have room for
  // plain.size() + 16 bytes (it may be the same memory as `plain`).
  void seal(std::uint8_t* out, const Nonce& nonce, ByteView plain, ByteView ad);
  // Appends ciphertext and tag to `out`.
  void sealAppend(Bytes& out, const Nonce& nonce, ByteView plain, ByteView ad);
  // Opens `sealed` (ciphertext then tag) into `out`, which must have room for
  // sealed.size() - 16 bytes. False when the input is shorter than a tag or the tag
  // does not verify; `out` then holds garbage that must not be used.
  bool open(std::uint8_t* out, const Nonce& nonce, ByteView sealed, ByteView ad);

 private:
  struct State;  // the back-end's context, keyed once
  struct StateFree {
    void operator()(State* s) const;
  };
  std::unique_ptr<State, StateFree> state_;
};

// Keys are always 32 bytes; anything else does not compile.
inline Gcm gcmOf(std::span<const std::uint8_t, kKeySize> key) { return Gcm(key); }

// The record nonce: file index (32-bit big-endian) then record index (64-bit big-endian).
Nonce recordNonce(std::uint32_t fileIndex, std::uint64_t recordIndex);

}  // namespace kx::crypto
