/*
 * Answers questions about live apps with a fresh lookup in h.apps each time; an unknown id gives
 * false or nothing, and the name is returned as a copy.
 */
#include "apps/app_lookup.hpp"

#include <algorithm>

#include "host/host.hpp"

namespace kx {

bool appKnownL(const Host& h, const std::string& id) { return h.apps.contains(id); }

std::optional<std::string> appNameL(const Host& h, const std::string& id) {
  auto it = h.apps.find(id);
  if (it == h.apps.end()) return std::nullopt;
  return it->second.Name;
}

bool appTakesBundlesL(const Host& h, const std::string& id) {
  auto it = h.apps.find(id);
  if (it == h.apps.end()) return false;
  const auto& caps = it->second.Caps;
  return std::find(caps.begin(), caps.end(), "bundle") != caps.end();
}

}  // namespace kx
