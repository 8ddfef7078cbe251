/*
 * Decides whether a piece of text names an app on the local network and turns it into a host,
 * port, PIN and plain base URL. Both public readers go through readAddress, which trims the text,
 * takes off the scheme, splits the authority from the tail, then checks port and host, giving
 * nullopt at the first rule broken. White space is judged by code point, not by byte, because
 * trimming has to cut whole UTF-8 sequences. Nothing is kept between calls; trimBlanks returns a
 * view into the caller's text, so that text must outlive it.
 */
#include "apps/address.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "host/json/coerce.hpp"

namespace kx {

namespace {

constexpr std::size_t kMaxAddress = 300;  // UTF-16 code units

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return !s.empty();
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

// The code point of the UTF-8 sequence at s[i] and its length in bytes; an invalid byte
// reads as itself with length 1 (it is never white space).
std::pair<std::uint32_t, std::size_t> codePointAt(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xe2 is 1110 0010, hence three bytes. A
  // continuation byte cannot lead and gives 0.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {b, 1};
  if (len == 1) return {b, 1};
  // The mask keeps only the lead byte's payload, 0x0f for three bytes. E2 80 89 grows from 0x2
  // through 0x80 to 0x2009, a thin space.
  std::uint32_t cp = b & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 0x2) return {b, 1};
    cp = (cp << 6) | (c & 0x3f);
  }
  return {cp, len};
}

bool isSpace(std::uint32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0xa0 || cp == 0x1680) return true;
  if (cp >= 0x2000 && cp <= 0x200a) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000 || cp == 0xfeff;
}

bool holdsSpace(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = codePointAt(s, i);
    if (isSpace(cp)) return true;
    i += len;
  }
  return false;
}

// The value of the last "pin" entry of the tail's query that is exactly four digits.
std::string pinOf(std::string_view tail) {
  // The fragment is cut before the query is looked for, so a '?' behind the '#' starts no query.
  tail = tail.substr(0, tail.find('#'));
  auto q = tail.find('?');
  if (q == std::string_view::npos) return {};
  std::string pin;
  std::string_view query = tail.substr(q + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view entry = query.substr(0, amp);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos && entry.substr(0, eq) == "pin") {
      auto value = entry.substr(eq + 1);
      // An entry that fails here leaves an earlier PIN standing: "pin=1234&pin=99" still gives
      // 1234.
      if (value.size() == 4 && allDigits(value)) pin = value;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pin;
}

std::optional<TypedAddress> readAddress(std::string_view text, bool scanned) {
  std::string_view s = trimBlanks(text);
  if (s.empty() || json::utf16Length(s) > kMaxAddress || holdsSpace(s)) return std::nullopt;
  std::string_view rest = s;
  if (startsWithNoCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (startsWithNoCase(rest, "https://")) {
    rest.remove_prefix(8);
  } else if (scanned) {
    return std::nullopt;
  }
  auto cut = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, cut);
  std::string_view tail = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  TypedAddress a;
  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    auto digits = authority.substr(colon + 1);
    // Five digits at most keep the value under 100000, so the conversion below cannot overflow and
    // needs no error check.
    if (digits.size() > 5 || !allDigits(digits)) return std::nullopt;
    int port = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (port < 1 || port > 65535) return std::nullopt;
    a.Port = port;
    host = authority.substr(0, colon);
  } else if (scanned) {
    return std::nullopt;
  }
  if (!isLocalIPv4(host)) return std::nullopt;
  a.Host = std::string(host);
  a.URL = "http://" + a.Host + ":" + std::to_string(a.Port);
  a.Pin = pinOf(tail);
  return a;
}

}  // namespace

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty()) {
    auto [cp, len] = codePointAt(s, 0);
    if (!isSpace(cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last code point.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) >> 6) == 0x2) --start;
    auto [cp, len] = codePointAt(s, start);
    if (start + len != s.size() || !isSpace(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

bool isLocalIPv4(std::string_view text) {
  std::array<int, 4> n{};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    std::size_t start = i;
    while (i < text.size() && isDigit(text[i]) && i - start < 4) ++i;
    std::size_t len = i - start;
    // The scan above takes up to four digits so that "1234" shows up here as too long.
    if (len == 0 || len > 3) return false;
    if (len > 1 && text[start] == '0') return false;
    std::from_chars(text.data() + start, text.data() + i, n[part]);
    if (n[part] > 255) return false;
  }
  if (i != text.size()) return false;
  auto [a, b, c, d] = n;
  (void)c;
  (void)d;
  return a == 10 || a == 127 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254) ||
         (a == 100 && b >= 64 && b <= 127);
}

std::optional<TypedAddress> typedAddress(std::string_view text) { return readAddress(text, false); }

std::optional<TypedAddress> scannedAddress(std::string_view text) { return readAddress(text, true); }

}  // namespace kx
