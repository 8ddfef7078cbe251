/*
 * Saves, loads and deletes a small JSON file that records a host's port, key, id and pid, and puts
 * questions to that host over loopback HTTP. A caller fills an InstanceInfo from the file first,
 * then hands it to instanceAlive or requestWindowCode. Both go through askLocal, which runs
 * fetchLocal on an io_context of its own and blocks the calling thread until it ends. A failed
 * exchange comes back from them as false or nullopt.
 */
#include "host/instance.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/cfg.hpp"
#include "host/json/coerce.hpp"
#include "host/json/json.hpp"
#include "platform/file.hpp"

namespace kx {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

std::string instancePath(const std::string& dataDir) { return sys::joinPath(dataDir, "lite-instance.json"); }

}  // namespace

std::optional<InstanceInfo> readInstanceFile(const std::string& dataDir) {
  std::ifstream in(sys::fsPath(instancePath(dataDir)), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto v = json::parse(text.str());
  if (!v || !v->isObject()) return std::nullopt;
  InstanceInfo info;
  const json::Value* port = v->find("port");
  if (!port || !port->isNumber()) return std::nullopt;
  double p = json::jsFloat(port);
  // Written as !(p > 0) so that NaN is refused too. The range tests come before the cast, which is
  // undefined for values an int cannot hold; 8080.5 passes them but fails the last test, since the
  // cast gives 8080.
  if (!(p > 0) || p > 65535 || p != static_cast<int>(p)) return std::nullopt;
  info.port = static_cast<int>(p);
  // A missing key or id stays empty and does not fail the read; instanceAlive then answers false
  // for the empty id.
  if (const auto* k = v->find("hostKey"); k && k->isString()) info.hostKey = k->str();
  if (const auto* id = v->find("id"); id && id->isString()) info.id = id->str();
  info.pid = static_cast<long>(json::jsInt(v->find("pid")));
  return info;
}

bool writeInstanceFile(const std::string& dataDir, const InstanceInfo& info) {
  json::Value v = json::Value::object();
  v.set("port", info.port);
  v.set("hostKey", info.hostKey);
  v.set("id", info.id);
  v.set("pid", info.pid);
  return writeFileAtomic(instancePath(dataDir), json::marshal(v));
}

void removeInstanceFile(const std::string& dataDir) {
  // This overload reports failure in ec, which is dropped, so a file that is already gone is no
  // error.
  std::error_code ec;
  std::filesystem::remove(sys::fsPath(instancePath(dataDir)), ec);
}

std::string windowAddress(int port, const std::string& hostKey) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?hostKey=" + hostKey;
}

std::string windowCodeAddress(int port, const std::string& code) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?code=" + code;
}

namespace {

// One request to the host on 127.0.0.1:port; the answer's body lands in *body (left
// empty on any failure). One deadline covers connecting, asking and reading the answer.
asio::awaitable<void> fetchLocal(int port, beast::http::verb method, std::string target, std::string hostKey,
                                 std::string* body) {
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(std::chrono::milliseconds(900));
  asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  auto [ec] = co_await stream.async_connect(ep, tuple);
  if (ec) co_return;
  beast::http::request<beast::http::empty_body> req{method, target, 11};
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!hostKey.empty()) req.set("X-KX-HostKey", hostKey);
  if (method == beast::http::verb::post) req.content_length(0);
  req.keep_alive(false);
  auto [wec, wn] = co_await beast::http::async_write(stream, req, tuple);
  if (wec) co_return;
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::string_body> parser;
  // A body over 1 MiB ends the read with an error, so *body stays empty.
  parser.body_limit(1 << 20);
  auto [rec, rn] = co_await beast::http::async_read(stream, buffer, parser, tuple);
  if (rec) co_return;
  *body = parser.get().body();
}

// The answer of fetchLocal as a JSON object, or nullopt.
std::optional<json::Value> askLocal(int port, beast::http::verb method, std::string target, std::string hostKey = {}) {
  // Must come before fetchLocal narrows the port to unsigned short, where 65537 would wrap to 1.
  if (port <= 0 || port > 65535) return std::nullopt;
  asio::io_context io;
  std::string body;
  asio::co_spawn(io, fetchLocal(port, method, std::move(target), std::move(hostKey), &body), asio::detached);
  // Returns once the coroutine has finished, so the pointer to the local body stays valid for as
  // long as it is used.
  io.run();
  auto v = json::parse(body);
  if (!v || !v->isObject()) return std::nullopt;
  return std::move(*v);
}

}  // namespace

bool instanceAlive(const InstanceInfo& info) {
  auto v = askLocal(info.port, beast::http::verb::get, "/api/info");
  const json::Value* id = v ? v->find("id") : nullptr;
  // An answer alone proves little, as another program may have taken the port since the file was
  // written; only an equal, non-empty id counts.
  return id && id->isString() && !id->str().empty() && id->str() == info.id;
}

std::optional<std::string> requestWindowCode(const InstanceInfo& info) {
  auto v = askLocal(info.port, beast::http::verb::post, "/api/window-code", info.hostKey);
  const json::Value* code = v ? v->find("code") : nullptr;
  if (!code || !code->isString()) return std::nullopt;
  // It goes into a URL on a browser's command line: only the shape the host makes.
  const std::string& text = code->str();
  const bool hex =
      std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  // all_of is true for an empty text, so it is the length test that refuses one.
  if (text.size() != 32 || !hex) return std::nullopt;
  return text;
}

}  // namespace kx
