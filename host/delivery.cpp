// How messages reach browsers: every connection of a device, every record of a device
// id, the host windows; and the two lists every browser keeps (peers, apps).
#include <set>

#include "apps/app_seen.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/util/version.hpp"
#include "queue/queue_host.hpp"

namespace kx {

void Host::send(Dev& device, const json::Value& message) {
  sendEncoded(device, std::make_shared<const std::string>(json::marshal(message)));
}

// All connections share one immutable buffer, so a large message is not copied for each of them.
// The loop relies on close() finishing in the background: if it removed the connection from socks
// right here, the iteration would break.
void Host::sendEncoded(Dev& device, const std::shared_ptr<const std::string>& bytes) {
  for (const auto& c : device.socks) {
    // A full queue means the device stopped reading: drop that connection, keep the others.
    if (!c->enqueue(bytes)) c->close();
  }
}

// Records are keyed by token, so several can carry the same id and each connected one gets the
// message. It is encoded at the first match only, and the pointer then doubles as the result. True
// means that a connected record was found, not that the message was queued or arrived.
bool Host::sendTo(const std::string& id, const json::Value& message) {
  std::shared_ptr<const std::string> bytes;
  for (auto& [token, d] : devices) {
    if (d.ID != id || d.socks.empty()) continue;
    if (!bytes) bytes = std::make_shared<const std::string>(json::marshal(message));
    sendEncoded(d, bytes);
  }
  return bytes != nullptr;
}

bool Host::sendHost(const json::Value& message) {
  // Both hooks see the message before the send, so they run even when no host window is connected.
  trackTotals(message);
  if (qs) qHookL(*this, message);
  return sendTo(cfg.ID, message);
}

bool Host::hostWindowConnectedL() const {
  for (const auto& [token, d] : devices)
    if (d.IsHost && !d.socks.empty()) return true;
  return false;
}

json::Value Host::peerList() const {
  json::Array list;
  json::Value self = json::Value::object();
  // The host's own entry comes first and is not entered in slot, so no device record can replace
  // it.
  self.set("id", cfg.ID);
  self.set("name", cfg.Name);
  self.set("kind", kind);
  self.set("isHost", true);
  self.set("online", true);
  self.set("pub", E->Pub);
  self.set("v", std::string(kVersion));
  self.set("caps", hostCaps());
  list.push_back(std::move(self));

  // One entry per device id, at the place of its first record, with its last record's values.
  std::map<std::string, std::size_t> slot;
  for (const auto& [token, d] : devices) {
    if (d.IsHost || d.socks.empty()) continue;
    json::Value e = json::Value::object();
    e.set("id", d.ID);
    e.set("name", d.Name);
    e.set("kind", d.Kind);
    e.set("online", true);
    e.set("pub", d.Pub);
    e.set("caps", json::stringArray(d.Caps));
    e.set("net", d.Net);
    json::Value v(d.V);
    e.set("v", d.V.empty() ? verOf(&v, d.Caps.size(), d.Pub) : d.V);
    if (room && d.Room == room->Code) e.set("room", true);
    // Slots hold indexes because push_back may move the elements. Records A, B, A give host, A, B:
    // the second A overwrites index 1 and the length stays 3.
    if (auto it = slot.find(d.ID); it != slot.end()) {
      list[it->second] = std::move(e);
    } else {
      slot.emplace(d.ID, list.size());
      list.push_back(std::move(e));
    }
  }
  return json::Value(std::move(list));
}

json::Value Host::appList() const { return appListL(*this); }

// Devices and host windows get the same peers but different messages: a device gets an empty app
// list and neither the trusted ids nor the offline list. Any new member with host-only data
// belongs in forHost alone.
void Host::broadcastPeers() {
  json::Value peers = peerList();
  json::Value apps = appList();
  json::Value forDevices = json::Value::object();
  forDevices.set("type", "peers");
  forDevices.set("peers", peers);
  forDevices.set("apps", json::Value::array());
  json::Value forHost = json::Value::object();
  forHost.set("type", "peers");
  forHost.set("peers", peers);
  forHost.set("apps", apps);
  forHost.set("trusted", json::stringArray(cfg.Trusted));
  forHost.set("offline", offlineListL(*this));
  // Encoded once each: with hundreds of devices the lists are the cost, not the sending.
  auto deviceBytes = std::make_shared<const std::string>(json::marshal(forDevices));
  auto hostBytes = std::make_shared<const std::string>(json::marshal(forHost));
  for (auto& [token, d] : devices) {
    if (d.socks.empty()) continue;
    sendEncoded(d, d.IsHost ? hostBytes : deviceBytes);
  }
}

json::Value Host::hostConfig() {
  json::Value c = json::Value::object();
  c.set("type", "config");
  c.set("name", cfg.Name);
  // The PIN is included in readable form, so every receiver of this message learns it.
  c.set("pin", cfg.Pin);
  c.set("trusted", json::stringArray(cfg.Trusted));
  json::Array addrs;
  for (const auto& a : addresses()) addrs.push_back(toJson(a));
  c.set("addresses", json::Value(std::move(addrs)));
  c.set("port", Port);
  c.set("kind", kind);
  c.set("downloadDir", activeDir());
  c.set("saveDir", saveDirInfo());
  c.set("v", std::string(kVersion));
  c.set("pub", E->Pub);
  c.set("hostId", cfg.ID);
  c.set("lite", true);
  c.set("clipShare", json::stringArray(cfg.ClipShare));
  c.set("clipAuto", cfg.ClipAuto);
  c.set("clipWatch", o.Clip != nullptr);
  c.set("clips", cfg.Clips);
  c.set("room", roomInfoL());
  if (!o.FirewallHint.empty()) c.set("firewall", o.FirewallHint);
  return c;
}

}  // namespace kx
