/*
 * Reads another app's JSON description into an AppInfo, starting from defaults so that a
 * non-object yields an empty one, and tests the form of ids.
 */
#include "apps/app.hpp"

#include "host/json/coerce.hpp"

namespace kx {

AppInfo infoFrom(const json::Value& obj) {
  AppInfo info;
  if (!obj.isObject()) return info;
  info.ID = json::jsString(obj.find("id"));
  info.Name = json::jsString(obj.find("name"));
  info.Kind = json::jsString(obj.find("kind"));
  auto port = json::jsInt(obj.find("port"));
  // A port above 65535, say 70000, becomes 0, which seenAppL takes as no port given.
  info.Port = port <= 65535 ? static_cast<int>(port) : 0;
  if (const auto* v = obj.find("v")) info.V = *v;
  if (const auto* pub = obj.find("pub"); pub && pub->isString() && pub->str().size() <= kMaxAppPubBytes)
    info.Pub = pub->str();
  if (const auto* caps = obj.find("caps"); caps && caps->isArray()) {
    // Set even for an empty list, so that seenAppL can tell "no capabilities" from "not said" and
    // keep the old ones for the latter.
    info.HasCaps = true;
    const auto& list = caps->arr();
    for (std::size_t i = 0; i < list.size() && i < kMaxAppCaps; ++i) {
      std::string cap = json::jsString(list[i]);
      if (cap.size() <= kMaxAppCapBytes) info.Caps.push_back(std::move(cap));
    }
  }
  return info;
}

bool validAppId(std::string_view id) {
  if (id.empty() || id.size() > kMaxAppIdBytes) return false;
  for (char c : id)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

}  // namespace kx
