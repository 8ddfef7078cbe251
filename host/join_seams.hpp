// Where joining and connections meet subsystems that are built later: the clip room and
// the Drop Queue. Each answers as the host does while that subsystem is absent (no room
// is open, the queue holds nothing).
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

// The Drop Queue learns that a device came or went.
void queueSeenL(Host& h, const std::string& id, const std::string& name, const std::string& kind,
                const std::string& ip);
void queueGoneL(Host& h, const std::string& id);

}  // namespace kx
