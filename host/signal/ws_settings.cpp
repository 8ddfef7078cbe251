// Renaming a device, and the host window's trust list, join PIN and host name.
#include <algorithm>

#include "host/access/trust.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/files.hpp"
#include "host/signal/ws_parts.hpp"

namespace kx {

namespace {

constexpr std::size_t kMaxNameUnits = 40;

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool isPin(const std::string& pin) {
  // Empty (no PIN) or exactly four ASCII digits.
  return pin.empty() ||
         (pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

}  // namespace

void renameDeviceL(Host& h, Dev& device, const json::Value& message) {
  const json::Value* nameValue = message.find("name");
  if (!nameValue || !nameValue->isString()) return;
  std::string name = json::jsSlice(nameValue->str(), kMaxNameUnits);
  if (!name.empty()) {
    device.Name = name;
    if (device.IsHost) {
      h.cfg.Name = name;
      h.saveCfg();
    }
  }
  // Even an empty name refreshes the lists: the page asked, and expects an answer.
  h.broadcastPeers();
}

bool hostSettingsMessageL(Host& h, Dev& window, const std::string& type, const json::Value& message) {
  if (type == "trust") {
    // Trust goes to the id together with the key it joined with.
    setTrustL(h, textOrUndefined(message.find("id")), json::truthy(message.find("on")));
    // Every window of the host (they share its id) shows the list, not only this one.
    h.sendTo(window.ID, h.hostConfig());
    return true;
  }
  if (type == "config") {
    if (const json::Value* pin = message.find("pin"); pin && pin->isString() && isPin(pin->str()))
      h.cfg.Pin = pin->str();
    if (const json::Value* name = message.find("name"); name && name->isString()) {
      std::string_view trimmed = trimSpace(name->str());
      if (!trimmed.empty()) h.cfg.Name = json::jsSlice(trimmed, kMaxNameUnits);
    }
    h.saveCfg();
    h.sendTo(window.ID, h.hostConfig());
    h.broadcastPeers();
    return true;
  }
  return false;
}

}  // namespace kx
