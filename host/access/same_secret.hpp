// Comparing a secret someone sent (the host key, a window code) with the real one.
#pragma once

#include <string_view>

namespace kx {

// Whether `given` equals `expected`. The time taken depends only on the lengths, never on
// where the two first differ, so a caller cannot find a secret one character at a time.
// An empty `expected` never matches: an unset secret admits nobody.
bool sameSecret(std::string_view given, std::string_view expected);

}  // namespace kx
