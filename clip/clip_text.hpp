// What a clip is: its bounds, and whether it is a link, a one-time code or plain text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// A clip is cut to this many characters (code points) wherever it enters the host.
inline constexpr std::size_t kMaxClipChars = 100000;
// A copy on this PC longer than this many bytes is never shared on its own.
inline constexpr std::size_t kMaxAutoClipBytes = 100000;
// A link is at most this many bytes.
inline constexpr std::size_t kMaxLinkBytes = 4096;

// The text without white space (ASCII and Unicode spaces) at either end.
std::string_view trimSpace(std::string_view text);

// The link that `text` is ("www.example.org" gives "https://www.example.org"), or "" when
// it is no link: one word of at most kMaxLinkBytes bytes, starting with http:// or
// https:// (any case) followed by at least two characters, or "www." + a name + "." + more.
std::string clipLinkOf(std::string_view text);

// "link", "code" (4 to 8 digits and nothing else but white space around them) or "text".
std::string clipKindOf(std::string_view text);

}  // namespace kx
