// The clipboard and clip rooms are not built yet. Until they are, signalling behaves as
// a host without them: no host-window message of theirs is taken,
// an arrived clip is only shown to the host window, and a share that is asked for fails
// with a sentence the host window shows.
#include "host/signal/seams.hpp"

#include "clip/room_ws.hpp"
#include "host/host.hpp"

namespace kx {

bool handleClipRoomWsL(Host& h, Dev& device, const json::Value& message) { return handleRoomWsL(h, device, message); }

bool clipInL(Host& h, const std::string& from, const std::string& fromName, const std::string& text) {
  // Without clipboard access the clip cannot be applied; the host window still shows it
  // as a message so that nothing sent to this PC is lost silently.
  std::string kind;
  for (const auto& [token, d] : h.devices)
    if (d.ID == from) kind = d.Kind;
  json::Value data = json::Value::object();
  data.set("kind", "clip");
  data.set("text", text);
  data.set("e2e", true);
  json::Value msg = json::Value::object();
  msg.set("type", "msg");
  msg.set("from", from);
  msg.set("fromName", fromName);
  msg.set("fromKind", kind);
  msg.set("data", std::move(data));
  h.sendHost(msg);
  return false;
}

std::expected<void, std::string> clipOut(Host&, const std::string&, const std::string&) {
  return std::unexpected("Clipboard sharing is not available on this host yet. Clip not sent.");
}

void clipNoteL(Host&, const json::Value&) {}

}  // namespace kx
