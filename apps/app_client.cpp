#include "apps/app_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "host/host.hpp"
#include "platform/network.hpp"

namespace kx {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kIdlePerPeer = 16;
constexpr auto kIdleFor = std::chrono::seconds(60);
constexpr auto kDialLimit = std::chrono::seconds(5);
constexpr int kKeepAliveSeconds = 30;

struct Target {
  asio::ip::address address;
  unsigned short port = 0;
  std::string hostHeader;  // "address:port" as written in the URL
  std::string path;        // "/..." (at least "/")
};

// "http://<IPv4 or [IPv6]>:<port><path>"; nullopt for anything else (names included).
std::optional<Target> parseTarget(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  std::size_t slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  Target t;
  t.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (t.path.front() == '?') t.path.insert(0, "/");
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == authority.size() || authority.size() - colon > 6)
    return std::nullopt;
  std::string_view host = authority.substr(0, colon);
  std::string_view portText = authority.substr(colon + 1);
  unsigned port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  t.address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  t.port = static_cast<unsigned short>(port);
  t.hostHeader = std::string(authority);
  for (char c : t.path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  return t;
}

// Keep-alive probes every 30 s, and no Nagle delay: a request goes out as its head and
// then its body, and with Nagle's algorithm the body's last piece waited for the app's
// delayed acknowledgement of the head (tens of milliseconds per request).
void tuneSocket(tcp::socket& s) {
  boost::system::error_code ec;
  s.set_option(tcp::no_delay(true), ec);
  s.set_option(asio::socket_base::keep_alive(true), ec);
  sys::setKeepAliveTimes(s, kKeepAliveSeconds);
}

std::string failure(const std::string& method, const std::string& url, std::string_view step,
                    const boost::system::error_code& ec, Clock::time_point deadline) {
  const bool late = ec == beast::error::timeout || (ec == asio::error::operation_aborted && Clock::now() >= deadline);
  std::string what = late ? "timed out" : ec.message();
  if (ec == beast::http::error::body_limit) what = "answer too large";
  return method + " " + url + ": " + std::string(step) + ": " + what;
}

}  // namespace

class AppClient {
 public:
  std::optional<tcp::socket> take(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = idle_.find(key);
    if (it == idle_.end()) return std::nullopt;
    auto& list = it->second;
    const auto now = Clock::now();
    while (!list.empty()) {
      Idle conn = std::move(list.back());
      list.pop_back();
      if (now - conn.since < kIdleFor && conn.sock.is_open()) {
        if (list.empty()) idle_.erase(it);
        return std::move(conn.sock);
      }
    }
    idle_.erase(it);
    return std::nullopt;
  }

  void give(const std::string& key, tcp::socket sock) {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    // Connections past their idle time go whenever the pool is touched.
    for (auto it = idle_.begin(); it != idle_.end();) {
      std::erase_if(it->second, [&](const Idle& c) { return now - c.since >= kIdleFor; });
      it = it->second.empty() ? idle_.erase(it) : std::next(it);
    }
    auto& list = idle_[key];
    if (list.size() >= kIdlePerPeer) list.pop_front();
    list.push_back(Idle{std::move(sock), now});
  }

  void clear() {
    std::lock_guard lock(mu_);
    idle_.clear();
  }

 private:
  struct Idle {
    tcp::socket sock;
    Clock::time_point since;
  };
  std::mutex mu_;
  std::map<std::string, std::deque<Idle>> idle_;
};

std::shared_ptr<AppClient> makeAppClient() { return std::make_shared<AppClient>(); }

void dropIdleConnections(AppClient& client) { client.clear(); }

namespace {

std::shared_ptr<AppClient> clientOf(Host& h) {
  std::lock_guard lock(h.mu);
  if (!h.client) h.client = makeAppClient();
  return h.client;
}

}  // namespace

