#include "apps/app_join.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "apps/app_known.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

// The key a join answer may carry for `appId`: the one the app is known by (live record,
// remembered record, or the key a device joined with under its id), or any when none.
const std::string* boundKeyL(const Host& h, const App& a, const std::optional<Known>& remembered) {
  if (!a.Pub.empty()) return &a.Pub;
  if (remembered && !remembered->Pub.empty()) return &remembered->Pub;
  return h.access.keys.keyOf(a.ID);
}

// Held in place of an app's token while a join for it is on its way. Requests that need a
// token meanwhile wait for that join instead of joining too: the app keeps only the newest
// join of an id, so joins side by side would undo each other.
const std::string kJoining;

// Clears the mark of a join that ends without a token (failed, or its coroutine destroyed).
class JoiningMark {
 public:
  JoiningMark(Host& h, std::string appId) : h(h), appId(std::move(appId)) {}
  JoiningMark(const JoiningMark&) = delete;
  JoiningMark& operator=(const JoiningMark&) = delete;
  ~JoiningMark() {
    std::lock_guard lock(h.mu);
    if (auto it = h.tokens.find(appId); it != h.tokens.end() && it->second == kJoining) h.tokens.erase(it);
  }

 private:
  Host& h;
  std::string appId;
};

// How often a request waiting for another's join looks again.
constexpr std::chrono::milliseconds kJoinWaitStep{20};

}  // namespace

void forgetTokenL(Host& h, const std::string& appId) { h.tokens.erase(appId); }

void forgetRefusedTokenL(Host& h, const std::string& appId, const std::string& refused) {
  if (auto it = h.tokens.find(appId); it != h.tokens.end() && it->second == refused) h.tokens.erase(it);
}

asio::awaitable<std::expected<std::string, std::string>> appJoin(Host& h, std::string appId, std::string pin) {
  std::string url;
  json::Value body = json::Value::object();
  std::optional<JoiningMark> mark;
  for (auto waited = std::chrono::milliseconds(0);; waited += kJoinWaitStep) {
    {
      std::lock_guard lock(h.mu);
      auto it = h.apps.find(appId);
      if (it == h.apps.end()) co_return std::unexpected(std::string("no such app"));
      auto token = h.tokens.find(appId);
      // A join with a PIN is made whatever is held: the PIN is what it is for.
      const bool waits = pin.empty() && token != h.tokens.end() && token->second == kJoining;
      if (pin.empty() && token != h.tokens.end() && !waits) co_return token->second;
      if (!waits || waited > kJoinTimeout) {
        if (token == h.tokens.end()) {
          h.tokens.emplace(appId, kJoining);
          mark.emplace(h, appId);
        }
        url = it->second.URL;
        break;
      }
    }
    asio::steady_timer pause(co_await asio::this_coro::executor, kJoinWaitStep);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  {
    std::lock_guard lock(h.mu);
    body.set("id", h.cfg.ID);
    body.set("name", h.cfg.Name);
    body.set("kind", h.kind);
    body.set("pin", pin);
    body.set("pub", h.E->Pub);
    body.set("app", 1);
    body.set("port", h.Port);
  }
  std::vector<Header> headers;
  headers.emplace_back("Content-Type", "application/json");
  auto reply = co_await req(h, "POST", url + "/api/join", json::marshal(body), std::move(headers), kJoinTimeout);
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->status == 403) co_return std::unexpected(std::string(kPinErr));
  if (reply->status != 200) co_return std::unexpected("join failed " + std::to_string(reply->status));

  const json::Value* host = reply->obj ? reply->obj->find("host") : nullptr;
  std::string pub = host && host->isObject() ? json::jsString(host->find("pub")) : std::string();
  std::string token = reply->obj ? json::jsString(reply->obj->find("token")) : std::string();
  std::lock_guard lock(h.mu);
  auto it = h.apps.find(appId);
  if (it == h.apps.end()) co_return std::unexpected(std::string("no such app"));
  App& a = it->second;
  if (!pub.empty()) {
    const auto remembered = knownOfL(h, appId);
    const std::string* bound = boundKeyL(h, a, remembered);
    if (bound && *bound != pub) co_return std::unexpected(std::string("the other app answered with another key"));
    if (pub.size() > kMaxAppPubBytes) co_return std::unexpected(std::string("join failed 200"));
    a.Pub = pub;
  }
  if (a.Pub.empty()) co_return std::unexpected(std::string(kOldAppErr));
  if (token.empty()) co_return std::unexpected(std::string("join failed 200"));
  h.tokens[appId] = token;
  co_return token;
}

asio::awaitable<std::expected<Reply, std::string>> tokenReq(Host& h, std::string appId, std::string pin,
                                                            std::string method, std::string path,
                                                            std::optional<std::string> body,
                                                            std::chrono::milliseconds timeout, std::string contentType,
                                                            std::string* bodyBack) {
  BodyHandBack handBack{body, bodyBack};
  const bool hasBody = body.has_value();
  if (pin.empty()) {
    std::lock_guard lock(h.mu);
    if (auto it = h.apps.find(appId); it != h.apps.end()) pin = it->second.Pin;
  }
  // The first call reuses a stored token (a PIN given here is for a join that is needed).
  std::string joinPin;
  for (int depth = 0;; ++depth) {
    auto token = co_await appJoin(h, appId, joinPin);
    if (!token && token.error() == kPinErr && joinPin.empty() && !pin.empty()) {
      joinPin = pin;
      token = co_await appJoin(h, appId, joinPin);
    }
    if (!token) co_return std::unexpected(token.error());
    std::string url;
    {
      std::lock_guard lock(h.mu);
      auto it = h.apps.find(appId);
      if (it == h.apps.end()) co_return std::unexpected(std::string("no such app"));
      url = it->second.URL;  // re-read: a route switch applies to the next request
    }
    std::vector<Header> headers;
    headers.emplace_back("X-KX-Token", *token);
    if (hasBody) headers.emplace_back("Content-Type", contentType);
    // The body goes to the request and comes back for the next try, never copied.
    std::string back;
    auto reply = co_await req(h, method, url + path, std::move(body), headers, timeout, &back);
    body = hasBody ? std::optional<std::string>(std::move(back)) : std::nullopt;
    if (!reply || reply->status != 401 || depth >= kRejoins) co_return reply;
    std::lock_guard lock(h.mu);
    forgetRefusedTokenL(h, appId, *token);
  }
}

}  // namespace kx
