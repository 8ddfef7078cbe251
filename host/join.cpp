// POST /api/join: a browser, another host app or the host's own window becomes a device
// of this host and receives a device token.
#include <regex>

#include "apps/route_class.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/join_seams.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"
#include "host/util/random_id.hpp"
#include "host/util/version.hpp"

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

}  // namespace

Task handleJoin(Host& h, http::Exchange& ex, const json::Value& body) {
  const auto& req = ex.request();
  std::vector<LocalAddr> locals = localAddresses();
  json::Value reply = json::Value::object();
  int status = 200;
  {
    std::lock_guard lock(h.mu);
    const std::string hostKey = json::jsString(body.find("hostKey"));
    const bool isHost = !hostKey.empty() && hostKey == h.HostKey && req.fromLoopback();

    std::string room;
    if (!isHost) {
      std::string code = roomCodeL(h);
      if (!code.empty() && (normCode(json::jsString(body.find("room"))) == code ||
                            normCode(json::jsString(body.find("pin"))) == code))
        room = code;
    }
    if (!isHost && room.empty() && !h.cfg.Pin.empty() && json::jsString(body.find("pin")) != h.cfg.Pin) {
      status = 403;
      reply.set("error", "pin");
    } else {
      std::string id = h.cfg.ID;
      if (!isHost) {
        const json::Value* given = body.find("id");
        id = json::jsSlice(json::truthy(given) ? json::jsString(given) : rid(16), 64);
      }
      if (!isHost && id == h.cfg.ID) {
        status = 400;
        reply.set("error", "id");
      } else {
        Dev d;
        d.ID = id;
        d.Token = rid(32);
        d.IsHost = isHost;
        std::string pub = json::jsString(body.find("pub"));
        d.Pub = isHost ? h.E->Pub : (publicKeyShaped(pub) ? pub : std::string());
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
            queueSeenL(h, d.ID, d.Name, d.Kind, req.remoteAddr);
          } else {
            if (!appLiveAndKnownL(h, d.ID)) queueSeenL(h, d.ID, d.Name, d.Kind, req.remoteAddr);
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
        std::string token = d.Token;
        h.devices.emplace(token, std::move(d));
      }
    }
  }
  co_await writeJSON(ex, status, reply);
}

}  // namespace kx
