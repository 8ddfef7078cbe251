// The clip room as data: its code, its drops and what each member was offered, and the
// description the host window shows. Nothing here knows the Host; the host side
// (clip/room_host.hpp) keeps one Room under its mutex and does the offering.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/json/json.hpp"

namespace kx {

// 32 characters without 0, 1, I and O, which people confuse when they read a code out.
inline constexpr std::string_view kRoomAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kRoomCodeLength = 6;
// A typed or scanned code is compared on at most this many characters.
inline constexpr std::size_t kTypedCodeLength = 12;
inline constexpr std::size_t kMaxDrops = 20;

// One set of files dropped into the room.
struct Drop {
  std::string ID;  // rid(8)
  std::string Name;
  std::int64_t Files = 0;
  std::int64_t Size = 0;
  std::vector<std::string> Srcs;            // the paths exactly as dropped
  std::int64_t At = 0;                      // ms
  std::map<std::string, std::string> Tids;  // member id -> transfer id of its offer
  std::map<std::string, std::string> Err;   // member id -> error of its last failed offer
};

struct Room {
  std::string Code;
  std::int64_t At = 0;
  bool Auto = false;
  std::vector<Drop> Drops;  // newest first, at most kMaxDrops

  // The drop with that id, or nullptr.
  Drop* drop(std::string_view id);
  // Puts `d` in front; the oldest drop beyond kMaxDrops is forgotten.
  void add(Drop d);
};

// One member as the host window lists it.
struct RoomMember {
  std::string id;
  std::string name;
  std::string kind;
};

// A new room code: 6 bytes from the cryptographic random source, each taken modulo 32
// into kRoomAlphabet.
std::string roomCode();

// A typed or scanned code made comparable: upper case, only A-Z and 0-9 kept, cut to the
// first kTypedCodeLength characters. Everything else (dashes, spaces, any non-ASCII
// byte) is dropped.
std::string normCode(std::string_view typed);

// A drop's name: the base name of the single path dropped, or "<files> files" when
// several were.
std::string dropName(const std::vector<std::string>& paths, std::int64_t files);

// Records the outcome of one offer of `d` to `id`: a transfer id on success (its error
// cleared), else the error's text. Both maps are keyed by device id, so they are bounded
// like the device table: when one outgrows `limit`, the entries of ids for which
// `known(id)` is false (devices the host no longer has a record of) are dropped first.
void noteOffer(Drop& d, const std::string& id, const std::string* tid, const std::string* error, std::size_t limit,
               const std::function<bool(const std::string&)>& known);

// The room info object: "code", "at", "auto", "url" (joinBase without trailing "/" +
// "/?room=" + code), "members", "drops" (newest first).
json::Value roomInfo(const Room& room, std::string_view joinBase, const std::vector<RoomMember>& members);

}  // namespace kx
