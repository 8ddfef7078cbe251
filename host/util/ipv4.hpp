// Dotted IPv4 addresses as numbers and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// The address as a number in host order (192.168.1.2 → 0xC0A80102), or nullopt when the
// text is not exactly four decimal parts.
std::optional<std::uint32_t> parseIPv4(std::string_view text);

std::string dottedIPv4(std::uint32_t address);

}  // namespace kx
