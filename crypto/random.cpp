/*
 * Forwards requests for random bytes to the backend's own source.
 */
#include "crypto/random.hpp"

#include "crypto/backend.hpp"

namespace kx::crypto {

void randomBytes(std::span<std::uint8_t> out) { backend::randomBytes(out); }

}  // namespace kx::crypto
