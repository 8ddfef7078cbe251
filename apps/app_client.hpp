// The one way this host talks to other host apps: HTTP/1.1 requests over a small pool of
// kept-alive connections per app (16 idle connections per peer kept 60 s, 5 s to dial,
// TCP keep-alive every 30 s, no compression asked for), each request with its own
// deadline covering dialling, sending and reading the whole answer.
//
// Coroutines on the host's I/O loop; none of them may be awaited with the host mutex held.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/json/json.hpp"

namespace kx {

class Host;

// An answer: any HTTP status is a reply, not an error. `obj` is the body when it is a JSON
// object (numbers kept as their text); `bytes` counts the body's bytes.
struct Reply {
  int status = 0;
  std::optional<json::Value> obj;
  std::size_t bytes = 0;
};

using Header = std::pair<std::string, std::string>;

// Answers larger than this are refused: apps answer small JSON objects and route probes.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;

// The pool of idle connections, by "address:port". Its own mutex; never the host's.
class AppClient;
std::shared_ptr<AppClient> makeAppClient();
// Closes every idle connection. The host calls it once its loop has stopped, while the
// loop's sockets may still be destroyed.
void dropIdleConnections(AppClient& client);

// Gives a request body's storage back to `back` (when not null) as the scope ends, however
// the request went: for calls that pass a body on and hand its buffer back to their caller.
struct BodyHandBack {
  std::optional<std::string>& body;
  std::string* back;
  ~BodyHandBack() {
    if (back && body) *back = std::move(*body);
  }
};

// Sends `method` to `url` (an "http://<IP address>:<port><target>" URL: apps are reached
// by address, never by name) with `body` as the request body when given. Fails with a
// sentence naming the request and what went wrong (dialling, sending, reading, a body past
// kMaxReplyBytes, the deadline). With `bodyBack`, the body's storage is handed back there
// once the request is over, so that a caller sending many large bodies reuses one buffer
// (a fresh multi-MiB buffer per request costs thousands of page faults).
boost::asio::awaitable<std::expected<Reply, std::string>> req(Host& h, std::string method, std::string url,
                                                              std::optional<std::string> body,
                                                              std::vector<Header> headers,
                                                              std::chrono::milliseconds timeout,
                                                              std::string* bodyBack = nullptr);

// A GET: the answer's JSON object when the status is 200-299, else nothing.
boost::asio::awaitable<std::optional<json::Value>> getJSON(Host& h, std::string url, std::chrono::milliseconds timeout);

}  // namespace kx
