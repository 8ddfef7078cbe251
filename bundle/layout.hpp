// The bundle stream: many small files carried as one continuous stream.
//
// For each entry in list order: "KXB1", the 32-bit big-endian length of the header
// text, the header text {"p":<rel as a JSON string>,"s":<size>}, then the file's bytes;
// after the last entry the end mark "KXBE" and the 32-bit big-endian entry count.
// Both sides know the list beforehand, so every byte's place is known before it
// arrives and header bytes are checked, not parsed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/entry.hpp"
#include "crypto/bytes.hpp"
#include "crypto/error.hpp"
#include "host/json/json.hpp"

namespace kx::bundle {

inline constexpr std::int64_t SMALL = std::int64_t{4} << 20;         // files this small may be bundled
inline constexpr std::size_t MIN_FILES = 3;                          // fewest small files worth a bundle
inline constexpr std::int64_t MAX_BUNDLE = std::int64_t{256} << 20;  // a bundle closes before passing this
inline constexpr std::int64_t PER_FILE_ALLOWANCE = 64;               // room for a header, per file
inline constexpr std::size_t MAX_ENTRIES = 100000;
inline constexpr std::size_t MAX_REL_UNITS = 1000;  // UTF-16 code units

// `text` as a JSON string, byte for byte as a browser's JSON.stringify writes it:
// only '"', '\\' and control characters are escaped (\b \t \n \f \r, else \u00xx);
// everything else, DEL and non-ASCII included, is copied as UTF-8. Invalid UTF-8 is
// written as U+FFFD, one per bad byte.
std::string jsStr(std::string_view text);

// The whole header of one entry: magic, length, text.
Bytes bndHeader(std::string_view rel, std::int64_t size);

struct LayoutItem {
  std::string Rel;
  std::int64_t Size = 0;
  Bytes H;                // the entry's whole header
  std::int64_t HOff = 0;  // stream offset of the header
  std::int64_t DOff = 0;  // stream offset of the data
};

struct Layout {
  std::vector<LayoutItem> Items;
  Bytes End;  // the 8-byte end mark
  std::int64_t EndOff = 0;
  std::int64_t Total = 0;
};

Layout layoutOf(const std::vector<Entry>& entries);

// The cleaned entry list of an offered bundle, or nothing when `value` is not an array
// of 1 to 100,000 items or the list does not describe exactly `size` bytes.
std::optional<std::vector<Entry>> checkEntries(const json::Value* value, std::int64_t size);

enum class Piece { head, data, end };
const char* pieceName(Piece p);

// Called for each piece of a range: kind, entry index (-1 for the end mark), offset
// inside the piece (header, data or end mark) and byte count.
using PieceFn = std::function<Status(Piece kind, int index, std::int64_t offset, std::int64_t count)>;

// Splits the stream range [offset, offset + length) into pieces in stream order.
// Fails with "bundle overrun" for bytes past the end of the stream, or with fn's error.
Status walkLay(const Layout& layout, std::int64_t offset, std::int64_t length, const PieceFn& fn);

}  // namespace kx::bundle
