// Offered file lists as peers send them, cleaned into FileMeta, and the small readers
// every signalling handler applies to peer data. Pure functions: no host, no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/text.hpp"
#include "host/json/json.hpp"
#include "host/offer.hpp"

namespace kx {

inline constexpr std::size_t kMaxOfferFiles = 100000;
inline constexpr std::size_t kMaxFileNameUnits = 255;
inline constexpr std::size_t kMaxFileRelUnits = 1024;

// The offered files of `value` made safe to record: at most the first 100,000 items of a
// JSON array (anything else gives an empty list); an item that is not an object counts
// as an empty one. Name "file" when missing, rel defaults to the name, both cut to
// 255 / 1024 UTF-16 units; size through jsInt, and 0 past kMaxFileSize (2^53, more than
// any disk: such a file cannot be sent, every chunk of it is a "bad range"); a bundle
// list is kept only when it describes exactly the file's size (checkEntries).
std::vector<FileMeta> sanitizeFiles(const json::Value* value);

// One file as peers see it in an offer: {"name", "size", "rel"} plus "bundle" when the
// file is a bundle stream.
json::Value fileToJson(const FileMeta& file);
json::Value filesToJson(const std::vector<FileMeta>& files);

// A sealed text envelope {"n", "c"}: nothing unless `value` is a JSON object; missing
// members read as empty strings (and then fail to open).
std::optional<crypto::EncText> decEnc(const json::Value* value);
json::Value encToJson(const crypto::EncText& enc);

// A member read as text the way a JavaScript peer's String(x) would name an absent
// member: "undefined" when missing, otherwise jsString.
std::string textOrUndefined(const json::Value* value);

// The first n code points of a UTF-8 text (a clip is cut by characters, not UTF-16 units).
std::string cutCodePoints(std::string_view text, std::size_t n);

// Removes every member named `key` from an object value (no-op for other values).
void eraseMember(json::Value& object, std::string_view key);

}  // namespace kx
