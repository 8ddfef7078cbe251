// How a download names its file to the browser, and where a ranged request starts.
// Pure functions: no host, no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// Percent-encoding as JavaScript's encodeURIComponent does it: A-Z a-z 0-9 and
// - _ . ! ~ * ' ( ) stay, every other byte of the UTF-8 text becomes "%XX" (uppercase).
std::string encodeURIComponent(std::string_view text);

// The Content-Disposition value for `name`: a plain filename in which characters
// outside printable ASCII, double quotes and backslashes are "_" (old browsers read
// it), and the exact name in filename* (RFC 5987).
std::string disposition(std::string_view name);

struct RangeStart {
  std::int64_t start = 0;  // first byte of the record that holds the wanted offset
  bool ranged = false;     // the request carried a "bytes=N-" Range
};

// Reads a "Range" header value: "bytes=N-..." asks for plain offset N (at most `size`);
// anything else means the whole file. The start is rounded down to a record boundary,
// because only whole records can be sealed and opened.
RangeStart rangeStart(std::string_view rangeHeader, std::int64_t size);

}  // namespace kx
