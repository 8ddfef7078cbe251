/*
 * Keeps the data of a clip room: its code, its list of drops and the JSON that describes it with
 * its members. Codes are drawn from random bytes, and typed ones are reduced to capitals and
 * digits so that spacing, case and punctuation do not matter. Drops stand newest first, and each
 * records per receiver id either a transfer id or an error. Nothing here locks or does network
 * work.
 */
#include "clip/room.hpp"

#include <algorithm>
#include <filesystem>

#include "host/json/utf8.hpp"
#include "host/util/random_id.hpp"
#include "platform/file.hpp"

namespace kx {

namespace {

// The few characters outside ASCII whose upper case holds ASCII letters (the dashboard
// upper-cases with JavaScript's full case mapping before it keeps A-Z and 0-9, so "ß"
// reads as "SS" there); every other non-ASCII character is simply dropped.
std::string_view asciiUpperOf(char32_t cp) {
  switch (cp) {
    case 0x00DF: return "SS";
    case 0x0131: return "I";
    case 0x0149: return "N";
    case 0x017F: return "S";
    case 0x01F0: return "J";
    case 0x1E96: return "H";
    case 0x1E97: return "T";
    case 0x1E98: return "W";
    case 0x1E99: return "Y";
    case 0x1E9A: return "A";
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05:  // the long-s and the plain "st" ligatures
    case 0xFB06: return "ST";
    default: return {};
  }
}

json::Value stringMap(const std::map<std::string, std::string>& m) {
  json::Value v = json::Value::object();
  for (const auto& [key, value] : m) v.set(key, value);
  return v;
}

json::Value dropInfo(const Drop& d) {
  json::Value v = json::Value::object();
  v.set("id", d.ID);
  v.set("name", d.Name);
  v.set("files", static_cast<long long>(d.Files));
  v.set("size", static_cast<long long>(d.Size));
  v.set("at", static_cast<long long>(d.At));
  v.set("tids", stringMap(d.Tids));
  v.set("err", stringMap(d.Err));
  return v;
}

void pruneUnknown(std::map<std::string, std::string>& m, std::size_t limit,
                  const std::function<bool(const std::string&)>& known) {
  // Below the limit even unknown ids stay. Above it only the unknown ones go, so a map full of
  // known ids may remain over the limit.
  if (m.size() <= limit) return;
  std::erase_if(m, [&](const auto& entry) { return !known(entry.first); });
}

}  // namespace

Drop* Room::drop(std::string_view id) {
  // The pointer leads into the list itself, so it is good only until the next add, which shifts or
  // drops elements.
  auto it = std::find_if(Drops.begin(), Drops.end(), [&](const Drop& d) { return d.ID == id; });
  return it == Drops.end() ? nullptr : &*it;
}

void Room::add(Drop d) {
  Drops.insert(Drops.begin(), std::move(d));
  // The newest is in front, so shrinking cuts off the oldest.
  if (Drops.size() > kMaxDrops) Drops.resize(kMaxDrops);
}

std::string roomCode() {
  // rid hands out the random bytes as hexadecimal, high nibble first.
  const std::string hex = rid(static_cast<int>(2 * kRoomCodeLength));
  std::string code;
  code.reserve(kRoomCodeLength);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Two hex digits make one byte and one character: "2b" is 43 and picks the letter at 43 modulo
    // the alphabet's length.
    const unsigned byte = static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16));
    code.push_back(kRoomAlphabet[byte % kRoomAlphabet.size()]);
  }
  return code;
}

std::string normCode(std::string_view typed) {
  std::string out;
  auto keep = [&](char c) {
    // Checked for every character besides the loop's own test, because one ligature can add up to
    // three letters and would overshoot the length.
    if (out.size() < kTypedCodeLength) out.push_back(c);
  };
  for (std::size_t i = 0; i < typed.size() && out.size() < kTypedCodeLength;) {
    char32_t cp = 0;
    std::size_t n = json::utf8Seq(typed, i, &cp);
    if (n == 0) {  // a stray byte is no character of a code
      ++i;
      continue;
    }
    i += n;
    // Only ASCII letters and digits survive: "ab-1ß" becomes "AB1SS", as far as the length limit
    // allows.
    if (cp >= 'a' && cp <= 'z') keep(static_cast<char>(cp - 'a' + 'A'));
    else if ((cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) keep(static_cast<char>(cp));
    else
      for (char c : asciiUpperOf(cp)) keep(c);
  }
  return out;
}

std::string dropName(const std::vector<std::string>& paths, std::int64_t files) {
  // The number is that of the files, not of the paths: two folders holding seven files give "7
  // files".
  if (paths.size() != 1) return std::to_string(files) + " files";
  std::filesystem::path p = sys::fsPath(paths.front()).lexically_normal();
  // "/photos/trip/" names the folder "trip", as the walk sees it.
  if (p.filename().empty()) p = p.parent_path();
  return sys::utf8Path(p.filename());
}

void noteOffer(Drop& d, const std::string& id, const std::string* tid, const std::string* error, std::size_t limit,
               const std::function<bool(const std::string&)>& known) {
  // A transfer id wins over an error and clears an older one, while an error leaves an earlier
  // transfer id in place. With neither given, only the pruning is done.
  if (tid) {
    d.Tids[id] = *tid;
    d.Err.erase(id);
  } else if (error) {
    d.Err[id] = *error;
  }
  // Runs after the insert, so the id just noted can itself be removed when the map is over the
  // limit and the id is not known.
  pruneUnknown(d.Tids, limit, known);
  pruneUnknown(d.Err, limit, known);
}

json::Value roomInfo(const Room& room, std::string_view joinBase, const std::vector<RoomMember>& members) {
  while (joinBase.ends_with('/')) joinBase.remove_suffix(1);
  json::Value list = json::Value::array();
  for (const auto& m : members) {
    json::Value e = json::Value::object();
    e.set("id", m.id);
    e.set("name", m.name);
    e.set("kind", m.kind);
    list.push(std::move(e));
  }
  json::Value drops = json::Value::array();
  for (const auto& d : room.Drops) drops.push(dropInfo(d));
  json::Value v = json::Value::object();
  v.set("code", room.Code);
  v.set("at", static_cast<long long>(room.At));
  v.set("auto", room.Auto);
  // The base has lost all its trailing slashes by now, so exactly one stands before the query.
  v.set("url", std::string(joinBase) + "/?room=" + room.Code);
  v.set("members", std::move(list));
  v.set("drops", std::move(drops));
  return v;
}

}  // namespace kx
