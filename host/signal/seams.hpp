// Where signalling meets a subsystem that is built later: the clipboard and clip room.
// Each answers as the host does while that subsystem is absent; its
// own work replaces the body in seams.cpp. Other host apps are asked about through
// apps/app_lookup.hpp.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "apps/app_lookup.hpp"
#include "host/dev.hpp"
#include "host/json/json.hpp"

namespace kx {

class Host;

// Host-window messages of the clipboard and the clip room ("room", "room-send",
// "clipauto", "clipsend", "clipclear", "clipshare"). Returns whether it took the
// message; false for every type it does not know. mu held.
bool handleClipRoomWsL(Host& h, Dev& device, const json::Value& message);

// A clip from device `from` arrived for this PC. Returns whether it was applied to this
// PC's clipboard. mu held.
bool clipInL(Host& h, const std::string& from, const std::string& fromName, const std::string& text);
// Seals and sends one clip to a device or app. May wait on the network: call it without
// mu (it takes mu itself). The error is a sentence for the host window.
std::expected<void, std::string> clipOut(Host& h, const std::string& to, const std::string& text);
// Adds an entry to the clipboard history and tells the host window. mu held.
void clipNoteL(Host& h, const json::Value& entry);

}  // namespace kx
