// Where joining and connections meet a subsystem that is built later: the clip room.
// Each answers as the host does while it is absent (no room is open).
// All expect h.mu held unless their name says otherwise.
#pragma once

#include <string>

namespace kx {

class Host;
struct Dev;

// The code of the open clip room, or "" when none is open.
std::string roomCodeL(const Host& h);
// A room code as typed, in the room's normal form.
std::string normCode(const std::string& typed);
// The room state to a member that just connected, and its welcome in the background.
void roomPushL(Host& h);
void roomJoined(Host& h, const std::string& deviceId);

}  // namespace kx
