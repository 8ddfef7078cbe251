// One device's WebSocket connection: an outgoing queue of encoded messages drained by
// one writer task, and the keep-alive mark.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "host/dev.hpp"
#include "host/http/ws.hpp"

namespace kx {

class WsConn final : public Conn, public std::enable_shared_from_this<WsConn> {
 public:
  static constexpr std::size_t kQueueLimit = 1024;

  explicit WsConn(std::shared_ptr<http::WsConnection> ws);
  ~WsConn() override;

  // Starts the writer task on the connection's executor.
  void start();

  bool enqueue(std::shared_ptr<const std::string> message) override;
  void close() override;

  // Something arrived since the last keep-alive tick.
  std::atomic<bool> alive{true};

  http::WsConnection& ws() { return *ws_; }
  // Sends a ping in its own task (the writer may be busy with a data frame).
  void pingSoon();

 private:
  struct Wake;
  boost::asio::awaitable<void> writer();

  std::shared_ptr<http::WsConnection> ws_;
  std::unique_ptr<Wake> wake_;
  std::mutex mu_;
  std::deque<std::shared_ptr<const std::string>> out_;
  bool gone_ = false;
};

}  // namespace kx
