#include "platform/windows/command_line.hpp"

namespace kx::platform::windows {

std::wstring quoteArg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out(1, L'"');
  for (std::size_t i = 0;; ++i) {
    // Backslashes are literal except in a run that ends at a quote: there each pair reads as
    // one backslash, and an odd one escapes the quote.
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');  // the closing quote follows
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

std::wstring commandLine(std::wstring_view program, const std::vector<std::wstring>& args) {
  std::wstring line = L"\"" + std::wstring(program) + L"\"";
  for (const std::wstring& arg : args) line += L" " + quoteArg(arg);
  return line;
}

}  // namespace kx::platform::windows
