// A real host for the fuzz targets that drive its handlers. It is made once per fuzzer
// process, with settings and save folders of its own under TMPDIR, discovery and
// reconnects off and no listener: requests reach Host::ServeHTTP through exchanges held
// in memory, and WebSockets are connections held in memory too.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "host/host.hpp"
#include "host/http/exchange.hpp"
#include "host/http/ws.hpp"

namespace kx::fuzz {

// A WebSocket held in memory, on a strand of its own as the server's are. read() hands out
// the queued messages, then looks again every few milliseconds until more are queued or
// the connection is closed; the newest messages the host writes are kept.
class MemoryWs final : public http::WsConnection {
 public:
  explicit MemoryWs(boost::asio::any_io_executor ex);
  ~MemoryWs() override;

  void push(std::string message);
  // The messages the host wrote since the last call.
  std::vector<std::string> takeWritten();
  // How many messages the host has written in all.
  int writes() const { return writes_; }

  boost::asio::awaitable<std::expected<std::string, std::string>> read() override;
  boost::asio::awaitable<bool> writeText(std::string_view text, std::chrono::milliseconds limit) override;
  boost::asio::awaitable<bool> ping(std::chrono::milliseconds limit) override;
  void onPong(std::function<void()> f) override;
  void close() override;
  boost::asio::any_io_executor executor() const override { return ex_; }

 private:
  boost::asio::any_io_executor ex_;
  std::mutex mu_;
  std::deque<std::string> in_;
  std::vector<std::string> written_;
  bool closed_ = false;
  std::atomic<int> writes_ = 0;
};

// One request and its reply, in memory. The body is handed out in pieces of at most
// `piece` bytes, as a socket would.
class MemoryExchange final : public http::Exchange {
 public:
  MemoryExchange(http::Request r, std::string body, std::size_t piece = 4096);

  const http::Request& request() const override { return req_; }
  boost::asio::awaitable<std::expected<std::size_t, std::string>> readSome(std::span<char> out) override;
  bool bodyDone() const override { return at_ >= body_.size(); }
  void setHeader(std::string_view name, std::string_view value) override;
  boost::asio::awaitable<bool> respond(int status, std::string body, bool headOnly) override;
  boost::asio::awaitable<bool> begin(int status, std::optional<std::uint64_t> length) override;
  boost::asio::awaitable<bool> write(std::span<const char> bytes) override;
  bool responded() const override { return status != 0; }
  void abort() override { aborted = true; }
  boost::asio::awaitable<std::shared_ptr<http::WsConnection>> acceptWebSocket(std::size_t maxMessage) override;

  // Set before serving to take the request as a WebSocket upgrade.
  std::shared_ptr<MemoryWs> upgradeTo;

  int status = 0;
  int replies = 0;
  bool aborted = false;
  bool upgraded = false;
  http::Pairs headers;
  std::string reply;

 private:
  http::Request req_;
  std::string body_;
  std::size_t at_ = 0;
  std::size_t piece_;
};

// The host, made on first use and closed when the process exits. Its dashboard folder holds
// "index.html"; a file beside that folder holds `secretText()`, which no reply may carry.
Host& host();
// The executor of the host's threads, for the connections held in memory.
boost::asio::any_io_executor hostExecutor();
const std::string& hostKey();
// The host's private key, as its settings keep it.
std::string privateKey();
const std::string& secretText();

// A request as it would arrive: method, raw target, headers, peer address.
http::Request requestOf(std::string method, std::string target, http::Pairs headers, std::string remote);

// Serves `ex` through Host::ServeHTTP on the host's threads and waits for the handler to
// end. A handler still running after `limit`, or one that throws, is a finding.
void serve(MemoryExchange& ex, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A device joined through the real /api/join: a browser with a fresh key, or the host
// window (by the host key, from this machine).
struct Joined {
  std::string token;
  std::string id;
};
Joined joinBrowser(const std::string& name);
Joined joinWindow();

// A WebSocket of a joined device, open until the host ends it (`ended` then turns true).
struct Connected {
  std::shared_ptr<MemoryWs> ws;
  std::unique_ptr<MemoryExchange> ex;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};
// Opens it through "/ws?t=<token>" and returns once the host has taken it.
std::unique_ptr<Connected> connect(const Joined& who);

// A request that would move the save folder to a path it names. The fuzz targets do not
// serve it: the host would write part files wherever the input says, as this user.
bool movesSaveFolder(const http::Request& r);

// Whether `token` is a device's token at the host now.
bool joinedNow(const std::string& token);
// Replaces every `from` in `s` by `to`.
void replaceAll(std::string& s, std::string_view from, const std::string& to);

}  // namespace kx::fuzz
