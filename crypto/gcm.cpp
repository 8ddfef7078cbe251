// The parts of Gcm that do not depend on the crypto library; the cipher itself is in
// openssl/gcm.cpp and cng/gcm.cpp.
#include "crypto/gcm.hpp"

namespace kx::crypto {

void Gcm::sealAppend(Bytes& out, const Nonce& nonce, ByteView plain, ByteView ad) {
  std::size_t at = out.size();
  out.resize(at + plain.size() + kTagSize);
  seal(out.data() + at, nonce, plain, ad);
}

Nonce recordNonce(std::uint32_t fileIndex, std::uint64_t recordIndex) {
  Nonce n{};
  for (int i = 0; i < 4; ++i) n[i] = static_cast<std::uint8_t>(fileIndex >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(recordIndex >> (56 - 8 * i));
  return n;
}

}  // namespace kx::crypto
