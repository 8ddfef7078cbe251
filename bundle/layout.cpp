/*
 * Turns an ordered list of entries into an exact byte map of one stream, and cuts ranges of that
 * stream into pieces. checkEntries cleans an offered list and accepts it only when layoutOf, which
 * builds each header through bndHeader and jsStr, arrives at the offered total. walkLay then maps
 * a stream range onto headers, file data and the end mark through a callback, so reading and
 * writing share one set of offsets. Nothing here keeps state between calls.
 */
#include "bundle/layout.hpp"

#include <algorithm>

#include "host/json/coerce.hpp"

namespace kx::bundle {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF are not valid).
std::size_t utf8SeqLen(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // counts as invalid. Only b(0) is read unchecked: `s` must not be empty.
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// Most significant byte first: 258 becomes 00 00 01 02.
void putU32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

std::string jsStr(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t n = utf8SeqLen(text.substr(i));
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        // Only one byte is skipped, so the next one may still start a valid sequence. E2 82 41
        // gives two U+FFFD and then "A".
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

Bytes bndHeader(std::string_view rel, std::int64_t size) {
  std::string text = "{\"p\":" + jsStr(rel) + ",\"s\":" + std::to_string(size) + "}";
  Bytes h;
  h.reserve(8 + text.size());
  for (char c : std::string_view("KXB1")) h.push_back(static_cast<std::uint8_t>(c));
  // The length counts the bytes of the text after escaping, without the 8 bytes in front of it.
  putU32(h, static_cast<std::uint32_t>(text.size()));
  h.insert(h.end(), text.begin(), text.end());
  return h;
}

// Each header's own length decides where its data starts. A single entry "a.txt" of 5 bytes has a
// 19-byte text and so a 27-byte header: DOff is 27, EndOff 32 and Total 40.
Layout layoutOf(const std::vector<Entry>& entries) {
  Layout lay;
  lay.Items.reserve(entries.size());
  std::int64_t offset = 0;
  for (const auto& e : entries) {
    LayoutItem it{e.Rel, e.Size, bndHeader(e.Rel, e.Size), offset, 0};
    it.DOff = offset + static_cast<std::int64_t>(it.H.size());
    offset = it.DOff + e.Size;
    lay.Items.push_back(std::move(it));
  }
  lay.EndOff = offset;
  for (char c : std::string_view("KXBE")) lay.End.push_back(static_cast<std::uint8_t>(c));
  putU32(lay.End, static_cast<std::uint32_t>(entries.size()));
  lay.Total = offset + 8;
  return lay;
}

std::optional<std::vector<Entry>> checkEntries(const json::Value* value, std::int64_t size) {
  if (!value || !value->isArray()) return std::nullopt;
  const auto& items = value->arr();
  if (items.empty() || items.size() > MAX_ENTRIES) return std::nullopt;
  // Sizes are summed as the list is read: a list whose files alone pass the offered
  // size is turned away at once, and no later sum can overflow. No real stream comes
  // near 2^62 bytes, so such an offer is refused outright.
  if (size < 8 || size > (std::int64_t{1} << 62)) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(items.size());
  std::int64_t dataBytes = 0;
  for (const auto& item : items) {
    // An item that is not an object, or whose rel is empty, stays in the list as "file", so entry
    // indexes keep matching positions in the offered array.
    Entry e{"file", 0};
    if (item.isObject()) {
      std::string rel = json::jsString(item.find("rel"));
      if (!rel.empty()) e.Rel = json::jsSlice(rel, MAX_REL_UNITS);
      e.Size = json::jsInt(item.find("size"));
    }
    if (e.Size > size) return std::nullopt;
    dataBytes += e.Size;
    if (dataBytes > size) return std::nullopt;
    entries.push_back(std::move(e));
  }
  // Headers and the end mark count as well, so "a.txt" with 5 bytes passes only for an offered
  // size of 40.
  if (layoutOf(entries).Total != size) return std::nullopt;
  return entries;
}

const char* pieceName(Piece p) {
  switch (p) {
    case Piece::head: return "head";
    case Piece::data: return "data";
    case Piece::end: return "end";
  }
  return "?";
}

// In that 40-byte stream, offset 20 and length 15 give three calls: 7 header bytes from 20, 5 data
// bytes from 0, and 3 end-mark bytes from 0. A length of 0 makes no call. Pieces before an overrun
// have already gone to fn when the error is returned.
Status walkLay(const Layout& layout, std::int64_t offset, std::int64_t length, const PieceFn& fn) {
  if (offset < 0 || length < 0) return fail("bundle overrun");
  const auto& items = layout.Items;
  // The last entry whose header starts at or before the offset.
  auto it = std::upper_bound(items.begin(), items.end(), offset,
                             [](std::int64_t off, const LayoutItem& item) { return off < item.HOff; });
  std::size_t i = it == items.begin() ? 0 : static_cast<std::size_t>(it - items.begin()) - 1;
  const std::int64_t stop = offset + length;
  std::int64_t pos = offset;
  while (pos < stop) {
    std::int64_t count;
    Status r;
    // A range that starts inside the end mark still has `i` at the last entry, so the position is
    // tested too.
    if (i >= items.size() || pos >= layout.EndOff) {
      count = std::min(stop, layout.Total) - pos;
      if (count < 1) return fail("bundle overrun");
      r = fn(Piece::end, -1, pos - layout.EndOff, count);
    } else if (const auto& item = items[i]; pos < item.DOff) {
      count = std::min(item.DOff, stop) - pos;
      r = fn(Piece::head, static_cast<int>(i), pos - item.HOff, count);
    } else if (pos < item.DOff + item.Size) {
      count = std::min(item.DOff + item.Size, stop) - pos;
      r = fn(Piece::data, static_cast<int>(i), pos - item.DOff, count);
    } else {
      // This entry's data is used up, or it has none: an empty file gets no data call. `pos` stays
      // where it is and the next round looks at the next header or the end mark.
      ++i;
      continue;
    }
    if (!r) return r;
    pos += count;
  }
  return {};
}

}  // namespace kx::bundle
