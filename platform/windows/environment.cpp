#include "platform/windows/environment.hpp"

#include <windows.h>

#include "platform/windows/utf16.hpp"

namespace kx::platform::windows {

std::wstring envWide(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1) return {};
  std::wstring value(size, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), size);
  // Changed between the two calls: treat as unset rather than cut it short.
  if (got == 0 || got >= size) return {};
  value.resize(got);
  return value;
}

std::string envUtf8(const wchar_t* name) { return fromUtf16(envWide(name)); }

}  // namespace kx::platform::windows
