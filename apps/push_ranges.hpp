// What a push still has to send of one file, from the ranges the receiving app says it
// holds. Plain data in, plain data out: no host, no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "host/json/json.hpp"
#include "host/util/ranges.hpp"

namespace kx {

// The most plain bytes one PUT of a push carries (a multiple of the record size).
inline constexpr std::int64_t kPushSegment = std::int64_t{8} << 20;

// The pairs of a JSON list: every element that is itself a list of at least two numbers
// gives one pair (numbers read as whole numbers, anything else skipped); a value that is
// not a list gives none.
std::vector<ByteRange> parseRanges(const json::Value* value);

// The parts of a file of `size` bytes that `held` does not cover: the gaps between the
// held ranges from offset 0, and the tail after the last one. The app's answer is hostile,
// so held ranges may come in any order, overlap, reach past the file or be empty; each
// missing part is widened to whole records (its start down, its end up to a record
// boundary or the file's end), as sealed data can only be sent by whole record.
std::vector<ByteRange> missingParts(const std::vector<ByteRange>& held, std::int64_t size);

// The missing parts cut into segments of at most kPushSegment bytes from each part's
// start; a file of 0 bytes is one empty segment [0, 0).
std::deque<ByteRange> segmentsOf(const std::vector<ByteRange>& missing, std::int64_t size);

// Bytes in `parts` (which do not overlap).
std::int64_t bytesIn(const std::vector<ByteRange>& parts);

// Whether a held range contains `offset`; its end when it does.
std::optional<std::int64_t> heldEndAt(const std::vector<ByteRange>& held, std::int64_t offset);

}  // namespace kx
