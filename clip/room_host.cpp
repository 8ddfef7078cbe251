#include "clip/room_host.hpp"

#include <filesystem>
#include <set>

#include "host/access/identity.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/background.hpp"
#include "host/util/random_id.hpp"
#include "platform/file.hpp"
#include "queue/queue_host.hpp"
#include "transfer/local.hpp"

namespace kx {

namespace {

// The address people open to join: this host on its best local address, else loopback.
std::string joinBaseL(const Host& h) {
  for (const auto& a : h.addresses())
    if (!a.URL.empty()) return a.URL;
  return "http://127.0.0.1:" + std::to_string(h.Port);
}

// The drop `ref` names, while its room is still the open one.
Drop* liveDropL(Host& h, const DropRef& ref) {
  if (!h.room || h.room->Code != ref.code) return nullptr;
  return h.room->drop(ref.id);
}

// Whether the host still has a record of the device id; the id set is built on first use.
class KnownIds {
 public:
  explicit KnownIds(const Host& h) : h_(h) {}
  bool operator()(const std::string& id) {
    if (!built_) {
      for (const auto& [token, d] : h_.devices) ids_.insert(d.ID);
      built_ = true;
    }
    return ids_.contains(id);
  }

 private:
  const Host& h_;
  bool built_ = false;
  std::set<std::string> ids_;
};

// An offer's outcome, recorded under the mutex. A drop for a device that is away and
// remembered goes into the Drop Queue instead: no transfer yet, and nothing failed.
void recordL(Host& h, const DropRef& ref, const std::string& id, const std::expected<json::Value, std::string>& r,
             std::map<std::string, std::string>& made) {
  const std::string tid = r ? json::jsString(r->find("tid")) : std::string();
  if (!tid.empty()) made[id] = tid;
  Drop* d = liveDropL(h, ref);
  if (!d) return;
  KnownIds known(h);
  std::function<bool(const std::string&)> isKnown = std::ref(known);
  if (!r) noteOffer(*d, id, nullptr, &r.error(), kMaxDeviceRecords, isKnown);
  else if (!tid.empty()) noteOffer(*d, id, &tid, nullptr, kMaxDeviceRecords, isKnown);
  else d->Err.erase(id);
}

}  // namespace

std::string roomCodeL(const Host& h) { return h.room ? h.room->Code : std::string(); }

bool roomMemberL(const Host& h, const Dev& d) {
  return h.room && !d.IsHost && d.Room == h.room->Code && !d.socks.empty() && !d.Pub.empty();
}

std::vector<RoomMember> roomMembersL(const Host& h) {
  std::vector<RoomMember> out;
  std::set<std::string> seen;
  for (const auto& [token, d] : h.devices)
    if (roomMemberL(h, d) && seen.insert(d.ID).second) out.push_back({d.ID, d.Name, d.Kind});
  return out;
}

json::Value Host::roomInfoL() const {
  if (!room) return json::Value();
  return roomInfo(*room, joinBaseL(*this), roomMembersL(*this));
}

void roomPushL(Host& h) {
  json::Value m = json::Value::object();
  m.set("type", "room");
  m.set("room", h.roomInfoL());
  h.sendHost(m);
}

void roomConnectedL(Host& h, const Dev& d) {
  if (!h.room || d.Room != h.room->Code) return;
  roomPushL(h);
  inBackground(h, [token = d.Token](Host& host) { roomJoined(host, token); });
}

void roomDisconnectedL(Host& h, const Dev& d) {
  if (h.room && d.Room == h.room->Code) roomPushL(h);
}

std::expected<json::Value, std::string> roomDrop(Host& h, const std::vector<std::string>& paths,
                                                 const std::vector<std::string>* to) {
  std::vector<LocalFile> found;
  std::string single;  // the one path dropped, made absolute: the drop is named after it
  for (const auto& p : paths) {
    auto abs = absolutePath(p);
    if (!abs) continue;
    if (paths.size() == 1) single = *abs;
    const std::string base = sys::parentOf(*abs);
    if (auto walked = walkLocal(*abs, base, found); !walked) return std::unexpected(walked.error());
  }
  if (found.empty()) return std::unexpected("no files");

  DropRef ref;
  std::vector<std::string> targets;
  {
    std::lock_guard lock(h.mu);
    if (!h.room) return std::unexpected("no room");
    Drop d;
    d.ID = rid(8);
    d.Files = static_cast<std::int64_t>(found.size());
    for (const auto& f : found) d.Size += f.Size;
    d.Srcs = paths;
    d.At = nowMs();
    d.Name = paths.size() == 1 ? dropName({single}, d.Files) : dropName(paths, d.Files);
    ref = DropRef{h.room->Code, d.ID, d.Srcs};
    h.room->add(std::move(d));
    if (to) {
      targets = *to;
    } else {
      for (auto& m : roomMembersL(h)) targets.push_back(std::move(m.id));
    }
  }

  auto made = roomOffer(h, ref, targets);
  json::Value tids = json::Value::object();
  for (const auto& [id, tid] : made) tids.set(id, tid);
  json::Value reply = json::Value::object();
  reply.set("drop", ref.id);
  reply.set("tids", std::move(tids));
  reply.set("members", static_cast<unsigned long long>(made.size()));
  return reply;
}

std::map<std::string, std::string> roomOffer(Host& h, const DropRef& drop, const std::vector<std::string>& ids) {
  std::map<std::string, std::string> made;
  for (const auto& id : ids) {
    auto result = offerPaths(h, id, drop.srcs);
    std::lock_guard lock(h.mu);
    recordL(h, drop, id, result, made);
  }
  std::lock_guard lock(h.mu);
  roomPushL(h);
  return made;
}

void roomJoined(Host& h, const std::string& token) {
  std::string id;
  std::vector<DropRef> due;
  {
    std::lock_guard lock(h.mu);
    auto it = h.devices.find(token);
    if (!h.room || !h.room->Auto || it == h.devices.end() || !roomMemberL(h, it->second)) return;
    id = it->second.ID;
    // Drops are kept newest first; a latecomer gets them in the order they were made.
    for (auto d = h.room->Drops.rbegin(); d != h.room->Drops.rend(); ++d)
      if (!d->Tids.contains(id)) due.push_back(DropRef{h.room->Code, d->ID, d->Srcs});
  }
  for (const auto& ref : due) roomOffer(h, ref, {id});
}

}  // namespace kx
