/*
 * Looks a Windows error code up in the system's message table and falls back to the number itself,
 * so the result is never empty.
 */
#include "platform/windows/system_error.hpp"

#include <windows.h>

#include "platform/windows/utf16.hpp"

namespace kx::platform::windows {

std::string systemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  // Some system messages hold inserts such as %1; no arguments are passed here, so they must stay
  // unexpanded.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD units = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = units > 0 && text ? fromUtf16(std::wstring_view(text, units)) : std::string();
  ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

}  // namespace kx::platform::windows
