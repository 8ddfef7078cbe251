// The clip room on the running host (h.room): who its members are, what the host window
// is told about it, dropping files into it and offering them to its members.
//
// Names ending in L expect the host mutex held. The others take it themselves and never
// hold it while they walk folders or offer files (an offer reads the disk and writes to
// the member's sockets).
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "clip/room.hpp"
#include "host/json/json.hpp"

namespace kx {

class Host;
struct Dev;

// The open room's code, or "" when no room is open.
std::string roomCodeL(const Host& h);
// Whether the record is a member of the open room: not a host window, joined through the
// open room, connected, with a public key.
bool roomMemberL(const Host& h, const Dev& d);
// The members, one per device id, in the order their first records are met.
std::vector<RoomMember> roomMembersL(const Host& h);
// Sends {"type": "room", "room": the room info} to the host windows.
void roomPushL(Host& h);

// Join hooks. A record's socket opened: for a member of the open room, the host window
// hears of it and, in the background, the member is offered what it lacks (roomJoined).
void roomConnectedL(Host& h, const Dev& d);
// A record's socket closed (after the device lists went out): the host window hears of
// it when the record joined through the open room.
void roomDisconnectedL(Host& h, const Dev& d);

// What a background offer needs of a drop: the room and drop it belongs to (results are
// recorded only while both still exist) and the paths to send.
struct DropRef {
  std::string code;
  std::string id;
  std::vector<std::string> srcs;
};

// Walks `paths`, makes a drop of them in the open room and offers it to `to` (nullptr:
// the current members; an empty list: nobody). Replies {"drop", "tids", "members" (how
// many offers succeeded)}. Errors: the first walk error (nothing is dropped), "no files",
// "no room".
std::expected<json::Value, std::string> roomDrop(Host& h, const std::vector<std::string>& paths,
                                                 const std::vector<std::string>* to);

// Offers the drop to each id in turn through the Drop Queue's offerPaths and records each
// outcome in the drop; then tells the host window. Returns id -> transfer id of the offers
// made.
std::map<std::string, std::string> roomOffer(Host& h, const DropRef& drop, const std::vector<std::string>& ids);

// The welcome of the member whose record has `token`: in auto mode, every drop that has
// no offer for it yet, oldest first. Runs in the background.
void roomJoined(Host& h, const std::string& token);

}  // namespace kx
