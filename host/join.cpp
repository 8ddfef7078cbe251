// POST /api/join: a browser, another host app or the host's own window becomes a device
// of this host and receives a device token. Who may join as whom: the host window test,
// the PIN (guarded against guessing) and the id's key (host/access/).
#include <regex>

#include "apps/app_adopt.hpp"
#include "apps/route_class.hpp"
#include "clip/room_host.hpp"
#include "host/access/identity.hpp"
#include "host/access/same_secret.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"
#include "host/util/random_id.hpp"
#include "host/util/version.hpp"
#include "queue/queue_host.hpp"

namespace kx {

namespace {

bool publicKeyShaped(const std::string& s) {
  static const std::regex pattern(R"(^[A-Za-z0-9+/]{86}[A-Za-z0-9+/=]{2}$)");
  return std::regex_match(s, pattern);
}

std::vector<std::string> capsOf(const json::Value* caps) {
  std::vector<std::string> out;
  if (!caps || !caps->isArray()) return out;
  for (const auto& c : caps->arr()) {
    if (out.size() == 16) break;
    // What a JavaScript peer gets from String(x): null reads as "undefined".
    std::string s = c.isNull() ? std::string("undefined") : json::jsString(c);
    out.push_back(json::jsSlice(s, 20));
  }
  return out;
}

json::Value hostBrief(const Host& h) {
  json::Value v = json::Value::object();
  v.set("id", h.cfg.ID);
  v.set("name", h.cfg.Name);
  v.set("kind", h.kind);
  v.set("pub", h.E->Pub);
  return v;
}

// Whether the joining party is another host app rather than a browser.
bool joinsAsApp(const json::Value& body, bool keyAccepted) {
  const json::Value* app = body.find("app");
  if (app && ((app->isBool() && app->asBool()) || (!app->isBool() && json::jsString(app) == "1"))) return true;
  const json::Value* caps = body.find("caps");
  return !(caps && caps->isArray()) && keyAccepted;
}

int portOf(const json::Value* v) {
  if (!v || !(v->isNumber() || v->isString())) return 0;
  double d = json::jsFloat(v);
  return d >= 1 && d <= 65535 ? static_cast<int>(d) : 0;
}

enum class WindowTest { None, ByKey, ByCode, BadCode };

// A host window joins from this machine with the host key (the window address printed in
// server-only mode, the instance file) or with a one-time window code (the address the
// host opens its window on). A code that is not live refuses the join outright: the page
// believes it is the host's window and must not carry on as an ordinary device.
WindowTest windowTestL(Host& h, const http::Request& req, const json::Value& body) {
  const bool loopback = req.fromLoopback();
  if (loopback && sameSecret(json::jsString(body.find("hostKey")), h.HostKey)) return WindowTest::ByKey;
  const std::string code = json::jsString(body.find("code"));
  if (code.empty()) return WindowTest::None;
  return loopback && h.access.codes.redeem(code) ? WindowTest::ByCode : WindowTest::BadCode;
}

std::string addressOf(const http::Request& req) {
  std::string_view a = req.remoteAddr;
  if (a.starts_with("::ffff:")) a.remove_prefix(7);
  return std::string(a);
}

// The room and PIN tests of a join that is not the host window's, with their guard against
// guessing. A room code has only 30 bits, so it is guarded like the PIN: while the address
// waits no code is checked, and a join that sent a wrong code counts one wrong guess (one,
// even when it sent a wrong PIN as well). A right room code joins without the PIN and sets
// `room`; it does not clear the address's count, since it says nothing about the PIN.
// Returns 0 when the join may go on; otherwise the status of the refusal, with the wait in
// seconds for 429.
int admissionTestL(Host& h, const http::Request& req, const json::Value& body, std::string& room, std::int64_t& wait) {
  const std::string code = roomCodeL(h);
  const std::string pin = json::jsString(body.find("pin"));
  const std::string typedRoom = normCode(json::jsString(body.find("room")));
  const std::string typedInPin = normCode(pin);
  const bool triesRoom = !code.empty() && (!typedRoom.empty() || !typedInPin.empty());
  const bool needsPin = !h.cfg.Pin.empty();
  if (!triesRoom && !needsPin) return 0;

  const std::string address = addressOf(req);
  wait = h.access.pins.waitSeconds(address);
  if (wait > 0) return 429;  // not even a right PIN or code is checked while the address waits
  if (triesRoom && (sameSecret(typedRoom, code) || sameSecret(typedInPin, code))) {
    room = code;
    return 0;
  }
  if (needsPin && sameSecret(pin, h.cfg.Pin)) {
    h.access.pins.rightPin(address);
    return 0;
  }
  // A page that had no PIN or code to send is not guessing; it is about to ask the person.
  if (triesRoom || !pin.empty()) wait = h.access.pins.wrongPin(address);
  if (wait > 0) return 429;
  return needsPin ? 403 : 0;
}

}  // namespace

Task handleJoin(Host& h, http::Exchange& ex, const json::Value& body) {
  const auto& req = ex.request();
  std::vector<LocalAddr> locals = localAddresses();
  json::Value reply = json::Value::object();
  int status = 200;
  std::int64_t wait = 0;
  {
    std::lock_guard lock(h.mu);
    const WindowTest window = windowTestL(h, req, body);
    const bool isHost = window == WindowTest::ByKey || window == WindowTest::ByCode;

    std::string room;
    std::string id = h.cfg.ID;
    std::string pub = h.E->Pub;
    if (!isHost) {
      const json::Value* given = body.find("id");
      id = json::jsSlice(json::truthy(given) ? json::jsString(given) : rid(16), 64);
      pub = json::jsString(body.find("pub"));
      if (!publicKeyShaped(pub)) pub.clear();
    }
    std::optional<JoinRefusal> refused;
    if (window == WindowTest::BadCode) {
      refused = JoinRefusal{403, "code"};
    } else if (!isHost) {
      if (int refusal = admissionTestL(h, req, body, room, wait)) refused = JoinRefusal{refusal, "pin"};
    }
    if (!refused && !isHost && id == h.cfg.ID) refused = JoinRefusal{400, "id"};
    // The id is claimed last: a join refused for another reason binds nothing.
    if (!refused && !isHost) refused = claimIdL(h, id, pub);

    if (refused) {
      status = refused->status;
      reply.set("error", refused->error);
      if (status == 429) reply.set("retryAfter", wait);
    } else {
      Dev d;
      d.ID = id;
      d.Token = rid(32);
      d.IsHost = isHost;
      d.Pub = pub;
      d.Caps = capsOf(body.find("caps"));
      d.Net = requestRouteClass(req.remoteAddr, req.localAddr, locals);
      const json::Value* name = body.find("name");
      const json::Value* kind = body.find("kind");
      d.Name = json::jsSlice(json::truthy(name) ? json::jsString(name) : "Device", 40);
      d.Kind = json::jsSlice(json::truthy(kind) ? json::jsString(kind) : "browser", 20);
      d.V = isHost ? std::string(kVersion) : verOf(body.find("v"), d.Caps.size(), d.Pub);
      d.At = nowMs();
      if (!room.empty()) {
        d.Room = room;
      } else if (!isHost) {
        if (!joinsAsApp(body, !d.Pub.empty())) {
          seenBrowserL(h, d.ID, d.Name, d.Kind, req.remoteAddr);
        } else {
          if (!appLiveAndKnownL(h, d.ID)) seenBrowserL(h, d.ID, d.Name, d.Kind, req.remoteAddr);
          adoptJoinedApp(h, d.ID, req.remoteAddr, portOf(body.find("port")));
        }
      }
      // Earlier joins of this id that are not connected are forgotten.
      for (auto it = h.devices.begin(); it != h.devices.end();) {
        if (it->second.ID == d.ID && it->second.socks.empty()) it = h.devices.erase(it);
        else ++it;
      }
      json::Value you = json::Value::object();
      you.set("id", d.ID);
      reply.set("token", d.Token);
      reply.set("you", std::move(you));
      reply.set("host", hostBrief(h));
      reply.set("isHost", isHost);
      reply.set("e2e", 1);
      reply.set("net", d.Net);
      reply.set("caps", hostCaps());
      if (!d.Room.empty()) reply.set("room", d.Room);
      // The window opened with a code keeps the host key for its bridge and its later
      // joins (in its session storage): the code itself is spent now.
      if (window == WindowTest::ByCode) reply.set("hostKey", h.HostKey);
      std::string token = d.Token;
      h.devices.emplace(token, std::move(d));
      boundDeviceRecordsL(h);
    }
  }
  if (wait > 0) ex.setHeader("Retry-After", std::to_string(wait));
  co_await writeJSON(ex, status, reply);
}

}  // namespace kx
