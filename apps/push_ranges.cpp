/*
 * Turns the ranges a receiver reports into work for the upload. Parsed pairs are clamped and
 * merged, the gaps between them widened to whole records, and those gaps cut into segments. After
 * a failed send, the same parsed pairs show how far a segment already arrived.
 */
#include "apps/push_ranges.hpp"

#include <algorithm>

#include "crypto/records.hpp"
#include "host/json/coerce.hpp"

namespace kx {

std::vector<ByteRange> parseRanges(const json::Value* value) {
  std::vector<ByteRange> out;
  if (!value || !value->isArray()) return out;
  for (const auto& item : value->arr()) {
    if (!item.isArray() || item.arr().size() < 2) continue;
    const auto& pair = item.arr();
    if (!pair[0].isNumber() || !pair[1].isNumber()) continue;
    out.push_back({json::jsInt(pair[0]), json::jsInt(pair[1])});
  }
  return out;
}

std::vector<ByteRange> missingParts(const std::vector<ByteRange>& held, std::int64_t size) {
  ByteRanges merged;
  for (auto [s, e] : held)
    merged = addRange(std::move(merged), std::clamp<std::int64_t>(s, 0, size), std::clamp<std::int64_t>(e, 0, size));

  auto widen = [size](std::int64_t lo, std::int64_t hi) {
    lo -= lo % crypto::kRecord;
    // The cap comes after rounding up, so a short last record ends at the file's end: with 10-byte
    // records and size 25, a gap 12 to 23 becomes 10 to 25.
    hi = std::min(size, (hi + crypto::kRecord - 1) / crypto::kRecord * crypto::kRecord);
    return ByteRange{lo, hi};
  };
  std::vector<ByteRange> out;
  auto add = [&](std::int64_t lo, std::int64_t hi) {
    if (lo >= hi) return;
    ByteRange part = widen(lo, hi);
    // Widening may make neighbours touch: one part then covers both.
    if (!out.empty() && out.back()[1] >= part[0]) out.back()[1] = std::max(out.back()[1], part[1]);
    else out.push_back(part);
  };
  std::int64_t at = 0;
  for (const auto& [s, e] : merged) {
    add(at, s);
    at = std::max(at, e);
  }
  add(at, size);
  return out;
}

std::deque<ByteRange> segmentsOf(const std::vector<ByteRange>& missing, std::int64_t size) {
  std::deque<ByteRange> out;
  // An empty file has no gaps, and uploadFile would take an empty queue as nothing left to send.
  if (size == 0) {
    out.push_back({0, 0});
    return out;
  }
  for (const auto& [lo, hi] : missing)
    for (std::int64_t at = lo; at < hi; at += kPushSegment) out.push_back({at, std::min(hi, at + kPushSegment)});
  return out;
}

std::int64_t bytesIn(const std::vector<ByteRange>& parts) {
  std::int64_t n = 0;
  for (const auto& [lo, hi] : parts) n += hi - lo;
  return n;
}

std::optional<std::int64_t> heldEndAt(const std::vector<ByteRange>& held, std::int64_t offset) {
  // Ranges are not merged here, so the first match decides, even if a later one reaches further.
  for (const auto& [s, e] : held)
    if (s <= offset && offset < e) return e;
  return std::nullopt;
}

}  // namespace kx
