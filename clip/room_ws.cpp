#include "clip/room_ws.hpp"

#include <set>

#include "clip/room_host.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/background.hpp"
#include "host/util/random_id.hpp"

namespace kx {

namespace {

// "room" {on, auto?}: opens a room in manual mode, or ends the open one; the devices that
// joined through it stay connected as ordinary devices.
void switchRoomL(Host& h, const json::Value& message) {
  const bool on = json::truthy(message.find("on"));
  if (on && !h.room) {
    h.room = Room{roomCode(), nowMs(), false, {}};
  } else if (!on && h.room) {
    const std::string code = h.room->Code;
    h.room.reset();
    for (auto& [token, d] : h.devices)
      if (d.Room == code) d.Room.clear();
  }
  if (const json::Value* autoMode = message.find("auto"); autoMode && h.room) h.room->Auto = json::truthy(autoMode);
  roomPushL(h);
  h.broadcastPeers();
}

// "room-send" {drop, to?}: the listed ids that are members now, in the order given, or
// else every member that has had no offer of the drop yet.
void sendAgainL(Host& h, const json::Value& message) {
  if (!h.room) return;
  const Drop* d = h.room->drop(json::jsString(message.find("drop")));
  if (!d) return;
  std::vector<std::string> targets;
  if (const json::Value* to = message.find("to"); to && to->isArray()) {
    // Each member once, however long the list or often it names one.
    std::set<std::string> due;
    for (auto& m : roomMembersL(h)) due.insert(std::move(m.id));
    for (const auto& item : to->arr()) {
      std::string id = json::jsString(item);
      if (due.erase(id)) targets.push_back(std::move(id));
    }
  } else {
    for (auto& m : roomMembersL(h))
      if (!d->Tids.contains(m.id)) targets.push_back(std::move(m.id));
  }
  // The host window waits for a new room info as its answer, even when nobody is due.
  if (targets.empty()) {
    roomPushL(h);
    return;
  }
  inBackground(h,
               [ref = DropRef{h.room->Code, d->ID, d->Srcs}, targets](Host& host) { roomOffer(host, ref, targets); });
}

}  // namespace

bool handleRoomWsL(Host& h, Dev& window, const json::Value& message) {
  if (!window.IsHost) return false;
  const json::Value* type = message.find("type");
  if (!type || !type->isString()) return false;
  if (type->str() == "room") {
    switchRoomL(h, message);
    return true;
  }
  if (type->str() == "room-send") {
    sendAgainL(h, message);
    return true;
  }
  return false;
}

}  // namespace kx
