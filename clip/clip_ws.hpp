// The host window's messages about the clipboard and the clip room, and the clips that
// travel over the signalling socket. All expect the host mutex held.
#pragma once

#include "host/json/json.hpp"

namespace kx {

class Host;
struct Dev;

// Host-window messages "clipauto", "clipsend", "clipclear", "clipshare", "room" and
// "room-send". Returns whether it took the message; false for every other type.
bool handleClipRoomWsL(Host& h, Dev& window, const json::Value& message);

// A sealed clip ("enc") from a device to this PC: opened and taken in (in the background);
// one that cannot be opened counts as rejected data and the device is told.
void clipToHostL(Host& h, Dev& device, const json::Value& data);

// A clip typed in the host window for one device or app ("text", plain: the host seals it).
// Sent in the background; noted in the history once it went, else the windows hear why.
void clipFromWindowL(Host& h, const std::string& target, const json::Value& data);

}  // namespace kx
