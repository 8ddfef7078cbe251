/*
 * Builds the next history as a new list: the finished entry goes in first, then older entries are
 * copied behind it until the limit is reached.
 */
#include "clip/clip_history.hpp"

#include "clip/clip_text.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/files.hpp"
#include "host/util/random_id.hpp"

namespace kx {

json::Value clipHistAdd(const json::Value& list, json::Value entry, std::size_t max) {
  std::string text = cutCodePoints(json::jsString(entry.find("text")), kMaxClipChars);
  entry.set("kind", clipKindOf(text));
  entry.set("text", std::move(text));
  if (!entry.find("at")) entry.set("at", nowMs());
  std::string id = json::jsString(entry.find("id"));
  json::Value out = json::Value::array();
  out.push(std::move(entry));
  if (!list.isArray()) return out;
  for (const auto& old : list.arr()) {
    // The new entry is already in, so even a max of 0 yields one entry.
    if (out.arr().size() >= max) break;
    if (!old.isObject() || json::jsString(old.find("id")) == id) continue;
    out.push(old);
  }
  return out;
}

}  // namespace kx
