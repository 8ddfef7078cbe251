// Environment variables read as Windows keeps them, in UTF-16: user names, and so the
// folders named after them, are often not ASCII, and the narrow getenv would give them in
// the ANSI code page.
#pragma once

#include <string>

namespace kx::platform::windows {

// The variable's value; empty when it is unset or empty.
std::wstring envWide(const wchar_t* name);

// The same in UTF-8.
std::string envUtf8(const wchar_t* name);

}  // namespace kx::platform::windows
