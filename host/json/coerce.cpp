#include "coerce.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "utf8.hpp"

namespace kx::json {

namespace {

// Reads a whole text as a decimal number, the way a strict float parser does: an optional
// sign, digits with an optional fraction and exponent, or Inf/Infinity/NaN.
std::optional<double> readNumber(std::string_view t) {
  if (t.empty()) return std::nullopt;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    t.remove_prefix(1);
    if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  }
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range && r.ptr == t.data() + t.size()) {
    // Too large reads as an infinity and too small as zero, as strtod reports them.
    d = std::strtod(std::string(t).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    return std::nullopt;
  }
  return neg ? -d : d;
}

std::string_view trimSpaces(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string jsString(const Value* v) {
  if (!v) return {};
  if (v->isString()) return v->str();
  if (v->isNumber()) return v->numberText();
  if (v->isBool() && v->asBool()) return "true";
  return {};
}

double jsFloat(const Value* v) {
  if (!v) return 0;
  if (v->isNumber()) return readNumber(v->numberText()).value_or(0);
  if (v->isString()) return readNumber(trimSpaces(v->str())).value_or(0);
  if (v->isBool() && v->asBool()) return 1;
  return 0;
}

std::int64_t jsInt(const Value* v) {
  double d = jsFloat(v);
  if (std::isnan(d) || std::isinf(d) || !(d > 0)) return 0;
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::floor(d));
}

bool truthy(const Value* v) {
  if (!v || v->isNull()) return false;
  if (v->isBool()) return v->asBool();
  if (v->isString()) return !v->str().empty();
  if (v->isNumber()) {
    auto d = readNumber(v->numberText());
    return d && *d != 0;
  }
  return true;
}

namespace {

// Decodes one code point at s[i]; an invalid byte decodes as U+FFFD of length 1.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t* len) {
  char32_t cp = 0;
  const std::size_t n = utf8Seq(s, i, &cp);
  *len = n == 0 ? 1 : n;
  return n == 0 ? 0xFFFD : cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string jsSlice(std::string_view s, std::size_t n) {
  std::string out;
  std::size_t units = 0, i = 0;
  while (i < s.size() && units < n) {
    std::size_t len;
    char32_t cp = decodeAt(s, i, &len);
    std::size_t need = cp >= 0x10000 ? 2 : 1;
    if (units + need > n) {
      // Only the high surrogate would fit: JavaScript keeps a lone surrogate, which
      // cannot be written as UTF-8, so it becomes U+FFFD.
      appendUtf8(out, 0xFFFD);
      break;
    }
    appendUtf8(out, cp);
    units += need;
    i += len;
  }
  return out;
}

std::size_t utf16Length(std::string_view s) {
  std::size_t units = 0, i = 0;
  while (i < s.size()) {
    std::size_t len;
    char32_t cp = decodeAt(s, i, &len);
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace kx::json
