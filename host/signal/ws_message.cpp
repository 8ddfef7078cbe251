// The entry for every JSON object a device sends over its WebSocket.
#include "clip/clip_ws.hpp"
#include "host/host.hpp"
#include "host/routes.hpp"
#include "host/signal/ws_parts.hpp"

namespace kx {

void handleWsMessage(Host& h, Dev& device, const json::Value& message) {
  const json::Value* typeValue = message.find("type");
  if (!typeValue || !typeValue->isString()) return;
  const std::string& type = typeValue->str();

  if (type == "to") {
    const json::Value* data = message.find("data");
    if (data && data->isObject()) routeEnvelopeL(h, device, message, *data);
    return;
  }
  if (type == "name") {
    renameDeviceL(h, device, message);
    return;
  }
  // Everything else changes this host: only its own window may ask.
  if (!device.IsHost) return;
  if (handleClipRoomWsL(h, device, message)) return;
  hostSettingsMessageL(h, device, type, message);
}

}  // namespace kx
