// One HTTP request and its reply, as the handlers see them: plain types, no Beast.
//
// Handlers are coroutines on the host's I/O threads. They read the request body in
// pieces (`readSome`), as a whole JSON object (`readBody` in front.hpp) or not at all,
// and answer once, either whole (`respond`) or streamed (`begin` + `write`).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx::http {

class WsConnection;

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;      // as sent, e.g. "GET"
  std::string target;      // the raw request target
  std::string path;        // the target's path, percent-decoded
  Pairs query;             // decoded query pairs in order
  Pairs headers;           // header fields as sent
  std::string remoteAddr;  // the peer's IP address, without port
  std::string localAddr;   // the address of this machine the request arrived at
  std::optional<std::uint64_t> contentLength;

  // Sets `target` and what is read from it: `path` and `query`.
  void setTarget(std::string raw);
  // The first value of a query parameter, or nullptr.
  const std::string* queryFirst(std::string_view name) const;
  // A header's first value (names compare without case), "" when absent.
  std::string_view header(std::string_view name) const;
  // The peer is on this machine: 127.x.x.x or ::1 (an "::ffff:" prefix ignored).
  bool fromLoopback() const;
};

class Exchange {
 public:
  virtual ~Exchange() = default;

  virtual const Request& request() const = 0;

  // Reads body bytes into `out` until it is full or the body ends; returns the count,
  // 0 once the body has ended. Fails with the transport's error text.
  virtual boost::asio::awaitable<std::expected<std::size_t, std::string>> readSome(std::span<char> out) = 0;
  // Whether the whole body has been read.
  virtual bool bodyDone() const = 0;

  // Adds a header field to the reply (before it is sent).
  virtual void setHeader(std::string_view name, std::string_view value) = 0;

  // Sends the whole reply with a Content-Length. With `headOnly` the length is that of
  // `body` but no body bytes are sent (replies to HEAD). Returns false when the
  // connection failed.
  virtual boost::asio::awaitable<bool> respond(int status, std::string body, bool headOnly = false) = 0;

  // A streamed reply: the status line and headers (with Content-Length when given),
  // then body pieces. Returns false when the connection failed; the caller then stops.
  virtual boost::asio::awaitable<bool> begin(int status, std::optional<std::uint64_t> length) = 0;
  virtual boost::asio::awaitable<bool> write(std::span<const char> bytes) = 0;

  // Whether a reply has started.
  virtual bool responded() const = 0;
  // Ends the connection after this exchange, whatever was sent: a streamed reply that
  // stops short of its length must not be taken for a whole one.
  virtual void abort() = 0;
  // The rest of the body will not be read: the reply closes the connection, and what the
  // client still sends is read and thrown away only for a short while, so that it sees the
  // reply rather than a reset.
  virtual void leaveBodyUnread() { abort(); }

  // Takes the connection over as a WebSocket (any origin), with read and write buffers of
  // 64 KiB and incoming messages limited to `maxMessage` bytes. nullptr when the request
  // is not a WebSocket upgrade or the handshake failed; the exchange is done either way.
  virtual boost::asio::awaitable<std::shared_ptr<WsConnection>> acceptWebSocket(std::size_t maxMessage) = 0;

  // Reads what is left of the body and throws it away.
  boost::asio::awaitable<void> drain();
  // Reads the whole body. Fails with "too big" past `limit` bytes, without reading further
  // when the declared length already says so; with "busy" when the bodies and messages
  // held by every connection together leave no room for it (HeldBytes); with the
  // transport's error otherwise. After a failure the rest of the body is left unread.
  boost::asio::awaitable<std::expected<std::string, std::string>> readAll(std::size_t limit);
  // readAll has held a large body (HeldBytes::kLarge) in memory.
  bool heldLargeBody() const { return heldLarge_; }

 private:
  bool heldLarge_ = false;
};

// Percent-decoding of a URL component; '+' as a space when `plusIsSpace`. Invalid
// escapes fail.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace);
// Splits a query string into decoded pairs; pairs with bad escapes are left out.
Pairs parseQuery(std::string_view raw);

}  // namespace kx::http
