#include "host/access/identity.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "host/access/trust.hpp"
#include "host/host.hpp"

namespace kx {

namespace {

// Closes and forgets the records of `id` that carry no key. Returns whether one of them
// was connected (the peer lists then change).
bool dropKeylessRecordsL(Host& h, const std::string& id) {
  bool connected = false;
  for (auto it = h.devices.begin(); it != h.devices.end();) {
    Dev& d = it->second;
    if (d.ID != id || d.IsHost || !d.Pub.empty()) {
      ++it;
      continue;
    }
    for (const auto& c : d.socks) c->close();
    connected = connected || !d.socks.empty();
    it = h.devices.erase(it);
  }
  return connected;
}

}  // namespace

const std::string* requiredKeyL(const Host& h, const std::string& id) {
  if (const std::string* trusted = trustedKeyL(h, id)) return trusted;
  return h.access.keys.keyOf(id);
}

std::optional<JoinRefusal> claimIdL(Host& h, const std::string& id, const std::string& pub) {
  const std::string* required = requiredKeyL(h, id);
  if (required && pub != *required) return JoinRefusal{409, "id taken"};
  if (!required && pub.empty()) return std::nullopt;  // a page without a key binds nothing

  std::unordered_set<std::string> withRecords;
  if (h.access.keys.full() && !h.access.keys.keyOf(id)) {
    for (const auto& [token, d] : h.devices) withRecords.insert(d.ID);
  }
  const bool bound = h.access.keys.bind(
      id, pub, [&](const std::string& other) { return withRecords.contains(other) || isTrustedL(h, other); });
  if (!bound) return JoinRefusal{503, "busy"};
  if (!required && dropKeylessRecordsL(h, id)) h.broadcastPeers();
  rememberTrustedKeyL(h, id, pub);
  return std::nullopt;
}

void boundDeviceRecordsL(Host& h) {
  if (h.devices.size() <= kMaxDeviceRecords) return;
  std::vector<std::map<std::string, Dev>::iterator> idle;
  for (auto it = h.devices.begin(); it != h.devices.end(); ++it)
    if (!it->second.IsHost && it->second.socks.empty()) idle.push_back(it);
  // Never-connected records first (a flood of joins that never connect), oldest first.
  std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) {
    if (a->second.EverConnected != b->second.EverConnected) return !a->second.EverConnected;
    return a->second.At < b->second.At;
  });
  std::size_t excess = h.devices.size() - kMaxDeviceRecords;
  for (std::size_t i = 0; i < idle.size() && i < excess; ++i) h.devices.erase(idle[i]);
}

}  // namespace kx
