#include "version.hpp"

namespace kx {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the leading "digits.digits" of s, or 0 when s does not start that way.
std::size_t leadingVersion(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i == 0 || i == s.size() || s[i] != '.') return 0;
  const std::size_t minor = ++i;
  while (i < s.size() && isDigit(s[i])) ++i;
  return i == minor ? 0 : i;
}

}  // namespace

std::string verOf(const json::Value* v, std::size_t capsCount, std::string_view pub) {
  if (v != nullptr && v->isString()) {
    if (std::size_t n = leadingVersion(v->str())) return v->str().substr(0, n);
  }
  if (capsCount > 0) return "1.2";
  if (!pub.empty()) return "1.1";
  return "1.0";
}

}  // namespace kx
