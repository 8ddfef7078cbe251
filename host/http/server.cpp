#include "host/http/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <mutex>
#include <set>

#include "host/http/admission.hpp"
#include "host/http/beast_ws.hpp"
#include "host/http/exchange.hpp"
#include "host/http/held_bytes.hpp"
#include "host/http/ws.hpp"
#include "platform/network.hpp"

namespace kx::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kHeaderLimit = 30s;
constexpr auto kIdleLimit = 65s;
// A body that stops arriving for this long ends its connection. The limit is on progress,
// not on the whole body: a large upload over a slow link takes as long as it needs.
constexpr auto kBodyStall = 30s;
// A refused body (too big, or the reply came first) is read and dropped for at most this
// long and this much after the reply, before the connection closes.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerBytes = std::size_t{16} * 1024 * 1024;
// After a failed accept (out of descriptors, say) the next waits this long, doubling up
// to the longest wait, instead of failing again in a busy loop.
constexpr auto kAcceptPauseFirst = 50ms;
constexpr auto kAcceptPauseLongest = 1000ms;
// What is read per call while a body streams in: Beast reads at most 64 KiB a call, and
// only as much as the buffer has room for beside what it still holds (at most one read's
// worth), so 128 KiB keeps every read whole. A body gets a small buffer first and the
// full one once it has shown it is large (an upload), so that a thousand bodies that
// stall early cost a thousand small buffers.
constexpr std::size_t kReadBuffer = std::size_t{128} * 1024;
constexpr std::size_t kFirstBodyRead = std::size_t{4} * 1024;
constexpr std::size_t kSmallBody = std::size_t{64} * 1024;
constexpr std::size_t kIdleRead = std::size_t{16} * 1024;
constexpr std::size_t kUnreadRestKept = std::size_t{256} * 1024;
constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// The Exchange of one request on a Beast stream.
class BeastExchange final : public Exchange {
 public:
  BeastExchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                bhttp::request_parser<bhttp::buffer_body>& parser, Request req, std::function<void()> detach)
      : stream_(stream), buffer_(buffer), parser_(parser), req_(std::move(req)), detach_(std::move(detach)) {
    expectContinue_ = beast::iequals(req_.header("Expect"), "100-continue");
    keepAlive_ = parser_.get().keep_alive();
  }

  const Request& request() const override { return req_; }
  bool bodyDone() const override { return parser_.is_done(); }
  bool responded() const override { return responded_; }
  bool keepAlive() const { return keepAlive_ && !broken_; }
  bool broken() const { return broken_; }
  bool upgraded() const { return upgraded_; }
  void abort() override { broken_ = true; }
  void leaveBodyUnread() override { keepAlive_ = false; }

  asio::awaitable<std::shared_ptr<WsConnection>> acceptWebSocket(std::size_t maxMessage) override {
    if (responded_ || upgraded_ || !beast::websocket::is_upgrade(parser_.get())) co_return nullptr;
    // From here on the stream belongs to the WebSocket: the HTTP session lets go of it.
    upgraded_ = true;
    responded_ = true;
    detach_();
    co_return co_await acceptBeastWs(std::move(stream_), parser_.get(), maxMessage);
  }

  asio::awaitable<std::expected<std::size_t, std::string>> readSome(std::span<char> out) override {
    if (broken_) co_return std::unexpected(std::string("connection closed"));
    if (parser_.is_done() || out.empty()) co_return 0;
    if (expectContinue_ && !continued_ && !responded_) {
      continued_ = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), tuple);
      if (ec) {
        broken_ = true;
        co_return std::unexpected(ec.message());
      }
    }
    const std::size_t wanted = bodyRead_ >= kSmallBody ? kReadBuffer : kFirstBodyRead;
    if (buffer_.capacity() < wanted) buffer_.reserve(wanted);
    auto& body = parser_.get().body();
    body.data = out.data();
    body.size = out.size();
    boost::system::error_code ec;
    // One read at a time, each with its own deadline: the body must keep moving.
    while (!parser_.is_done() && body.size > 0) {
      stream_.expires_after(kBodyStall);
      auto [readEc, n] = co_await bhttp::async_read_some(stream_, buffer_, parser_, tuple);
      if (readEc == bhttp::error::need_buffer) break;
      if (readEc) {
        ec = readEc;
        break;
      }
    }
    stream_.expires_never();
    const std::size_t got = out.size() - body.size;
    bodyRead_ += got;
    if (ec) {
      broken_ = true;
      // Bytes that did arrive before the break still count: the caller keeps every whole
      // record of them. The failure is reported by the next call.
      if (got > 0) co_return got;
      if (ec == beast::error::timeout) co_return std::unexpected(std::string("the body stopped arriving"));
      co_return std::unexpected(ec.message());
    }
    co_return got;
  }

  void setHeader(std::string_view name, std::string_view value) override { headers_.emplace_back(name, value); }

  asio::awaitable<bool> respond(int status, std::string body, bool headOnly) override {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), 11};
    fill(res, status);
    if (status >= 200 && status != 204 && status != 304) res.content_length(body.size());
    if (!headOnly) res.body() = std::move(body);
    responded_ = true;
    auto [ec, n] = co_await bhttp::async_write(stream_, res, tuple);
    if (ec) broken_ = true;
    co_return !ec;
  }

  asio::awaitable<bool> begin(int status, std::optional<std::uint64_t> length) override {
    bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(status), 11};
    fill(res, status);
    if (length) {
      res.content_length(*length);
    } else {
      keepAlive_ = false;  // the end of the body is the end of the connection
      res.keep_alive(false);
    }
    responded_ = true;
    bhttp::response_serializer<bhttp::empty_body> sr{res};
    auto [ec, n] = co_await bhttp::async_write_header(stream_, sr, tuple);
    if (ec) broken_ = true;
    co_return !ec;
  }

  asio::awaitable<bool> write(std::span<const char> bytes) override {
    if (broken_) co_return false;
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), tuple);
    if (ec) broken_ = true;
    co_return !ec;
  }

 private:
  template <class Message>
  void fill(Message& h, int) {
    for (const auto& [k, v] : headers_) h.insert(k, v);
    // A body the handler left unread after "Expect: 100-continue" was never sent:
    // the connection cannot carry another request.
    if (expectContinue_ && !continued_ && !parser_.is_done()) keepAlive_ = false;
    h.keep_alive(keepAlive_);
  }

  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  bhttp::request_parser<bhttp::buffer_body>& parser_;
  Request req_;
  std::function<void()> detach_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::size_t bodyRead_ = 0;
  bool expectContinue_ = false;
  bool continued_ = false;
  bool responded_ = false;
  bool keepAlive_ = true;
  bool broken_ = false;
  bool upgraded_ = false;
};

