// A text from the host window to another app: sealed with the text key from this host to
// the app, posted to the app's "/api/text".
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>

#include "apps/app_join.hpp"
#include "apps/push.hpp"
#include "host/host.hpp"
#include "host/signal/files.hpp"
#include "host/signal/texts.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kTextTimeout{30000};

void tellWindowsL(Host& h, const std::string& text) { h.sendHost(errorMessage(text)); }

}  // namespace

asio::awaitable<std::expected<void, std::string>> pushText(Host& h, std::string appId, std::string text,
                                                           std::string pin, int depth) {
  // The join comes first: it may be what tells this host the app's key.
  auto token = co_await appJoin(h, appId, pin);
  if (!token) co_return std::unexpected(token.error());
  std::string url;
  json::Value body = json::Value::object();
  {
    std::lock_guard lock(h.mu);
    auto it = h.apps.find(appId);
    if (it == h.apps.end()) co_return std::unexpected(std::string("no such app"));
    url = it->second.URL;
    auto sealed = sealForDevice(h, appId, it->second.Pub, text);
    if (!sealed) co_return std::unexpected(sealed.error().message);
    body.set("enc", encToJson(*sealed));
  }
  std::vector<Header> headers{{"Content-Type", "application/json"}, {"X-KX-Token", *token}};
  auto reply = co_await req(h, "POST", url + "/api/text", json::marshal(body), std::move(headers), kTextTimeout);
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->status == 401 && depth < kRejoins) {
    {
      std::lock_guard lock(h.mu);
      forgetRefusedTokenL(h, appId, *token);
    }
    co_return co_await pushText(h, std::move(appId), std::move(text), std::move(pin), depth + 1);
  }
  std::lock_guard lock(h.mu);
  json::Value m = json::Value::object();
  m.set("type", "push");
  m.set("state", "text-sent");
  m.set("to", appId);
  h.sendHost(m);
  co_return std::expected<void, std::string>{};
}

void startPushText(Host& h, const std::string& appId, const std::string& text) {
  // Posted: the caller may hold the host mutex, and co_spawn could start the push here.
  asio::post(h.io(), [&h, appId, text] {
    asio::co_spawn(h.io(), pushText(h, appId, text, "", 0),
                   [&h](const std::exception_ptr& e, std::expected<void, std::string> pushed) {
                     std::string error;
                     if (e) error = "Text not sent.";
                     else if (!pushed) error = pushed.error();
                     else return;
                     std::lock_guard lock(h.mu);
                     tellWindowsL(h, error);
                   });
  });
}

}  // namespace kx
