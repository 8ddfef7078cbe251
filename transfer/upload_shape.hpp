// Whether the body of an upload request can be whole sealed records of a file from a
// plain offset on. Pure arithmetic, so every edge of the rule can be checked alone.
#pragma once

#include <cstdint>
#include <optional>

namespace kx {

namespace http {
struct Request;
}

// The plain offset a chunk request names in "?off=": read as a number and truncated;
// missing or unreadable is 0. Values beyond any file come back as -1, which no shape
// check or pipe accepts.
std::int64_t chunkOffsetOf(const http::Request& req);

// A body of `length` sealed bytes (nullopt: no known length) at plain `offset` of a file
// of `size` bytes fits when the offset is a non-negative multiple of 65536 and the body is
//  - whole records (65552 bytes each) that end at or before the file's end, or
//  - whole records and then the file's short last record (16 or more bytes beyond the
//    whole records), ending exactly at the file's end.
// A remainder of 1 to 15 bytes never fits.
bool chunkFits(std::int64_t offset, std::optional<std::uint64_t> length, std::int64_t size);

}  // namespace kx
