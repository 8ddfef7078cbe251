/*
 * Turns option texts into booleans and integers, giving back one of two fixed error words on
 * failure, and quotes texts for messages. parseInt strips the sign and base prefix, gathers digits
 * in an unsigned 64-bit value, and only then checks underscores and range, so a syntax error wins
 * over an out-of-range one.
 */
#include "go_values.hpp"

#include <limits>

namespace kx::goflag {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  // Above every base parseInt uses, so its digit check rejects the character.
  return 99;
}

// Go's underscoreOK: underscores must sit between digits, or between a base prefix and a
// digit. A leading "0" counts as a prefix digit, so "0_7" is fine.
bool underscoreOK(std::string_view s) {
  // With this state "0x_1F" passes, as the prefix counts as a digit, while "1__2" and "1_" fail.
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

std::expected<bool, std::string_view> parseBool(std::string_view s) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == no) return false;
  }
  return std::unexpected(kParseError);
}

std::expected<std::int64_t, std::string_view> parseInt(std::string_view s, int bits) {
  const std::string_view whole = s;
  if (s.empty()) return std::unexpected(kParseError);
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (!s.empty() && s[0] == '0') {
    // At least one character must follow the prefix: a bare "0x" falls to octal, where 'x' is no
    // digit and gives kParseError.
    if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
      if (s.empty()) return 0;  // "0", "+0", "-0"
    }
  }
  if (s.empty()) return std::unexpected(kParseError);

  // The negative side reaches one further: for 32 bits the limit is 2147483648 with a minus and
  // 2147483647 without. bits must be 1 to 64.
  const std::uint64_t limit = negative ? (std::uint64_t{1} << (bits - 1)) : (std::uint64_t{1} << (bits - 1)) - 1;
  std::uint64_t value = 0;
  bool overflow = false;
  bool sawUnderscore = false;
  for (char c : s) {
    if (c == '_') {  // placement is checked below, on the whole text, as Go does
      sawUnderscore = true;
      continue;
    }
    const int d = digitValue(c);
    if (d >= static_cast<int>(base)) return std::unexpected(kParseError);
    if (!overflow) {
      // Tests before multiplying, since unsigned arithmetic would wrap silently. After an overflow
      // the loop still runs, so a later bad digit gives kParseError.
      if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) {
        overflow = true;
      } else {
        value = value * base + static_cast<unsigned>(d);
      }
    }
  }
  if (sawUnderscore && !underscoreOK(whole)) return std::unexpected(kParseError);
  if (overflow || value > limit) return std::unexpected(kRangeError);
  // Negating while unsigned lets the lowest value through without signed overflow.
  if (negative) return static_cast<std::int64_t>(0 - value);
  return static_cast<std::int64_t>(value);
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace kx::goflag
