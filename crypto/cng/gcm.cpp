// AES-256-GCM over Windows CNG: the key object is made once per Gcm (one file, one
// text), and each record is one BCryptEncrypt or BCryptDecrypt with its own nonce,
// additional data and tag.
#include "crypto/gcm.hpp"

#include "crypto/cng/status.hpp"

namespace kx::crypto {
namespace {

// The provider is opened and switched to GCM on the first call, and later calls share it. The mode
// has to be set before a key is generated, because a key takes its chaining mode from the provider
// at that moment.
BCRYPT_ALG_HANDLE aesGcm() {
  static const cng::AlgHandle alg = [] {
    cng::AlgHandle a = cng::openAlgorithm(BCRYPT_AES_ALGORITHM);
    cng::check(BCryptSetProperty(a.get(), BCRYPT_CHAINING_MODE,
                                 reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                 sizeof(BCRYPT_CHAIN_MODE_GCM), 0),
               "BCryptSetProperty(chaining mode)");
    return a;
  }();
  return alg.get();
}

// The returned structure holds pointers, not copies, so the nonce, additional data and tag must
// stay alive until the CNG call returns. BCryptEncrypt writes through the tag pointer, while
// BCryptDecrypt only reads it.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO modeInfo(const Nonce& nonce, ByteView ad, std::uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  // Clears the structure and fills in its size and version, so it must run before the fields are
  // set.
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = cng::inBuf(nonce.data());
  info.cbNonce = kNonceSize;
  info.pbAuthData = ad.empty() ? nullptr : cng::inBuf(ad.data());
  info.cbAuthData = cng::ulong(ad.size());
  info.pbTag = tag;
  info.cbTag = kTagSize;
  return info;
}

}  // namespace

struct Gcm::State {
  cng::KeyHandle key;
};

void Gcm::StateFree::operator()(State* s) const { delete s; }

Gcm::Gcm(std::span<const std::uint8_t, kKeySize> key) : state_(new State) {
  BCRYPT_KEY_HANDLE h = nullptr;
  cng::check(BCryptGenerateSymmetricKey(aesGcm(), &h, nullptr, 0, cng::inBuf(key.data()), kKeySize, 0),
             "BCryptGenerateSymmetricKey");
  state_->key.reset(h);
}

Gcm::Gcm(Gcm&&) noexcept = default;
Gcm& Gcm::operator=(Gcm&&) noexcept = default;
Gcm::~Gcm() = default;

// `out` needs room for plain.size() + kTagSize bytes. `written` counts the ciphertext alone, which
// in GCM is as long as the plain text.
void Gcm::seal(std::uint8_t* out, const Nonce& nonce, ByteView plain, ByteView ad) {
  // The tag goes straight behind the ciphertext.
  auto info = modeInfo(nonce, ad, out + plain.size());
  ULONG written = 0;
  cng::check(BCryptEncrypt(state_->key.get(), cng::inBuf(plain.data()), cng::ulong(plain.size()), &info, nullptr, 0,
                           out, cng::ulong(plain.size()), &written, 0),
             "BCryptEncrypt");
  if (written != plain.size()) throw std::runtime_error("BCryptEncrypt wrote a short ciphertext");
}

bool Gcm::open(std::uint8_t* out, const Nonce& nonce, ByteView sealed, ByteView ad) {
  // Without this check the subtraction below would wrap around. Input of exactly kTagSize bytes is
  // an empty record and still has its tag verified.
  if (sealed.size() < kTagSize) return false;
  std::size_t n = sealed.size() - kTagSize;
  auto info = modeInfo(nonce, ad, cng::inBuf(sealed.data() + n));
  ULONG written = 0;
  NTSTATUS s = BCryptDecrypt(state_->key.get(), cng::inBuf(sealed.data()), cng::ulong(n), &info, nullptr, 0, out,
                             cng::ulong(n), &written, 0);
  // Must come before check(), which would turn a mismatched tag into an exception.
  if (s == cng::kAuthTagMismatch) return false;
  cng::check(s, "BCryptDecrypt");
  return written == n;
}

}  // namespace kx::crypto