namespace {

// One try of a request over one connection (`pooled`, else a new one): the reply or the
// failure, or nullopt when a reused connection turned out closed and the request may go
// again on a fresh one.
asio::awaitable<std::optional<std::expected<Reply, std::string>>> exchange(
    AppClient& client, const std::string& key, const Target& target,
    beast::http::request<beast::http::string_body>& request, std::optional<tcp::socket> pooled, bool repeatable,
    Clock::time_point deadline, const std::string& method, const std::string& url) {
  const bool reused = pooled.has_value();
  // Not one conditional expression: GCC 12 mishandles the temporaries of a co_await
  // inside one (the new stream's socket ended up closed).
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream = reused ? beast::tcp_stream(std::move(*pooled)) : beast::tcp_stream(executor);
  if (!reused) {
    stream.expires_at(std::min(deadline, Clock::now() + kDialLimit));
    auto [ec] = co_await stream.async_connect(tcp::endpoint(target.address, target.port), kTuple);
    if (ec) co_return std::unexpected(failure(method, url, "dial", ec, deadline));
    tuneSocket(stream.socket());
  }
  stream.expires_at(deadline);
  auto [wec, wn] = co_await beast::http::async_write(stream, request, kTuple);
  if (wec) {
    if (reused && repeatable && wec != beast::error::timeout) co_return std::nullopt;
    co_return std::unexpected(failure(method, url, "send", wec, deadline));
  }
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::string_body> parser;
  parser.body_limit(kMaxReplyBytes);
  auto [rec, rn] = co_await beast::http::async_read(stream, buffer, parser, kTuple);
  if (rec) {
    if (reused && repeatable && !parser.got_some() && rec != beast::error::timeout) co_return std::nullopt;
    co_return std::unexpected(failure(method, url, "read", rec, deadline));
  }
  auto& response = parser.get();
  Reply reply;
  reply.status = static_cast<int>(response.result_int());
  reply.bytes = response.body().size();
  if (auto v = json::parse(response.body()); v && v->isObject()) reply.obj = std::move(*v);
  if (response.keep_alive() && parser.is_done()) {
    stream.expires_never();
    client.give(key, stream.release_socket());
  }
  co_return reply;
}

}  // namespace

asio::awaitable<std::expected<Reply, std::string>> req(Host& h, std::string method, std::string url,
                                                       std::optional<std::string> body, std::vector<Header> headers,
                                                       std::chrono::milliseconds timeout, std::string* bodyBack) {
  // The body's storage goes back to the caller however the request ends.
  BodyHandBack handBack{body, bodyBack};
  auto target = parseTarget(url);
  if (!target) co_return std::unexpected(method + " " + url + ": not an address of an app");
  const auto verb = beast::http::string_to_verb(method);
  if (verb == beast::http::verb::unknown) co_return std::unexpected(method + " " + url + ": unknown method");
  const auto deadline = Clock::now() + timeout;
  auto client = clientOf(h);
  const std::string key = target->hostHeader;

  beast::http::request<beast::http::string_body> request{verb, target->path, 11};
  request.set(beast::http::field::host, target->hostHeader);
  request.set(beast::http::field::user_agent, "Tavrin/" + std::string(kVersion));
  for (auto& [name, value] : headers) request.set(name, value);
  const bool hasBody = body.has_value();
  if (hasBody) request.body() = std::move(*body);
  if (hasBody || verb == beast::http::verb::post || verb == beast::http::verb::put) request.prepare_payload();
  request.keep_alive(true);

  // A kept-alive connection may have been closed by the app meanwhile: a request that
  // changes nothing is sent once more on a fresh connection when that is all that failed.
  const bool repeatable = verb == beast::http::verb::get;
  for (int attempt = 0;; ++attempt) {
    auto pooled = attempt == 0 ? client->take(key) : std::nullopt;
    // The exchange runs on the connection's strand (a pooled one keeps the strand it was
    // made on): a stream's timer and its reads must never complete on two threads at once.
    asio::any_io_executor strand = pooled ? pooled->get_executor() : asio::make_strand(h.io());
    auto outcome = co_await asio::co_spawn(
        strand, exchange(*client, key, *target, request, std::move(pooled), repeatable, deadline, method, url),
        asio::use_awaitable);
    if (outcome) {
      if (hasBody) *body = std::move(request.body());
      co_return std::move(*outcome);
    }
  }
}

asio::awaitable<std::optional<json::Value>> getJSON(Host& h, std::string url, std::chrono::milliseconds timeout) {
  auto reply = co_await req(h, "GET", std::move(url), std::nullopt, {}, timeout);
  if (!reply || reply->status < 200 || reply->status > 299 || !reply->obj) co_return std::nullopt;
  co_return std::move(reply->obj);
}

}  // namespace kx