Request makeRequest(const bhttp::request_parser<bhttp::buffer_body>& parser, const tcp::socket& socket) {
  const auto& msg = parser.get();
  Request r;
  r.method = std::string(msg.method_string());
  r.setTarget(std::string(msg.target()));
  for (const auto& f : msg) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (!ec) r.remoteAddr = ep.address().to_string();
  auto local = socket.local_endpoint(ec);
  if (!ec) r.localAddr = local.address().to_string();
  if (auto len = parser.content_length()) r.contentLength = *len;
  return r;
}

class BeastServer final : public Server, public std::enable_shared_from_this<BeastServer> {
 public:
  BeastServer(asio::io_context& io, Handler handler) : io_(io), acceptor_(io), handler_(std::move(handler)) {}

  std::expected<void, std::string> bind(const std::string& address, int port) {
    boost::system::error_code ec;
    auto addr = asio::ip::make_address_v4(address, ec);
    if (ec) return std::unexpected("listen tcp4 " + address + ":" + std::to_string(port) + ": bad address");
    tcp::endpoint ep(addr, static_cast<unsigned short>(port));
    auto where = "listen tcp4 " + address + ":" + std::to_string(port) + ": ";
    acceptor_.open(ep.protocol(), ec);
    if (!ec) sys::prepareListener(acceptor_, ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      return std::unexpected(where + ec.message());
    }
    return {};
  }

  void start() { asio::co_spawn(io_, acceptLoop(shared_from_this()), asio::detached); }

