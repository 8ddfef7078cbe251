// Sets of received byte ranges, kept as sorted lists of disjoint half-open ranges.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kx {

// [start, end): the bytes start .. end-1.
using ByteRange = std::array<std::int64_t, 2>;
// Sorted by start, disjoint and not touching (addRange keeps them so).
using ByteRanges = std::vector<ByteRange>;

// Adds [a, b) to `ranges`. An empty or reversed range (a >= b) changes nothing. Ranges
// that overlap or touch the new one are merged into it: adding [5, 9) to [[0, 5)] gives
// [[0, 9)].
ByteRanges addRange(ByteRanges ranges, std::int64_t a, std::int64_t b);

}  // namespace kx
