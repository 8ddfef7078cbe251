#include "host/ws/ws_conn.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Wakes the writer: a timer that waits "forever" and is cancelled when there is work.
struct WsConn::Wake {
  explicit Wake(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
};

WsConn::WsConn(std::shared_ptr<http::WsConnection> ws)
    : ws_(std::move(ws)), wake_(std::make_unique<Wake>(ws_->executor())) {}

WsConn::~WsConn() = default;

void WsConn::start() {
  asio::co_spawn(
      ws_->executor(), [self = shared_from_this()]() { return self->writer(); }, asio::detached);
}

bool WsConn::enqueue(std::shared_ptr<const std::string> message) {
  {
    std::lock_guard lock(mu_);
    if (gone_) return true;  // closing already; nothing more to deliver
    if (out_.size() >= kQueueLimit) return false;
    out_.push_back(std::move(message));
  }
  asio::post(ws_->executor(), [self = shared_from_this()] { self->wake_->timer.cancel(); });
  return true;
}

void WsConn::close() {
  {
    std::lock_guard lock(mu_);
    if (gone_) return;
    gone_ = true;
    out_.clear();
  }
  asio::post(ws_->executor(), [self = shared_from_this()] { self->wake_->timer.cancel(); });
  ws_->close();
}

void WsConn::pingSoon() {
  asio::co_spawn(
      ws_->executor(), [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->ws_->ping(5s); },
      asio::detached);
}

asio::awaitable<void> WsConn::writer() {
  for (;;) {
    std::shared_ptr<const std::string> next;
    {
      std::lock_guard lock(mu_);
      if (gone_) co_return;
      if (!out_.empty()) {
        next = std::move(out_.front());
        out_.pop_front();
      }
    }
    if (!next) {
      // Checked and armed within one handler on the connection's strand: a message queued
      // in between posts its wake-up after this wait has started.
      wake_->timer.expires_at(asio::steady_timer::time_point::max());
      co_await wake_->timer.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (!co_await ws_->writeText(*next, 20s)) {
      close();
      co_return;
    }
  }
}

}  // namespace kx
