#include "crypto/gcm.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace kx::crypto {
namespace {

// OpenSSL failing on a valid key, nonce and buffers means the library itself is broken:
// that is not an outcome callers could handle, so it is raised, not returned.
void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("AES-GCM: ") + what + " failed");
}

int asInt(std::size_t n) {
  // Records are at most 64 KiB and texts are bounded by their callers; a single call
  // beyond 2 GiB would be a programming error.
  if (n > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("AES-GCM: input too large");
  return static_cast<int>(n);
}

void setDirection(EVP_CIPHER_CTX* ctx, bool encrypt, const Nonce& nonce) {
  // A null cipher and key keep the key schedule; the GCM implementation uses the same
  // schedule for both directions, so switching costs nothing more than the nonce.
  check(EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), encrypt ? 1 : 0, nullptr), "nonce setup");
}

}  // namespace

struct Gcm::State {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~State() { EVP_CIPHER_CTX_free(ctx); }
};

void Gcm::StateFree::operator()(State* s) const { delete s; }

Gcm::Gcm(std::span<const std::uint8_t, kKeySize> key) : state_(new State) {
  if (!state_->ctx) throw std::bad_alloc();
  // Key once, encrypt direction; the nonce and direction change per call below.
  check(EVP_CipherInit_ex2(state_->ctx, EVP_aes_256_gcm(), key.data(), nullptr, 1, nullptr), "key setup");
}

Gcm::Gcm(Gcm&&) noexcept = default;
Gcm& Gcm::operator=(Gcm&&) noexcept = default;
Gcm::~Gcm() = default;

void Gcm::seal(std::uint8_t* out, const Nonce& nonce, ByteView plain, ByteView ad) {
  setDirection(state_->ctx, true, nonce);
  int len = 0;
  if (!ad.empty()) check(EVP_EncryptUpdate(state_->ctx, nullptr, &len, ad.data(), asInt(ad.size())), "additional data");
  int written = 0;
  if (!plain.empty()) {
    check(EVP_EncryptUpdate(state_->ctx, out, &len, plain.data(), asInt(plain.size())), "encrypt");
    written = len;
  }
  check(EVP_EncryptFinal_ex(state_->ctx, out + written, &len), "final");
  check(EVP_CIPHER_CTX_ctrl(state_->ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()), "tag");
}

bool Gcm::open(std::uint8_t* out, const Nonce& nonce, ByteView sealed, ByteView ad) {
  if (sealed.size() < kTagSize) return false;
  std::size_t n = sealed.size() - kTagSize;
  setDirection(state_->ctx, false, nonce);
  int len = 0;
  if (!ad.empty()) check(EVP_DecryptUpdate(state_->ctx, nullptr, &len, ad.data(), asInt(ad.size())), "additional data");
  int written = 0;
  if (n > 0) {
    check(EVP_DecryptUpdate(state_->ctx, out, &len, sealed.data(), asInt(n)), "decrypt");
    written = len;
  }
  // The tag buffer is only read by OpenSSL despite the non-const parameter.
  auto* tag = const_cast<std::uint8_t*>(sealed.data() + n);
  check(EVP_CIPHER_CTX_ctrl(state_->ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag), "set tag");
  return EVP_DecryptFinal_ex(state_->ctx, out + written, &len) == 1;
}

}  // namespace kx::crypto
