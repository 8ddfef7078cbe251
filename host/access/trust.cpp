/*
 * Works on two parts of the settings side by side: the list of trusted ids and the map of their
 * keys. The list decides: a key whose id is not listed counts as absent.
 */
#include "host/access/trust.hpp"

#include <algorithm>

#include "host/host.hpp"

namespace kx {

bool isTrustedL(const Host& h, const std::string& id) {
  return std::find(h.cfg.Trusted.begin(), h.cfg.Trusted.end(), id) != h.cfg.Trusted.end();
}

const std::string* trustedKeyL(const Host& h, const std::string& id) {
  if (!isTrustedL(h, id)) return nullptr;
  auto it = h.cfg.TrustedKeys.find(id);
  return it == h.cfg.TrustedKeys.end() || it->second.empty() ? nullptr : &it->second;
}

bool trustedSenderL(const Host& h, const Dev& device) {
  const std::string* key = trustedKeyL(h, device.ID);
  return key && !device.Pub.empty() && *key == device.Pub;
}

void rememberTrustedKeyL(Host& h, const std::string& id, const std::string& pub) {
  // Leaving early when a key is stored also spares a settings save at each later join.
  if (pub.empty() || !isTrustedL(h, id) || trustedKeyL(h, id)) return;
  h.cfg.TrustedKeys[id] = pub;
  h.saveCfg();
}

void setTrustL(Host& h, const std::string& id, bool on) {
  // Trusting an id again keeps the key it was trusted with when it has not joined since.
  const std::string* stored = trustedKeyL(h, id);
  const std::string* joined = h.access.keys.keyOf(id);
  // Copied before the erase below, because stored points into TrustedKeys and would dangle.
  std::string key = joined ? *joined : stored ? *stored : std::string();
  std::erase(h.cfg.Trusted, id);
  h.cfg.TrustedKeys.erase(id);
  if (on) {
    h.cfg.Trusted.push_back(id);
    if (!key.empty()) h.cfg.TrustedKeys[id] = key;
  }
  h.saveCfg();
}

}  // namespace kx
