// Value syntax of Go's strconv, as the command line accepts it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kx::goflag {

// Go's error words for a value that cannot be used.
inline constexpr std::string_view kParseError = "parse error";
inline constexpr std::string_view kRangeError = "value out of range";

// strconv.ParseBool: 1 t T TRUE true True 0 f F FALSE false False.
std::expected<bool, std::string_view> parseBool(std::string_view s);

// strconv.ParseInt(s, 0, bits): optional sign, then decimal, 0x/0X hex, 0o/0O or a
// leading 0 octal, 0b/0B binary; underscores only between digits or after a base prefix.
// Values outside a signed integer of `bits` bits give kRangeError.
std::expected<std::int64_t, std::string_view> parseInt(std::string_view s, int bits);

// strconv.Quote for the printable ASCII texts the usage shows.
std::string quote(std::string_view s);

}  // namespace kx::goflag
