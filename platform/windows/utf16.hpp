// UTF-8 text (the host's) to and from UTF-16 (the Windows API's).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kx::platform::windows {

// The UTF-16 form of `text`; an error when it is not valid UTF-8.
std::expected<std::wstring, std::string> toUtf16(std::string_view text);

// The UTF-16 form of `text` for showing it: each byte that is not UTF-8 becomes U+FFFD, so
// a message always shows something.
std::wstring toUtf16Shown(std::string_view text);

// The UTF-8 form of `units`; an unpaired surrogate becomes U+FFFD, as Windows itself shows it.
std::string fromUtf16(std::wstring_view units);

}  // namespace kx::platform::windows
