/*
 * Provides the steps that HTTP handlers share: reading a JSON body, answering with JSON or an
 * error, and preparing dashboard files for serving. Errors go out through writeJSON and so carry
 * the same headers as other answers. readBody sends nothing when it fails; it returns the error
 * text, and the handler has to answer.
 */
#include "host/front.hpp"

#include <regex>
#include <vector>

namespace kx {

boost::asio::awaitable<void> writeJSON(http::Exchange& ex, int status, const json::Value& value) {
  ex.setHeader("Content-Type", "application/json");
  ex.setHeader("Cache-Control", "no-store");
  co_await ex.respond(status, json::marshal(value));
}

boost::asio::awaitable<void> writeError(http::Exchange& ex, int status, std::string_view text) {
  json::Value v = json::Value::object();
  v.set("error", std::string(text));
  co_await writeJSON(ex, status, v);
}

boost::asio::awaitable<std::expected<json::Value, std::string>> readBody(http::Exchange& ex, std::size_t limit) {
  auto body = co_await ex.readAll(limit);
  if (!body) co_return std::unexpected(body.error());
  // Must come before the parse, so that a request without fields may omit its body.
  if (body->empty()) co_return json::Value::object();
  auto v = json::parse(*body);
  if (!v) co_return std::unexpected(v.error());
  if (!v->isObject()) co_return std::unexpected(std::string("body is not a JSON object"));
  co_return std::move(*v);
}

boost::asio::awaitable<void> noSuchApi(http::Exchange& ex) { co_await writeError(ex, 404, "no such api"); }

std::string contentTypeOf(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".webmanifest", "application/manifest+json"},
      {".wasm", "application/wasm"},
      // The platform's common types for anything else.
      {".mjs", "text/javascript; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".pdf", "application/pdf"},
      {".xml", "text/xml; charset=utf-8"},
  };
  auto dot = name.rfind('.');
  // Only the text from the last dot counts: "app.min.js" gives ".js". A name without a dot, or
  // with an unlisted extension, is served as plain bytes.
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // non-ASCII bytes can be.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : table)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::string cleanWebPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The bound includes path.size() so that an empty path or a trailing slash ends in one empty
  // piece, which is skipped.
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = path.substr(i, slash - i);
    // A ".." with nothing left to remove is dropped, so the result cannot climb above the root:
    // "/a/../../b" gives "b".
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    i = slash + 1;
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

std::string injectBridgeScript(std::string html) {
  // Matches "app.js", "./app.js" and "app.js?v=3", but not "/app.js" or "lib/app.js".
  static const std::regex appTag(
      R"(<script\b[^>]*\bsrc\s*=\s*["']?(?:\./)?app\.js(?:\?[^"'\s>]*)?["']?[^>]*>\s*</script>)", std::regex::icase);
  std::smatch m;
  // Without a matching tag the page is returned unchanged and loads no bridge.
  if (!std::regex_search(html, m, appTag)) return html;
  auto pos = static_cast<std::size_t>(m.position(0));
  // The inserted tag has neither async nor defer, so lite.js runs first and window.kxNative can
  // exist before app.js starts.
  html.insert(pos, "<script src=\"lite.js\"></script>\n");
  return html;
}

}  // namespace kx
