// POST /api/window-code: a second start of the program on this PC asks the running host
// for a code to open its window with. It proves itself with the host key from the
// instance file (readable only by the user who started the host) in "X-KX-HostKey", from
// this machine; it never puts the key itself on a browser's command line.
#include "host/access/window_code_api.hpp"

#include "host/access/same_secret.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/routes.hpp"

namespace kx {

std::string mintWindowCode(Host& h) {
  std::lock_guard lock(h.mu);
  return h.access.codes.mint();
}

Task windowCodeRequest(Host& h, http::Exchange& ex) {
  const http::Request& req = ex.request();
  co_await ex.drain();
  if (req.method != "POST" || !req.fromLoopback() || !sameSecret(req.header("X-KX-HostKey"), h.HostKey)) {
    co_await writeError(ex, 403, "not allowed");
    co_return;
  }
  json::Value reply = json::Value::object();
  reply.set("code", mintWindowCode(h));
  co_await writeJSON(ex, 200, reply);
}

}  // namespace kx
