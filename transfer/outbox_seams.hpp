// Where sending files meets a subsystem that is built later: the clip room. It answers as
// the host does while the room is absent; its own work replaces the body in
// outbox_seams.cpp. (Sending now or queueing: offerPaths, queue/queue_host.hpp.)
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "host/json/json.hpp"

namespace kx {

class Host;

// Drops files into the open clip room for `to` (nullptr: every member). Without clip
// rooms no room is ever open: "no room". Call without the host mutex.
std::expected<json::Value, std::string> roomDrop(Host& h, const std::vector<std::string>& paths,
                                                 const std::vector<std::string>* to);

}  // namespace kx
