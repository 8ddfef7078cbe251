// Fuzzes every HTTP route of a real host, "/api/join" and the JSON bodies among them,
// through Host::ServeHTTP as the server hands requests to it.
//
// An input is a request in text, so that seeds can be written by hand:
//   line 1        the peer's address ("127.0.0.1", "10.213.0.7", …)
//   line 2        method and target ("POST /api/offer")
//   next lines    header fields ("X-KX-Token: $visitor") up to an empty line
//   the rest      the body
// Anywhere in them, placeholders stand for the tokens and ids of two joined browsers and
// the host window, a transfer id a reply named and the like (request_cast.hpp).
//
// What must hold for every request:
// - one reply at most, with a status of 100 to 599; a JSON reply parses;
// - behind the token, a request without a token of a joined device gets 401;
// - a route for the host window alone refuses a browser's token, and one that acts on this
//   PC refuses a peer elsewhere on the network;
// - no reply carries a token or the host's private key that the request did not carry, nor
//   the file kept beside the dashboard folder (a device whose token a request carried as
//   data joins afresh afterwards).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/host_harness.hpp"
#include "fuzz/request_cast.hpp"
#include "host/json/coerce.hpp"
#include "host/json/json.hpp"

using namespace kx;
using namespace kx::fuzz;

namespace {

std::string_view line(std::string_view& text) {
  std::size_t end = text.find('\n');
  std::string_view l = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

bool opensWithoutToken(std::string_view path, std::string_view method) {
  return path == "/ws" || path == "/api/info" || path == "/api/ping" || (path == "/api/join" && method == "POST") ||
         path.starts_with("/api/lite/") || path == "/api/window-code";
}

bool forWindowOnly(std::string_view path) {
  return path == "/api/queue" || path == "/api/savedir" || path == "/api/outbox" || path == "/api/stage" ||
         path == "/api/connect" || path == "/api/push-pin" || path == "/api/room/drop";
}

bool actsOnThisPc(std::string_view path) {
  return path == "/api/outbox" || path == "/api/savedir" || path == "/api/stage" || path == "/api/connect" ||
         path.starts_with("/api/lite/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t len) {
  RequestCast& c = requestCast();
  std::string_view text(reinterpret_cast<const char*>(data), len);
  std::string remote(line(text));
  std::string_view start = line(text);
  std::size_t space = start.find(' ');
  if (space == std::string_view::npos || remote.empty()) return 0;
  std::string method(start.substr(0, space));
  std::string target = expand(std::string(start.substr(space + 1)), c);
  if (target.empty() || method.empty()) return 0;
  http::Pairs headers;
  for (std::string_view l = line(text); !l.empty(); l = line(text)) {
    std::size_t colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = l.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    headers.emplace_back(std::string(l.substr(0, colon)), expand(std::string(value), c));
  }
  std::string body = expand(std::string(text), c);

  const std::vector<std::string> secrets = requestSecrets(c);
  http::Request req = requestOf(method, target, headers, remote);
  if (movesSaveFolder(req)) return 0;
  std::string carried = req.target + '\n' + body;
  for (const auto& [k, v] : req.headers) carried += '\n' + v;
  std::string token(req.header("X-KX-Token"));
  if (token.empty())
    if (const auto* t = req.queryFirst("t")) token = *t;
  const bool known = !token.empty() && joinedNow(token);
  const bool browser = token == c.visitor.token || token == c.other.token;
  const std::string path = req.path;

  MemoryExchange ex(std::move(req), body, 1 + (len % 7) * 997);
  serve(ex);

  if (ex.replies > 1) broken("two replies to " + method + " " + path);
  if (ex.replies == 0) return 0;
  if (ex.status < 100 || ex.status > 599) broken("status " + std::to_string(ex.status));
  const bool ok = ex.status >= 200 && ex.status < 300;
  if (method != "OPTIONS" && path.starts_with("/api/") && !opensWithoutToken(path, method) && !known &&
      ex.status != 401)
    broken("no token, yet " + std::to_string(ex.status) + " for " + method + " " + path);
  if (ok && browser && forWindowOnly(path)) broken("a browser's token was taken for " + path);
  if (ok && actsOnThisPc(path) && !ex.request().fromLoopback()) broken(path + " answered a peer elsewhere");

  for (const std::string& secret : secrets) {
    if (!secret.empty() && ex.reply.find(secret) != std::string::npos && carried.find(secret) == std::string::npos)
      broken("a reply to " + method + " " + path + " carries a secret the request did not");
  }
  if (ex.reply.find(secretText()) != std::string::npos) broken("a reply carries a file outside the dashboard");
  if (ex.reply.find(hostKey()) != std::string::npos && !ex.request().fromLoopback())
    broken("the host key went to a peer elsewhere");
  forgetExposedTokens(c, expand(std::string(reinterpret_cast<const char*>(data), len), c));

  for (const auto& [k, v] : ex.headers) {
    if (k != "Content-Type" || !v.starts_with("application/json") || ex.request().method == "HEAD") continue;
    auto reply = json::parse(ex.reply);
    if (!reply) broken("a JSON reply does not parse: " + ex.reply.substr(0, 200));
    if (reply->isObject()) rememberTid(c, *reply);
  }
  return 0;
}
