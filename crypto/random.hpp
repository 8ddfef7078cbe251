// The system's secure random source, for ids and secrets outside this module.
#pragma once

#include <cstdint>
#include <span>

namespace kx::crypto {

// Fills `out` with secure random bytes; throws std::runtime_error when the system's source
// fails (no caller can go on without it).
void randomBytes(std::span<std::uint8_t> out);

}  // namespace kx::crypto
