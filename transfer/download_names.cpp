/*
 * Builds the header value that names a download and works out where a resumed one starts, using
 * nothing but its arguments. The name is written twice, flattened to ASCII and percent-encoded in
 * full.
 */
#include "transfer/download_names.hpp"

#include <algorithm>

#include "crypto/records.hpp"

namespace kx {

namespace {

bool keptByURIComponent(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string encodeURIComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (keptByURIComponent(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string disposition(std::string_view name) {
  std::string plain(name);
  // Works on bytes, not characters: a two-byte UTF-8 letter becomes two underscores.
  for (char& ch : plain) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') ch = '_';
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encodeURIComponent(name);
}

RangeStart rangeStart(std::string_view header, std::int64_t size) {
  RangeStart r;
  constexpr std::string_view prefix = "bytes=";
  if (!header.starts_with(prefix)) return r;
  std::size_t i = prefix.size();
  std::size_t digits = 0;
  std::int64_t wanted = 0;
  for (; i < header.size() && header[i] >= '0' && header[i] <= '9'; ++i, ++digits) {
    // Clamp while reading: a number longer than any file is simply "the end".
    if (wanted <= size) wanted = wanted * 10 + (header[i] - '0');
  }
  // "bytes=-500" has no digits and "bytes=500" no dash, so both mean the whole file. Text after
  // the dash is ignored: "bytes=5-9" still runs to the end.
  if (digits == 0 || i >= header.size() || header[i] != '-') return r;
  wanted = std::min(wanted, size);
  r.ranged = true;
  // An offset in the middle of the third record starts at two full records.
  r.start = wanted - wanted % crypto::kRecord;
  return r;
}

}  // namespace kx
