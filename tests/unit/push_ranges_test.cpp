// What a push sends of a file, from the ranges the receiving app holds: the ranges read
// from its answer, the missing parts and the segments cut from them.
#include <gtest/gtest.h>

#include "apps/push_ranges.hpp"

using namespace kx;

namespace {

// Checks the range arithmetic behind a partial push, with literal inputs and exact expected lists.
// Ranges are half-open byte offsets: {0, 10} covers 0 to 9, so offset 10 is no longer held. The
// tests follow the data: JSON becomes held ranges, held ranges become missing parts, and parts
// become segments of at most 8 MiB.
constexpr std::int64_t MiB = 1 << 20;
constexpr std::int64_t Rec = 65536;

std::vector<ByteRange> rangesOf(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return parseRanges(v ? &*v : nullptr);
}

}  // namespace

TEST(ParseRanges, Table) {
  struct Case {
    const char* json;
    std::vector<ByteRange> want;
  };
  // A bad entry is skipped by itself and the good ones around it stay: of the six entries in the
  // third case only [3, 4] survives. Fractions are cut off, and a negative start becomes 0.
  const Case cases[] = {
      {"[[0, 10], [20, 30]]", {{0, 10}, {20, 30}}},
      {"[[0, 10, 99]]", {{0, 10}}},
      {"[[0], 5, \"x\", [1, \"2\"], {}, [3, 4]]", {{3, 4}}},
      {"[]", {}},
      {"{\"0\": [0, 1]}", {}},
      {"\"[[0, 1]]\"", {}},
      {"null", {}},
      {"[[1.9, 7.2]]", {{1, 7}}},
      {"[[-5, 3]]", {{0, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(rangesOf(c.json), c.want) << c.json;
  EXPECT_TRUE(parseRanges(nullptr).empty());
}

TEST(MissingParts, Table) {
  struct Case {
    const char* name;
    std::vector<ByteRange> held;
    std::int64_t size;
    std::vector<ByteRange> want;
  };
  // Holes grow outwards to 65536-byte records. With only byte Rec + 1 held, the hole before it
  // widens to {0, 2 * Rec} and the one after it to {Rec, 3 * Rec}; they overlap and become one
  // part.
  const Case cases[] = {
      {"nothing held", {}, 20 * MiB, {{0, 20 * MiB}}},
      {"two holes of a 4 MiB file", {{0, MiB}, {2 * MiB, 3 * MiB}}, 4 * MiB, {{MiB, 2 * MiB}, {3 * MiB, 4 * MiB}}},
      {"all held", {{0, 4 * MiB}}, 4 * MiB, {}},
      {"unsorted and overlapping", {{2 * MiB, 3 * MiB}, {0, MiB}, {Rec, 2 * MiB}}, 4 * MiB, {{3 * MiB, 4 * MiB}}},
      {"past the end and empty ranges", {{3 * MiB, 9 * MiB}, {5, 5}, {7, 2}}, 4 * MiB, {{0, 3 * MiB}}},
      {"mid-record edges widen to records", {{100, 2 * Rec + 7}}, 4 * Rec, {{0, Rec}, {2 * Rec, 4 * Rec}}},
      {"a short last record", {{0, Rec}}, Rec + 10, {{Rec, Rec + 10}}},
      {"widened neighbours merge", {{Rec + 1, Rec + 2}}, 3 * Rec, {{0, 3 * Rec}}},
      {"empty file", {}, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(missingParts(c.held, c.size), c.want) << c.name;
}

TEST(SegmentsOf, EightMiBPiecesFromEachPartsStart) {
  auto three = segmentsOf({{0, 20 * MiB}}, 20 * MiB);
  EXPECT_EQ(std::vector<ByteRange>(three.begin(), three.end()),
            (std::vector<ByteRange>{{0, 8 * MiB}, {8 * MiB, 16 * MiB}, {16 * MiB, 20 * MiB}}));
  auto two = segmentsOf({{MiB, 2 * MiB}, {3 * MiB, 4 * MiB}}, 4 * MiB);
  EXPECT_EQ(std::vector<ByteRange>(two.begin(), two.end()),
            (std::vector<ByteRange>{{MiB, 2 * MiB}, {3 * MiB, 4 * MiB}}));
  // An empty file still gives one segment, {0, 0}, while a file of 5 bytes with nothing missing
  // gives none.
  auto empty = segmentsOf({}, 0);
  EXPECT_EQ(std::vector<ByteRange>(empty.begin(), empty.end()), (std::vector<ByteRange>{{0, 0}}));
  EXPECT_TRUE(segmentsOf({}, 5).empty());
}

TEST(HeldEndAt, FindsTheRangeHoldingAnOffset) {
  std::vector<ByteRange> held{{0, 10}, {20, 30}};
  EXPECT_EQ(heldEndAt(held, 0), 10);
  EXPECT_EQ(heldEndAt(held, 25), 30);
  EXPECT_EQ(heldEndAt(held, 10), std::nullopt);
  EXPECT_EQ(heldEndAt(held, 30), std::nullopt);
  EXPECT_EQ(bytesIn({{0, 10}, {20, 30}}), 20);
}
