// The clip history: the last clips that arrived here or were sent from here, newest first.
#pragma once

#include <cstddef>

#include "host/json/json.hpp"

namespace kx {

// The history keeps this many entries.
inline constexpr std::size_t kMaxClipHistory = 20;

// `list` with `entry` in front: the entry's "text" is read as text, cut to kMaxClipChars
// characters and classified ("kind"); it gets "at" = now when it has none. An older entry
// with the same "id" goes (an entry that is not an object is dropped too), and the result
// keeps its first `max` entries.
json::Value clipHistAdd(const json::Value& list, json::Value entry, std::size_t max);

}  // namespace kx
