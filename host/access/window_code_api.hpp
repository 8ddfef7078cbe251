// Minting the one-time codes that open the host window (window_codes.hpp).
#pragma once

#include <string>

namespace kx {

class Host;

// A fresh one-time window code. Takes the host mutex itself.
std::string mintWindowCode(Host& h);

}  // namespace kx
