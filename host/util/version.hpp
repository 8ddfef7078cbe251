// The protocol version a peer speaks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/json/json.hpp"

namespace kx {

// The peer's version: when `v` is a string that begins with digits, a dot and digits, that
// leading part ("1.5" of "1.5.2"); otherwise inferred from what the peer sent: "1.2" with
// capabilities, "1.1" with a public key, else "1.0". `v` may be nullptr (not sent).
std::string verOf(const json::Value* v, std::size_t capsCount, std::string_view pub);

}  // namespace kx
