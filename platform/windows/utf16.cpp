/*
 * Converts between UTF-8 and UTF-16 with two Win32 calls each time: the first, given no buffer,
 * returns the size, and the second fills a string of that size. toUtf16 reports malformed input as
 * an error; the other two replace it and return empty text when they cannot convert.
 */
#include "platform/windows/utf16.hpp"

#include <windows.h>

#include <climits>

namespace kx::platform::windows {

std::expected<std::wstring, std::string> toUtf16(std::string_view text) {
  // The converter fails on a zero length, so without this line empty text would be reported as not
  // UTF-8.
  if (text.empty()) return std::wstring();
  if (text.size() > INT_MAX) return std::unexpected("text too long");
  const int length = static_cast<int>(text.size());
  // Given an explicit length, the count includes no terminator: a two-byte "é" gives 1 unit, a
  // four-byte emoji 2.
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (units <= 0) return std::unexpected("text is not UTF-8");
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), units);
  return out;
}

std::wstring toUtf16Shown(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  // Without MB_ERR_INVALID_CHARS a byte that is not UTF-8 is written as U+FFFD.
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (units <= 0) return {};
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), units);
  return out;
}

std::string fromUtf16(std::wstring_view units) {
  if (units.empty() || units.size() > INT_MAX) return {};
  const int length = static_cast<int>(units.size());
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate is written as U+FFFD.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, units.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, units.data(), length, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace kx::platform::windows
