// Where sending files meets subsystems that are built later: the Drop Queue and the clip
// room. Each answers as the host does while that subsystem is absent; its own work
// replaces the body in outbox_seams.cpp.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "host/json/json.hpp"

namespace kx {

class Host;

// Send now, or queue for a device that is away. Without the Drop Queue every target is
// sent to at once (offerNow). Call without the host mutex.
std::expected<json::Value, std::string> offerPaths(Host& h, const std::string& to,
                                                   const std::vector<std::string>& paths);

// Drops files into the open clip room for `to` (nullptr: every member). Without clip
// rooms no room is ever open: "no room". Call without the host mutex.
std::expected<json::Value, std::string> roomDrop(Host& h, const std::vector<std::string>& paths,
                                                 const std::vector<std::string>* to);

}  // namespace kx
