// A WebSocket connection as the host sees it: whole text messages in, text frames and
// pings out. Reads happen in one task, writes in one other task; pings may be written
// while a write is in progress (they go between fragments). close() is safe from any
// thread and ends a pending read or write.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kx::http {

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // The next whole message; fails when the connection ends (closed by either side, a
  // message over the size limit, a transport error).
  virtual boost::asio::awaitable<std::expected<std::string, std::string>> read() = 0;
  // Writes one text message; the connection is closed when it takes longer than `limit`.
  virtual boost::asio::awaitable<bool> writeText(std::string_view text, std::chrono::milliseconds limit) = 0;
  // Sends a ping control frame, closing the connection when that takes longer than `limit`.
  virtual boost::asio::awaitable<bool> ping(std::chrono::milliseconds limit) = 0;
  // Called on every pong that arrives.
  virtual void onPong(std::function<void()> f) = 0;
  virtual void close() = 0;
  // The executor every operation of this connection runs on.
  virtual boost::asio::any_io_executor executor() const = 0;
};

}  // namespace kx::http
