// Fuzzes HTTP requests as bytes on a connection: the real server (request heads, bodies,
// several requests on one connection) in front of a real host, over loopback.
//
// An input is what a client sends before it stops sending; placeholders in it stand for
// the tokens and ids of joined devices (request_cast.hpp), so that routes behind the
// token are reached too.
//
// What must hold:
// - the server answers and then closes the connection once the client has stopped
//   sending (a connection left open would be held until its idle time runs out);
// - every reply begins with a status line of 100 to 599;
// - no reply carries a token or the host's private key that the input did not, nor the
//   file kept beside the dashboard folder (a device whose token an input carried as data
//   joins afresh afterwards).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "fuzz/host_harness.hpp"
#include "fuzz/request_cast.hpp"
#include "host/http/exchange.hpp"
#include "host/http/server.hpp"

using namespace kx;
using namespace kx::fuzz;

namespace {

// A port nobody uses now: the kernel's pick for a socket bound to port 0.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    broken("no free port");
  ::close(fd);
  return ntohs(a.sin_port);
}

int serverPort() {
  static const int port = [] {
    static std::shared_ptr<http::Server> server;
    const int p = freePort();
    auto s = http::listen(host().io(), "127.0.0.1", p, [](http::Exchange& ex) -> boost::asio::awaitable<void> {
      if (movesSaveFolder(ex.request())) {
        co_await ex.respond(404, "", false);
        co_return;
      }
      co_await host().ServeHTTP(ex);
    });
    if (!s) broken("listen: " + s.error());
    server = *s;
    return p;
  }();
  return port;
}

// Sends `bytes`, stops sending and reads until the server closes. Empty optional when
// the server kept the connection open past the deadline.
std::optional<std::string> exchange(const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(serverPort()));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) broken("connect");
  timeval deadline{.tv_sec = 20, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
  // What the server does not read is fine: it may answer and close early.
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[16384];
  bool closed = false;
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (reply.size() < (std::size_t{4} << 20)) reply.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    closed = n == 0 || errno == ECONNRESET;
    break;
  }
  ::close(fd);
  if (!closed) return std::nullopt;
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t len) {
  RequestCast& c = requestCast();
  const std::string sent = expand(std::string(reinterpret_cast<const char*>(data), len), c);
  const std::vector<std::string> secrets = requestSecrets(c);
  auto reply = exchange(sent);
  if (!reply) broken("the server kept a connection open after its client stopped sending");

  static const std::regex statusLine(R"(^HTTP/1\.[01] [1-5][0-9][0-9] )");
  if (!reply->empty() && !std::regex_search(*reply, statusLine))
    broken("a reply without a status line: " + reply->substr(0, 200));
  for (const std::string& secret : secrets)
    if (!secret.empty() && reply->find(secret) != std::string::npos && sent.find(secret) == std::string::npos)
      broken("a reply carries a secret the request did not");
  if (reply->find(secretText()) != std::string::npos) broken("a reply carries a file outside the dashboard");
  forgetExposedTokens(c, sent);
  return 0;
}
