// The host window's room messages over its WebSocket: "room" opens or ends the room or
// switches its auto mode; "room-send" offers an existing drop again.
#pragma once

#include "host/dev.hpp"
#include "host/json/json.hpp"

namespace kx {

class Host;

// Takes "room" and "room-send" from a host window (returns true); false for every other
// message, and for any message from a device that is not a host window. Never blocks:
// offers run in the background and report through a new room info. mu held.
bool handleRoomWsL(Host& h, Dev& window, const json::Value& message);

}  // namespace kx
