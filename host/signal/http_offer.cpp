// The router's own handlers: an offer to this host over HTTP (other host apps push
// files this way), the offer's state for its sender, and sealed texts and clips sent to
// this host. The host mutex is held only around state, never across a reply.
#include <optional>

#include "apps/app_lookup.hpp"
#include "clip/clip_host.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"
#include "host/signal/files.hpp"
#include "host/signal/offers.hpp"
#include "host/signal/texts.hpp"
#include "host/util/random_id.hpp"
#include "transfer/settings_written.hpp"

namespace kx {

namespace {

constexpr std::size_t kMaxTextUnits = 100000;

struct Reply {
  int status = 200;
  json::Value body;
};

Reply errorReply(int status, std::string_view text) {
  json::Value v = json::Value::object();
  v.set("error", text);
  return {status, std::move(v)};
}

// Opens the sealed body of a text or clip from the caller; the reply on failure.
std::expected<std::string, Reply> openBodyL(Host& h, const Dev& dev, const json::Value& body,
                                            std::string_view notSealedText) {
  const json::Value* enc = body.find("enc");
  if (!decEnc(enc) || dev.Pub.empty()) return std::unexpected(errorReply(400, notSealedText));
  auto text = openFromDevice(h, dev.ID, dev.Pub, enc);
  if (!text) {
    ++h.rejected;
    return std::unexpected(errorReply(400, "decrypt"));
  }
  return *text;
}

}  // namespace

Task httpOffer(Host& h, http::Exchange& ex, const Dev& dev) {
  auto body = co_await readBody(ex);
  if (!body) {
    co_await writeError(ex, 500, "server");
    co_return;
  }
  Reply reply;
  {
    std::lock_guard lock(h.mu);
    json::Value data = json::Value::object();
    data.set("kind", "offer");
    const json::Value* tid = body->find("tid");
    data.set("tid", json::truthy(tid) ? json::jsString(tid) : rid(16));
    data.set("to", h.cfg.ID);
    if (const json::Value* files = body->find("files")) data.set("files", *files);
    data.set("mode", "app");
    // Route as the live record of the caller, so that its connections hear about it.
    auto live = h.devices.find(dev.Token);
    Dev copy = dev;
    Dev& caller = live != h.devices.end() ? live->second : copy;
    if (Offer* offer = routeOffer(h, caller, data, true)) {
      reply.body = json::Value::object();
      reply.body.set("ok", true);
      reply.body.set("state", offer->State);
    } else {
      reply = errorReply(409, "tid");
    }
  }
  co_await writeJSON(ex, reply.status, reply.body);
}

Task offerState(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid) {
  Reply reply{404, json::Value::object()};
  std::uint64_t acceptedIn = 0;
  {
    std::lock_guard lock(h.mu);
    if (auto it = h.offers.find(tid); it != h.offers.end() && it->second.From == dev.ID) {
      reply.status = 200;
      reply.body.set("state", it->second.State);
      if (it->second.State == "accepted") acceptedIn = it->second.acceptedIn;
    } else {
      reply.body.set("state", "unknown");
    }
  }
  // "accepted" sends the sender's parts on their way: a crash must not lose the acceptance
  // after the sender heard it, or this host would refuse the parts as not accepted.
  if (acceptedIn) co_await settingsWritten(h, acceptedIn);
  co_await writeJSON(ex, reply.status, reply.body);
}

namespace {

// The shared first steps of sealed texts and clips to this host: read the body and open
// its "enc" from the caller. Every failure is answered here (nothing is returned then).
boost::asio::awaitable<std::optional<std::string>> openSealedBody(Host& h, http::Exchange& ex, const Dev& dev,
                                                                  std::string_view notSealedText) {
  auto body = co_await readBody(ex);
  if (!body) {
    co_await writeError(ex, 500, "server");
    co_return std::nullopt;
  }
  std::expected<std::string, Reply> text;
  {
    std::lock_guard lock(h.mu);
    text = openBodyL(h, dev, *body, notSealedText);
  }
  if (!text) {
    co_await writeJSON(ex, text.error().status, text.error().body);
    co_return std::nullopt;
  }
  co_return std::move(*text);
}

}  // namespace

Task textToHost(Host& h, http::Exchange& ex, const Dev& dev) {
  auto text = co_await openSealedBody(h, ex, dev, "text must be end-to-end encrypted");
  if (!text) co_return;
  {
    std::lock_guard lock(h.mu);
    json::Value data = json::Value::object();
    data.set("kind", "text");
    data.set("text", json::jsSlice(*text, kMaxTextUnits));
    data.set("e2e", true);
    h.sendHost(envelopeFrom(dev, std::move(data)));
  }
  json::Value reply = json::Value::object();
  reply.set("ok", true);
  co_await writeJSON(ex, 200, reply);
}

Task clipToHost(Host& h, http::Exchange& ex, const Dev& dev) {
  auto text = co_await openSealedBody(h, ex, dev, "clips must be end-to-end encrypted");
  if (!text) co_return;
  std::string name;
  {
    std::lock_guard lock(h.mu);
    name = appNameL(h, dev.ID).value_or(dev.Name);
  }
  // Taken in without the mutex: writing into the clipboard may take a while.
  bool applied = co_await clipIn(h, dev, name, *text);
  json::Value reply = json::Value::object();
  reply.set("ok", true);
  reply.set("applied", applied);
  co_await writeJSON(ex, 200, reply);
}

}  // namespace kx
