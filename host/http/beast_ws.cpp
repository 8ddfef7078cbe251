#include "host/http/beast_ws.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "host/http/held_bytes.hpp"

namespace kx::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// A message is read in pieces of this size, so that its bytes are counted as they come.
constexpr std::size_t kReadPiece = std::size_t{64} * 1024;

// Every operation runs on the session's strand; close() posts there.
class BeastWs final : public WsConnection, public std::enable_shared_from_this<BeastWs> {
 public:
  explicit BeastWs(beast::tcp_stream&& stream) : ws_(std::move(stream)) {
    ws_.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.auto_fragment(true);
    ws_.write_buffer_bytes(std::size_t{64} * 1024);
    ws_.text(true);
  }

  asio::awaitable<bool> accept(const bhttp::request<bhttp::buffer_body>& req, std::size_t maxMessage) {
    ws_.read_message_max(maxMessage);
    ws_.control_callback([self = weak_from_this()](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      if (auto s = self.lock(); s && s->onPong_) s->onPong_();
    });
    auto [ec] = co_await ws_.async_accept(req, tuple);
    co_return !ec;
  }

  asio::awaitable<std::expected<std::string, std::string>> read() override {
    // The previous message has been handled by now.
    if (std::exchange(lastWasLarge_, false)) HeldBytes::releaseFreed();
    // The message is built in a string of its own that is handed over whole: no copy, and
    // the memory of a large message goes with it instead of staying with the connection.
    std::string message;
    auto buffer = asio::dynamic_buffer(message);
    HeldBytes held;
    do {
      auto [ec, n] = co_await ws_.async_read_some(buffer, kReadPiece, tuple);
      if (ec) {
        close();
        co_return std::unexpected(ec.message());
      }
      if (!held.hold(message.size())) {
        close();
        co_return std::unexpected(std::string("busy"));
      }
    } while (!ws_.is_message_done());
    lastWasLarge_ = message.size() >= HeldBytes::kLarge;
    co_return message;
  }

  asio::awaitable<bool> writeText(std::string_view text, std::chrono::milliseconds limit) override {
    auto guard = deadline(limit);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), tuple);
    guard->cancel();
    if (ec) close();
    co_return !ec;
  }

  asio::awaitable<bool> ping(std::chrono::milliseconds limit) override {
    auto guard = deadline(limit);
    auto [ec] = co_await ws_.async_ping({}, tuple);
    guard->cancel();
    if (ec) close();
    co_return !ec;
  }

  void onPong(std::function<void()> f) override { onPong_ = std::move(f); }

  void close() override {
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      self->closed_ = true;
      boost::system::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

  asio::any_io_executor executor() const override { return const_cast<BeastWs*>(this)->ws_.get_executor(); }

 private:
  // A timer that closes the connection unless cancelled within `limit`.
  std::shared_ptr<asio::steady_timer> deadline(std::chrono::milliseconds limit) {
    auto t = std::make_shared<asio::steady_timer>(ws_.get_executor(), limit);
    t->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto s = weak.lock()) s->close();
    });
    return t;
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::function<void()> onPong_;
  bool closed_ = false;
  bool lastWasLarge_ = false;
};

}  // namespace

asio::awaitable<std::shared_ptr<WsConnection>> acceptBeastWs(beast::tcp_stream&& stream,
                                                             const bhttp::request<bhttp::buffer_body>& req,
                                                             std::size_t maxMessage) {
  auto ws = std::make_shared<BeastWs>(std::move(stream));
  if (!co_await ws->accept(req, maxMessage)) {
    ws->close();
    co_return nullptr;
  }
  co_return ws;
}

}  // namespace kx::http
