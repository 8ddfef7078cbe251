#include "clip/clip_text.hpp"

#include <algorithm>
#include <cstdint>

namespace kx {

namespace {

// The Unicode white-space characters (those a person's copy may carry around a word).
bool isSpaceCodePoint(std::uint32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point starting at `at` and its length in bytes; a byte that starts no valid
// sequence counts as one character that is no space.
std::pair<std::uint32_t, std::size_t> codePointAt(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(at);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > s.size()) return {0xFFFD, 1};
  std::uint32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return {c, len};
}

// The byte length of the white space that ends at `end`, for trimming from the back.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80 && end - start < 3) --start;
  if (start > 0) --start;
  auto [c, len] = codePointAt(s, start);
  return start + len == end && isSpaceCodePoint(c) ? len : 0;
}

bool holdsSpace(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    auto [c, len] = codePointAt(s, at);
    if (isSpaceCodePoint(c)) return true;
    at += len;
  }
  return false;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  // `prefix` is lower case.
  return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char p, char c) {
           return p == (c >= 'A' && c <= 'Z' ? c + 32 : c);
         });
}

// http(s):// then a first character that is none of "/$.?#" and at least one more.
bool isWebAddress(std::string_view word) {
  std::string_view rest;
  if (startsWithNoCase(word, "https://")) rest = word.substr(8);
  else if (startsWithNoCase(word, "http://")) rest = word.substr(7);
  else return false;
  if (rest.empty() || std::string_view("/$.?#").find(rest[0]) != std::string_view::npos) return false;
  // At least one more character of any kind after the first (the word holds no space).
  return codePointAt(rest, 0).second < rest.size();
}

// "www." then a name without dots, a dot and at least one more character.
bool isBareWww(std::string_view word) {
  if (!startsWithNoCase(word, "www.")) return false;
  std::string_view rest = word.substr(4);
  std::size_t dot = rest.find('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < rest.size();
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto [c, len] = codePointAt(text, start);
    if (!isSpaceCodePoint(c)) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t len = spaceBefore(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(start, end - start);
}

std::string clipLinkOf(std::string_view text) {
  std::string_view word = trimSpace(text);
  if (word.empty() || word.size() > kMaxLinkBytes || holdsSpace(word)) return {};
  if (isWebAddress(word)) return std::string(word);
  if (isBareWww(word)) return "https://" + std::string(word);
  return {};
}

std::string clipKindOf(std::string_view text) {
  if (!clipLinkOf(text).empty()) return "link";
  std::string_view word = trimSpace(text);
  bool digits = word.size() >= 4 && word.size() <= 8 &&
                std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? "code" : "text";
}

}  // namespace kx
