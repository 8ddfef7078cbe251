/*
 * Turns host-window messages and sealed device clips into settings changes and background work.
 * The entry points run with the host mutex held, so work that waits on the clipboard or a peer is
 * started as a coroutine that takes the mutex itself once its wait is over. Those coroutines own
 * their strings, because the message they came from may be gone when they resume.
 */
#include "clip/clip_ws.hpp"

#include <algorithm>

#include "apps/app_lookup.hpp"
#include "clip/clip_host.hpp"
#include "clip/clip_text.hpp"
#include "clip/room_ws.hpp"
#include "host/access/trust.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/files.hpp"
#include "host/signal/on_pool.hpp"
#include "host/signal/texts.hpp"
#include "host/util/random_id.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

// The name a clip entry gives a single receiver: a connected device's, else a live app's.
std::string peerNameL(const Host& h, const std::string& id) {
  for (const auto& [token, d] : h.devices)
    if (d.ID == id && !d.socks.empty()) return d.Name;
  if (auto app = appNameL(h, id)) return *app;
  return "device";
}

// Auto-share switched on: what is on the clipboard now is not a new copy. The window that
// switched it hears the new config once that is settled, so that from then on every copy
// is shared.
asio::awaitable<void> primeWatcher(Host& h, std::string windowToken) {
  std::optional<std::string> now;
  co_await onPool(h, [&now](Host& host) {
    if (auto read = host.o.Clip->Read()) now = *read;
  });
  std::lock_guard lock(h.mu);
  if (now) h.clipW.prime(*now);
  // Found again by token, not kept as a reference: the window's record may have gone during the
  // clipboard read.
  if (auto window = h.devices.find(windowToken); window != h.devices.end()) h.send(window->second, h.hostConfig());
}

asio::awaitable<void> sendToSharing(Host& h, std::string text) {
  int n = co_await clipBroadcast(h, std::move(text), false);
  std::lock_guard lock(h.mu);
  json::Value m = json::Value::object();
  m.set("type", "clip-sent");
  m.set("n", n);
  h.sendHost(m);
}

asio::awaitable<void> sendToOne(Host& h, std::string target, std::string text) {
  // Passes copies, as both strings are needed again for the history entry.
  auto sent = co_await clipOut(h, target, text);
  std::lock_guard lock(h.mu);
  if (!sent) {
    h.sendHost(errorMessage(sent.error()));
    co_return;
  }
  json::Value entry = json::Value::object();
  entry.set("id", rid(12));
  entry.set("text", text);
  entry.set("dir", "out");
  entry.set("peer", target);
  entry.set("peerName", peerNameL(h, target));
  entry.set("at", nowMs());
  clipNoteL(h, std::move(entry));
}

void setSharingL(Host& h, const std::string& id, bool on) {
  auto& share = h.cfg.ClipShare;
  // Removing first serves both directions: switching off is done here, and switching on twice
  // still leaves the id in the list once.
  share.erase(std::remove(share.begin(), share.end(), id), share.end());
  // Only a device the person trusts, or another app, may write into this PC's clipboard.
  if (on && (isTrustedL(h, id) || appKnownL(h, id))) share.push_back(id);
  h.saveCfg();
}

}  // namespace

bool handleClipRoomWsL(Host& h, Dev& window, const json::Value& message) {
  if (handleRoomWsL(h, window, message)) return true;
  const std::string type = json::jsString(message.find("type"));
  if (type == "clipauto") {
    bool on = json::truthy(message.find("on"));
    // Compared before the setting is overwritten. A repeated "on" must not prime the watcher
    // again, or a copy made since its last tick would be marked as seen and never shared.
    bool switchedOn = on && !h.cfg.ClipAuto;
    h.cfg.ClipAuto = on;
    h.saveCfg();
    // Here the config follows from primeWatcher, after the clipboard was read; in the other cases
    // it can go out at once.
    if (switchedOn && h.o.Clip) startOnLoop(h, primeWatcher(h, window.Token));
    else h.send(window, h.hostConfig());
    return true;
  }
  if (type == "clipsend") {
    startOnLoop(h, sendToSharing(h, json::jsString(message.find("text"))));
    return true;
  }
  if (type == "clipclear") {
    h.cfg.Clips = json::Value::array();
    h.saveCfg();
    json::Value m = json::Value::object();
    m.set("type", "clips");
    m.set("clips", json::Value::array());
    h.send(window, m);
    return true;
  }
  if (type == "clipshare") {
    setSharingL(h, json::jsString(message.find("id")), json::truthy(message.find("on")));
    h.send(window, h.hostConfig());
    return true;
  }
  return false;
}

void clipToHostL(Host& h, Dev& device, const json::Value& data) {
  auto text = openFromDeviceOrRefuseL(h, device, data.find("enc"), "The host could not decrypt that clip");
  // The device and its name are copied for the background work, so the record may change once the
  // mutex is released.
  if (text) startClipIn(h, device, device.Name, *text);
}

void clipFromWindowL(Host& h, const std::string& target, const json::Value& data) {
  // Cut here already, so that the history entry holds the same text that clipOut sends.
  startOnLoop(h, sendToOne(h, target, cutCodePoints(json::jsString(data.find("text")), kMaxClipChars)));
}

}  // namespace kx
