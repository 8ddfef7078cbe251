// The WebSocket of the HTTP server: a Beast stream taken over from an HTTP session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>

#include <cstddef>
#include <memory>

#include "host/http/ws.hpp"

namespace kx::http {

// Makes the WebSocket on `stream` and answers the upgrade `req`. Incoming messages are
// limited to `maxMessage` bytes; a message that is being read also takes its bytes from
// the allowance shared by every connection (HeldBytes) and ends its connection when that
// is used up. nullptr when the handshake failed (the stream is closed then).
boost::asio::awaitable<std::shared_ptr<WsConnection>> acceptBeastWs(
    boost::beast::tcp_stream&& stream, const boost::beast::http::request<boost::beast::http::buffer_body>& req,
    std::size_t maxMessage);

}  // namespace kx::http
