// How the program starts on Windows: its arguments, its allocator and its console.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/system.hpp"
#include "platform/windows/utf16.hpp"

namespace kx::sys {

std::vector<std::string> programArguments(int argc, char** argv) {
  // The C runtime's argv is in the narrow code page, which cannot hold every name a
  // folder argument may have: the wide command line is split again by the same rules.
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(platform::windows::fromUtf16(wide[i]));
  ::LocalFree(wide);
  return args;
}

// The Windows heap gives blocks of its largest sizes back to the system when they are
// freed: there is nothing to tune.
void tuneAllocator() {}

// The heap keeps freed blocks of the smaller sizes committed: compacting it decommits what
// whole free pages it has.
void returnFreedMemory() { ::HeapCompact(::GetProcessHeap(), 0); }

void leaveOwnConsole() {
  // A console with this process alone on it was opened for it (a start from the desktop);
  // with a command prompt on it too, it is the person's and stays.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

}  // namespace kx::sys
