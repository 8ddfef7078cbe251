/*
 * Drives one real host in memory: requests go through Host::ServeHTTP on the host's threads while
 * the calling thread waits or polls. The host is built once, on the first call that needs it, and
 * closed at exit. serve() runs a MemoryExchange to the end of its handler; connect() leaves one
 * running as a WebSocket over a MemoryWs. Those two threads share a MemoryWs through its mutex,
 * whereas a MemoryExchange has no lock, so its fields are to be read after the handler has ended.
 * The join helpers go through serve() too and hand back the token that connect() needs.
 */
#include "fuzz/host_harness.hpp"

#include <stdlib.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "crypto/identity.hpp"
#include "host/json/coerce.hpp"
#include "host/json/json.hpp"
#include "host/webfs.hpp"

namespace kx::fuzz {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The strand keeps handlers of one connection from running at the same time, even when several
// threads run the executor.
MemoryWs::MemoryWs(asio::any_io_executor ex) : ex_(asio::make_strand(std::move(ex))) {}
MemoryWs::~MemoryWs() = default;

void MemoryWs::push(std::string message) {
  {
    std::lock_guard lock(mu_);
    in_.push_back(std::move(message));
  }
}

std::vector<std::string> MemoryWs::takeWritten() {
  std::lock_guard lock(mu_);
  return std::exchange(written_, {});
}

asio::awaitable<std::expected<std::string, std::string>> MemoryWs::read() {
  for (;;) {
    {
      // The lock ends with this block, before the wait below: a coroutine may resume on another
      // thread, and a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(mu_);
      if (!in_.empty()) {
        std::string m = std::move(in_.front());
        in_.pop_front();
        co_return m;
      }
      // Looked at only once the queue is empty, so messages pushed before close() are still handed
      // out, in order. A caller can therefore push everything, close, and then serve.
      if (closed_) co_return std::unexpected(std::string("closed"));
    }
    // Nothing here is in a hurry: looking again a moment later needs no signal between
    // the fuzzer's thread and the host's.
    asio::steady_timer poll(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    // as_tuple turns a cancelled wait into a returned error instead of an exception; either way
    // the loop looks at the queue again.
    co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<bool> MemoryWs::writeText(std::string_view text, std::chrono::milliseconds) {
  std::lock_guard lock(mu_);
  if (closed_) co_return false;
  // Keeps the newest messages only: a long run must not grow with what the host says.
  if (written_.size() >= 256) written_.erase(written_.begin());
  written_.emplace_back(text);
  // Counts on past the 256 kept messages and is not reset by takeWritten(), so connect() can poll
  // it without taking the lock.
  ++writes_;
  co_return true;
}

asio::awaitable<bool> MemoryWs::ping(std::chrono::milliseconds) { co_return true; }
void MemoryWs::onPong(std::function<void()>) {}

void MemoryWs::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
}

// A piece of 0 is raised to 1; otherwise readSome() would return 0 with body left, and bodyDone()
// would never turn true.
MemoryExchange::MemoryExchange(http::Request r, std::string body, std::size_t piece)
    : req_(std::move(r)), body_(std::move(body)), piece_(std::max<std::size_t>(1, piece)) {
  // A length already set in the request stays, even if it differs from the body's real size.
  if (!req_.contentLength) req_.contentLength = body_.size();
}

asio::awaitable<std::expected<std::size_t, std::string>> MemoryExchange::readSome(std::span<char> out) {
  // The smallest of the three wins: a body of 10000 bytes with pieces of 4096 and a buffer of 8192
  // comes out as 4096, 4096, 1808 and then 0.
  const std::size_t n = std::min({out.size(), body_.size() - at_, piece_});
  std::memcpy(out.data(), body_.data() + at_, n);
  at_ += n;
  co_return n;
}

void MemoryExchange::setHeader(std::string_view name, std::string_view value) {
  // A status of 0 means that no reply has begun; respond() and begin() end that state, and headers
  // are accepted only before it.
  if (status != 0) broken("a header was set after the reply began");
  headers.emplace_back(name, value);
}

asio::awaitable<bool> MemoryExchange::respond(int s, std::string body, bool headOnly) {
  // Counts begun replies, so a second one shows as 2 although it overwrites the status.
  ++replies;
  status = s;
  if (!headOnly) reply = std::move(body);
  co_return true;
}

asio::awaitable<bool> MemoryExchange::begin(int s, std::optional<std::uint64_t>) {
  ++replies;
  status = s;
  co_return true;
}

asio::awaitable<bool> MemoryExchange::write(std::span<const char> bytes) {
  if (status == 0) broken("body bytes before the reply began");
  // The size is tested before appending, so the kept reply can pass 1 MiB by part of one write.
  // Later bytes are dropped, yet the handler is still told that the write succeeded.
  if (reply.size() < (std::size_t{1} << 20)) reply.append(bytes.data(), bytes.size());
  co_return true;
}

asio::awaitable<std::shared_ptr<http::WsConnection>> MemoryExchange::acceptWebSocket(std::size_t) {
  if (!upgradeTo) co_return nullptr;
  upgraded = true;
  co_return upgradeTo;
}

namespace {

struct Made {
  fs::path root;
  std::string secret;
  std::shared_ptr<Host> host;
};

// Initialisation of a function's static is thread-safe, so concurrent first calls still make one
// host. The folders and files are written before NewHost is given their paths.
Made& made() {
  static Made* m = [] {
    auto* fresh = new Made;
    std::string tmpl = (fs::temp_directory_path() / "kx-host-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the root is taken from the buffer only afterwards.
    if (!::mkdtemp(tmpl.data())) broken("mkdtemp");
    fresh->root = tmpl;
    fs::create_directories(fresh->root / "www");
    std::ofstream(fresh->root / "www" / "index.html") << "<!doctype html><script src=\"app.js\"></script>";
    fresh->secret = "not for any device " + std::to_string(::getpid());
    std::ofstream(fresh->root / "secret.txt") << fresh->secret;

    HostOpts o;
    o.Port = 1;  // never bound: nothing listens
    o.WebFS = folderWebFS((fresh->root / "www").string());
    o.DataDir = (fresh->root / "data").string();
    o.DownloadDir = (fresh->root / "saved").string();
    o.Name = "fuzz";
    o.HostKey = "fuzz-host-key-0123456789abcdef";
    o.AcceptAll = true;
    o.Discovery = false;
    o.Reconnect = false;
    o.Native = false;
    auto h = Host::NewHost(std::move(o));
    if (!h) broken("no host: " + h.error());
    fresh->host = *h;
    // Closed at exit but never destroyed: connections held by the fuzz targets' statics
    // refer to its I/O context until the very end.
    std::atexit([] {
      // By the time exit handlers run the static is set, so this returns the existing host. It is
      // closed before its folder is removed.
      Made& m = made();
      m.host->Close();
      std::error_code ec;
      fs::remove_all(m.root, ec);
    });
    return fresh;
  }();
  return *m;
}

}  // namespace

Host& host() { return *made().host; }
asio::any_io_executor hostExecutor() { return host().io().get_executor(); }
const std::string& hostKey() { return host().HostKey; }
const std::string& secretText() { return made().secret; }

std::string privateKey() {
  // The key is copied while the lock is held, since the host's threads share these settings.
  std::lock_guard lock(host().mu);
  return host().cfg.Priv;
}

http::Request requestOf(std::string method, std::string target, http::Pairs headers, std::string remote) {
  http::Request r;
  r.method = std::move(method);
  r.setTarget(std::move(target));
  r.headers = std::move(headers);
  r.remoteAddr = std::move(remote);
  // Must follow the assignment of remoteAddr, which decides whether the request counts as local.
  r.localAddr = r.fromLoopback() ? "127.0.0.1" : "10.213.0.1";
  return r;
}

namespace {

// Runs `task` on `on` (the host's threads), returning at once; `done` is called when it ends.
void spawn(asio::awaitable<void> task, std::function<void()> done, asio::any_io_executor on) {
  // An exception from a spawned coroutine arrives here as a pointer; rethrowing it is the way to
  // reach its message.
  asio::co_spawn(on, std::move(task), [done = std::move(done)](const std::exception_ptr& e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        broken(std::string("a handler threw: ") + x.what());
      } catch (...) {
        broken("a handler threw");
      }
    }
    done();
  });
}

// The server runs each connection on a strand of its own, and a WebSocket on the strand of
// the connection it came from.
asio::any_io_executor strandFor(const MemoryExchange& ex) {
  return ex.upgradeTo ? ex.upgradeTo->executor() : asio::make_strand(host().io());
}

}  // namespace

// Blocks the calling thread, so call it from outside the host's threads and without holding the
// host's lock. The handler refers to `ex` and the promise for as long as it runs.
void serve(MemoryExchange& ex, std::chrono::milliseconds limit) {
  std::promise<void> ended;
  auto future = ended.get_future();
  spawn(
      host().ServeHTTP(ex), [&ended] { ended.set_value(); }, strandFor(ex));
  if (future.wait_for(limit) != std::future_status::ready)
    broken("a handler was still running after " + std::to_string(limit.count()) + " ms: " + ex.request().method + " " +
           ex.request().target);
}

bool movesSaveFolder(const http::Request& r) { return r.path == "/api/savedir" && r.method == "POST"; }

bool joinedNow(const std::string& token) {
  std::lock_guard lock(host().mu);
  return host().devices.contains(token);
}

void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` does not loop: "a"
  // to "aa" turns "aba" into "aabaa". `from` must not be empty, as that matches everywhere.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::unique_ptr<Connected> connect(const Joined& who) {
  auto c = std::make_unique<Connected>();
  c->ws = std::make_shared<MemoryWs>(hostExecutor());
  c->ex = std::make_unique<MemoryExchange>(requestOf("GET", "/ws?t=" + who.token, {}, "10.213.0.7"), "");
  // Set before spawning, because strandFor() picks the socket's strand by it and acceptWebSocket()
  // returns it.
  c->ex->upgradeTo = c->ws;
  spawn(
      host().ServeHTTP(*c->ex), [ended = c->ended] { *ended = true; }, strandFor(*c->ex));
  // The host sends the peer list once it has taken the connection.
  for (int i = 0; i < 2000 && !*c->ended; ++i) {
    // The handler is still running and refers to the exchange, so the caller must keep the result
    // alive until `ended` is true.
    if (c->ws->writes() > 0) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  broken("the harness could not open a WebSocket");
}

namespace {

Joined joinWith(json::Value body, const std::string& remote) {
  MemoryExchange ex(requestOf("POST", "/api/join", {{"Content-Type", "application/json"}}, remote),
                    json::marshal(body));
  serve(ex);
  auto reply = json::parse(ex.reply);
  if (ex.status != 200 || !reply) broken("the harness could not join: " + ex.reply);
  const json::Value* you = reply->find("you");
  return {json::jsString(reply->find("token")), json::jsString(you ? you->find("id") : nullptr)};
}

}  // namespace

Joined joinBrowser(const std::string& name) {
  {
    // An input may have set a PIN, and wrong guesses make an address wait: the cast
    // joins as if the person had turned the PIN off again.
    std::lock_guard lock(host().mu);
    // The lock is released before joining, since serve() waits for a handler on another thread
    // that may need it.
    host().cfg.Pin.clear();
  }
  auto key = crypto::newIdentity("");
  json::Value body = json::Value::object();
  body.set("name", name);
  body.set("pub", key.identity->Pub);
  body.set("caps", json::Value(json::Array{"e2e", "bundle", "clip", "queue"}));
  return joinWith(std::move(body), "10.213.0.7");
}

Joined joinWindow() {
  json::Value body = json::Value::object();
  body.set("hostKey", hostKey());
  return joinWith(std::move(body), "127.0.0.1");
}

}  // namespace kx::fuzz
