// Windows passes a program one command-line string, which the program splits itself. Nearly
// every program (those built on the Microsoft C runtime, PowerShell and the browsers among
// them) splits it by the rules CommandLineToArgvW follows; these helpers write the string
// that those rules read back as the intended arguments, whatever characters they hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx::platform::windows {

// `arg` as one argument: unchanged when it is not empty and holds no space, tab, line feed,
// vertical tab or quote; otherwise in quotes, with each quote escaped and the backslashes
// before a quote or before the closing quote doubled.
std::wstring quoteArg(std::wstring_view arg);

// The command line that starts `program` with `args`. The program comes first, in quotes,
// which the rules read up to the next quote without escapes; it is a file path, and Windows
// file names cannot hold a quote.
std::wstring commandLine(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace kx::platform::windows
