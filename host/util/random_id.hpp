// Identifiers and tokens from the operating system's cryptographic random source, and the
// wall clock in the unit every time field of the host uses.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

// n lowercase hexadecimal characters made from n/2 random bytes (integer division, so an
// odd n yields n-1 characters), high nibble first. Lengths in use: 8 (staging folders),
// 12 (clip and queue ids), 16 (host, device and transfer ids), 32 (tokens, host key).
// The source is getrandom(2); if the kernel refuses it the process ends, because an id
// or token from a weaker source would be guessable.
std::string rid(int n);

// Milliseconds since the Unix epoch.
std::int64_t nowMs();

}  // namespace kx
