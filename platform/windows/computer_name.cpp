// The PC's name as its owner set it (Settings → System → About), in UTF-8.
#include <windows.h>

#include <string>

#include "platform/system.hpp"
#include "platform/windows/utf16.hpp"

namespace kx::sys {

std::string computerName() {
  // A DNS label is at most 63 characters; the buffer has room to spare.
  wchar_t name[256] = {};
  DWORD size = 256;
  // The DNS host name keeps the case and length the owner typed; the NetBIOS name is cut
  // to 15 characters and upper case.
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
    size = 256;
    if (!::GetComputerNameW(name, &size)) return {};
  }
  return platform::windows::fromUtf16(std::wstring_view(name, size));
}

}  // namespace kx::sys
