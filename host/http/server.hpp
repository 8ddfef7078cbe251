// The HTTP/1.1 server: an IPv4 listener and one coroutine per connection.
//
// Time limits: 30 s to read a request's header, 65 s for an idle kept-alive connection;
// none while a body is read or a reply is written, so a transfer takes as long as it needs.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace kx::http {

class Exchange;

using Handler = std::function<boost::asio::awaitable<void>(Exchange&)>;

class Server {
 public:
  virtual ~Server() = default;
  // Stops accepting and closes every open connection. Idempotent; any thread.
  virtual void close() = 0;
};

// Binds `bind`:`port` (IPv4 only) and starts serving on `io`. Fails with the bind error text.
std::expected<std::shared_ptr<Server>, std::string> listen(boost::asio::io_context& io, const std::string& bind,
                                                           int port, Handler handler);

}  // namespace kx::http
