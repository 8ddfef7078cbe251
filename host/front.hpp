// Shared pieces of the HTTP front that every handler uses.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "host/http/exchange.hpp"
#include "host/json/json.hpp"

namespace kx {

// The largest JSON body of the endpoints that carry lists (offers of many files, paths,
// sealed texts), and of every other endpoint, whose bodies are a few short fields.
inline constexpr std::size_t kMaxJsonBody = std::size_t{4} * 1024 * 1024;
inline constexpr std::size_t kSmallJsonBody = std::size_t{64} * 1024;

// Answers with `value` as JSON ("Content-Type" application/json, "Cache-Control" no-store).
boost::asio::awaitable<void> writeJSON(http::Exchange& ex, int status, const json::Value& value);
// {"error": text} with the status.
boost::asio::awaitable<void> writeError(http::Exchange& ex, int status, std::string_view text);

// Reads the request body as one JSON object (numbers kept as text). An empty body is an
// empty object. Fails with "too big" past `limit` bytes (refused from the declared length
// before anything is read, the rest of the body left unread) or when its tree would be
// too large (json::parse), with "busy" while other connections hold too many bodies, or
// with the read or decoding error.
boost::asio::awaitable<std::expected<json::Value, std::string>> readBody(http::Exchange& ex,
                                                                         std::size_t limit = kMaxJsonBody);

// The answer of a route whose subsystem is not built yet: 404 {"error": "no such api"}.
boost::asio::awaitable<void> noSuchApi(http::Exchange& ex);

// The content type for a dashboard file name, from its extension.
std::string contentTypeOf(std::string_view name);

// Lexical cleaning of a URL path: "/" + path without ".", ".." or doubled slashes,
// then without the leading "/" ("" for the root).
std::string cleanWebPath(std::string_view path);

// index.html with the bridge script tag put before the tag that loads app.js.
std::string injectBridgeScript(std::string html);

}  // namespace kx
