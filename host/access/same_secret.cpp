#include "host/access/same_secret.hpp"

namespace kx {

bool sameSecret(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  // Every byte is looked at, and the branches do not depend on the bytes: the volatile
  // accumulator keeps the compiler from stopping at the first difference.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff = diff | static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

}  // namespace kx