  void close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ec;
      self->acceptor_.close(ec);
    });
    for (auto* s : open_) {
      asio::post(s->get_executor(), [s, self = shared_from_this()] {
        std::lock_guard lock(self->mu_);
        if (self->open_.contains(s)) s->socket().close();
      });
    }
  }

 private:
  static asio::awaitable<void> acceptLoop(std::shared_ptr<BeastServer> self) {
    asio::steady_timer pause(self->io_);
    auto wait = kAcceptPauseFirst;
    for (;;) {
      auto [ec, socket] = co_await self->acceptor_.async_accept(asio::make_strand(self->io_), tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) co_return;
        // A failed accept (out of descriptors, say) must not end the server, nor spin.
        pause.expires_after(wait);
        co_await pause.async_wait(tuple);
        wait = std::min<std::chrono::milliseconds>(wait * 2, kAcceptPauseLongest);
        continue;
      }
      wait = kAcceptPauseFirst;
      boost::system::error_code addrEc;
      std::string address = socket.remote_endpoint(addrEc).address().to_string();
      if (addrEc || !self->admission_.admit(address)) {
        refuse(socket);
        continue;
      }
      // The executor is taken before the socket moves into the session.
      const auto executor = socket.get_executor();
      asio::co_spawn(executor, session(self, std::move(socket), std::move(address)), asio::detached);
    }
  }

  // Past the connection caps: a short 503 written without waiting (it fits the socket's
  // send buffer), then the connection is closed.
  template <class Socket>
  static void refuse(Socket& socket) {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 16\r\n"
        "Retry-After: 5\r\nConnection: close\r\n\r\n{\"error\":\"busy\"}";
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(asio::buffer(kBusy), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  static asio::awaitable<void> session(std::shared_ptr<BeastServer> self, tcp::socket socket, std::string address) {
    struct Admitted {
      BeastServer& server;
      const std::string& address;
      ~Admitted() { server.admission_.leave(address); }
    } admitted{*self, address};
    // A streamed reply goes out as its head and then its body in separate writes; with
    // Nagle's algorithm on, a small body waits for the client's delayed ACK of the head
    // (about 40 ms per small file sent one by one). Every write here is already a whole
    // piece, so there is nothing for the kernel to gather.
    boost::system::error_code noDelayEc;
    socket.set_option(tcp::no_delay(true), noDelayEc);
    beast::tcp_stream stream(std::move(socket));
    {
      std::lock_guard lock(self->mu_);
      if (self->closed_) co_return;
      self->open_.insert(&stream);
    }
    try {
      co_await serveConnection(*self, stream);
    } catch (const std::exception&) {
      // A handler failed in a way it did not expect: drop this connection only.
    }
    bool owned;
    {
      std::lock_guard lock(self->mu_);
      owned = self->open_.erase(&stream) > 0;
    }
    if (owned) {
      boost::system::error_code ec;
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      stream.socket().close(ec);
    }
  }

  // The reply is out and the connection ends with part of the request body unread. Closing
  // at once would make the kernel answer the unread data with a reset, which can reach the
  // client before it has read the reply: stop sending, then read and drop what still comes,
  // for a short while only.
  static asio::awaitable<void> linger(beast::tcp_stream& stream) {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::vector<char> scratch(std::size_t{64} * 1024);
    std::size_t dropped = 0;
    stream.expires_after(kLingerTime);
    while (dropped < kLingerBytes) {
      auto [readEc, n] = co_await stream.async_read_some(asio::buffer(scratch), tuple);
      if (readEc) break;
      dropped += n;
    }
  }

  static asio::awaitable<void> serveConnection(BeastServer& self, beast::tcp_stream& stream) {
    // Small until a body is read (readSome makes it larger): an idle connection costs little.
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
      if (!first && buffer.size() == 0) {
        // Idle between requests: wait for the next one's first bytes.
        stream.expires_after(kIdleLimit);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kIdleRead), tuple);
        if (ec) co_return;
        buffer.commit(n);
      }
      first = false;
      bhttp::request_parser<bhttp::buffer_body> parser;
      parser.header_limit(kMaxHeaderBytes);
      parser.body_limit(boost::none);
      stream.expires_after(kHeaderLimit);
      auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, tuple);
      if (ec) {
        if (ec != bhttp::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::operation_aborted &&
            ec != asio::error::connection_reset && ec != asio::error::eof) {
          bhttp::response<bhttp::string_body> bad{bhttp::status::bad_request, 11};
          bad.set(bhttp::field::content_type, "text/plain; charset=utf-8");
          bad.keep_alive(false);
          bad.body() = "400 Bad Request";
          bad.prepare_payload();
          stream.expires_after(kHeaderLimit);
          co_await bhttp::async_write(stream, bad, tuple);
        }
        co_return;
      }
      stream.expires_never();
      BeastExchange ex(stream, buffer, parser, makeRequest(parser, stream.socket()), [&self, &stream] {
        std::lock_guard lock(self.mu_);
        self.open_.erase(&stream);
      });
      co_await self.handler_(ex);
      if (ex.heldLargeBody()) HeldBytes::releaseFreed();
      if (ex.upgraded() || ex.broken()) co_return;
      if (!ex.responded()) {
        co_await ex.respond(500, "", false);
        if (ex.broken()) co_return;
      }
      if (!ex.keepAlive()) {
        if (!parser.is_done()) co_await linger(stream);
        co_return;
      }
      if (!parser.is_done()) {
        // Go on with the connection only if the unread rest of the body is small.
        std::vector<char> scratch(std::size_t{64} * 1024);
        std::size_t skipped = 0;
        while (!ex.bodyDone() && skipped <= kUnreadRestKept) {
          auto got = co_await ex.readSome(scratch);
          if (!got || *got == 0) break;
          skipped += *got;
        }
        if (!parser.is_done()) co_return;
      }
    }
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  Handler handler_;
  Admission admission_{raiseDescriptorLimit()};
  std::mutex mu_;
  bool closed_ = false;
  std::set<beast::tcp_stream*> open_;
};

}  // namespace

std::expected<std::shared_ptr<Server>, std::string> listen(asio::io_context& io, const std::string& bind, int port,
                                                           Handler handler) {
  auto server = std::make_shared<BeastServer>(io, std::move(handler));
  if (auto ok = server->bind(bind, port); !ok) return std::unexpected(ok.error());
  server->start();
  return server;
}

}  // namespace kx::http
