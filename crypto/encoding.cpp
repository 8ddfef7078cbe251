/*
 * Turns bytes into padded Base64 or lowercase hex text and back again. Both Base64 directions rest
 * on one alphabet, from which the reverse table is built at compile time. The decoders build their
 * output as they go but hand it over only when the whole text is valid; otherwise the caller gets
 * just an Error.
 */
#include "crypto/encoding.hpp"

#include <array>

namespace kx::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet map to -1. That includes '=', so padding in a wrong place is refused
// like any other bad character.
constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = makeDecodeTable();

std::unexpected<Error> illegalAt(std::size_t pos) {
  return fail("illegal base64 data at input byte " + std::to_string(pos));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string b64(ByteView data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5, 46
  // and so "TWFu".
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  // A single leftover byte fills two characters, the second ending in four zero bits: "M" becomes
  // "TQ==".
  if (rest == 1) {
    std::uint32_t v = data[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<Bytes, Error> unb64(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::size_t i = 0;
  for (; i < text.size(); i += 4) {
    // A short last group is refused at its start: "TWFuTQ" fails at byte 4.
    if (i + 4 > text.size()) return illegalAt(i);
    int q[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && k >= 2 && i + 4 == text.size()) {
        // Padding only at the very end, and "x=y=" is not padding.
        if (k == 2 && text[i + 3] != '=') return illegalAt(i + 2);
        q[k] = 0;
        ++pad;
        continue;
      }
      int d = kDecode[static_cast<unsigned char>(c)];
      if (d < 0 || pad > 0) return illegalAt(i + k);
      q[k] = d;
    }
    // For "TQ==" v is 0x4D0000 and yields one byte. "TR==" gives 0x4D1000, whose leftover bits are
    // not zero, so the error points at the 'R', the last character before the padding.
    std::uint32_t v = (q[0] << 18) | (q[1] << 12) | (q[2] << 6) | q[3];
    // Unused bits of a padded quantum must be zero, otherwise two texts would decode alike.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return illegalAt(i + 3 - pad);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string hexOf(ByteView data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (auto b : data) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::expected<Bytes, Error> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return fail("odd length hex string");
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    // Checked before the shift, as -1 is no digit. The position is that of the first bad
    // character: "4g" reports 1.
    if (hi < 0 || lo < 0) return fail("invalid hex byte at " + std::to_string(hi < 0 ? i : i + 1));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace kx::crypto
