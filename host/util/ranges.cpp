/*
 * Merges a new range into a sorted list in one pass, building a fresh list.
 */
#include "ranges.hpp"

#include <algorithm>

namespace kx {

ByteRanges addRange(ByteRanges ranges, std::int64_t a, std::int64_t b) {
  if (a >= b) return ranges;
  ByteRanges out;
  out.reserve(ranges.size() + 1);
  bool inserted = false;
  for (const ByteRange& r : ranges) {
    if (r[1] < a) {
      out.push_back(r);
    } else if (b < r[0]) {
      if (!inserted) {
        out.push_back({a, b});
        inserted = true;
      }
      out.push_back(r);
    } else {
      // The new range grows here and is stored later: [5, 9) meeting [4, 6) becomes [4, 9).
      a = std::min(a, r[0]);
      b = std::max(b, r[1]);
    }
  }
  if (!inserted) out.push_back({a, b});
  return out;
}

}  // namespace kx
