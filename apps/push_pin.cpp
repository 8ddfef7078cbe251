// POST /api/push-pin from the host window (the router has checked that): the PIN the
// person typed for an app that asked for one. The push of that transfer starts again with
// it; the PIN serves this join only.
#include "apps/app_join.hpp"
#include "apps/push.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"

namespace kx {

Task apiPushPin(Host& h, http::Exchange& ex, const Dev&, const json::Value& body) {
  const std::string to = json::jsString(body.find("to"));
  const std::string tid = json::jsString(body.find("tid"));
  const std::string pin = json::jsString(body.find("pin"));
  bool known = false;
  {
    std::lock_guard lock(h.mu);
    known = h.apps.contains(to) && h.outbox.contains(tid);
    if (known) forgetTokenL(h, to);
  }
  if (!known || !startPushToApp(h, to, tid, pin)) {
    co_await writeJSON(ex, 404, json::Value::object());
    co_return;
  }
  json::Value ok = json::Value::object();
  ok.set("ok", true);
  co_await writeJSON(ex, 200, ok);
}

}  // namespace kx
