#include "host/host.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "apps/push.hpp"
#include "host/json/coerce.hpp"
#include "host/settings_file.hpp"
#include "host/util/random_id.hpp"
#include "platform/file.hpp"
#include "platform/system.hpp"
#include "queue/queue_host.hpp"

namespace kx {

namespace asio = boost::asio;

json::Value hostCaps() {
  return json::Value(json::Array{"e2e", "bundle", "reconnect", "route", "clip", "room", "queue"});
}

// The I/O context and the threads that run it: one per core.
struct Host::Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Closed once, by Close: every pause() waiting on it ends at once. Thread-safe, unlike
  // a timer, so Close may close it from any thread.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> stopSignal{io, 0};
  std::vector<std::thread> threads;
  std::mutex mu;  // guards `running`
  std::condition_variable allDone;
  unsigned running = 0;

  Loop() {
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    running = n;
    for (unsigned i = 0; i < n; ++i)
      threads.emplace_back([this] {
        io.run();
        std::lock_guard lock(mu);
        if (--running == 0) allDone.notify_all();
      });
  }

  // Lets the handlers still running finish their work for at most `grace` (the threads
  // leave run() once nothing is left to do), then stops the loop and joins its threads.
  // What never finished stays queued and is destroyed with `io`.
  void finish(std::chrono::milliseconds grace) {
    work.reset();
    {
      std::unique_lock lock(mu);
      allDone.wait_for(lock, grace, [this] { return running == 0; });
    }
    io.stop();
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  ~Loop() { finish(std::chrono::milliseconds(0)); }
};

// The pending delayed settings save, if any.
struct Host::SaveTimer {
  explicit SaveTimer(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
};

namespace {

// How long Close lets handlers run on after their connections were closed: long enough to
// note what arrived and answer, short enough that quitting never seems to hang.
constexpr std::chrono::milliseconds kStopGrace{3000};

std::expected<void, std::string> makeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(sys::fsPath(dir), ec);
  if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
  return {};
}

}  // namespace

Host::Host(HostOpts options) : o(std::move(options)), loop_(std::make_unique<Loop>()) {
  settingsWriter_ =
      std::make_unique<SnapshotWriter>([this](std::string_view text) { return replaceFile(cfgPath, text); },
                                       [this](const std::string& error) { log("settings not saved:", error); });
}

Host::~Host() {
  Close();
  // Coroutines that did not end within Close's grace are destroyed here, with the loop,
  // while every other member they may refer to still exists.
  loop_.reset();
}

asio::io_context& Host::io() { return loop_->io; }

asio::awaitable<bool> Host::pause(std::chrono::milliseconds wait) {
  using namespace asio::experimental::awaitable_operators;
  if (stopping()) co_return false;
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  auto woke = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                        loop_->stopSignal.async_receive(asio::as_tuple(asio::use_awaitable)));
  co_return woke.index() == 0 && !stopping();
}

void Host::stopLoop() {
  loop_->stopSignal.close();
  loop_->finish(kStopGrace);
}

std::expected<std::shared_ptr<Host>, std::string> Host::NewHost(HostOpts opts) {
  if (opts.Port == 0) opts.Port = kFirstPort;
  if (opts.DiscoPort == 0) opts.DiscoPort = kDefaultDiscoPort;
  if (opts.Kind.empty()) opts.Kind = "windows";
  if (opts.WatchMs == 0) opts.WatchMs = 3000;
  if (auto ok = makeDirs(opts.DataDir); !ok) return std::unexpected(ok.error());
  if (auto ok = makeDirs(opts.DownloadDir); !ok) return std::unexpected(ok.error());

  std::shared_ptr<Host> h(new Host(std::move(opts)));
  h->Port = h->o.Port;
  h->kind = h->o.Kind;
  h->cfgPath = sys::joinPath(h->o.DataDir, "tavrin-host.json");

  LoadedCfg loaded = loadCfgKeepingDamaged(h->cfgPath);
  if (!loaded.problem.empty()) {
    if (!loaded.setAside.empty()) h->log("settings file", loaded.problem + ": set aside as", loaded.setAside);
    else h->log("settings file", loaded.problem + ", and it could not be set aside");
  }
  // The chosen save folder is tested now, before anything can wait on the mutex; later
  // tests run in the background when this result grows old.
  if (!loaded.cfg.SaveDir.empty()) h->sd.dirUsableCached(loaded.cfg.SaveDir, true);
  std::shared_ptr<QueueState> queue = newQueueState(h->o.DataDir);

  std::lock_guard lock(h->mu);
  h->cfg = std::move(loaded.cfg);
  h->qs = std::move(queue);
  Cfg& c = h->cfg;
  if (c.ID.empty()) c.ID = rid(16);
  if (!h->o.Name.empty()) c.Name = h->o.Name;
  if (c.Name.empty()) c.Name = json::jsSlice(sys::computerName(), 40);
  if (c.Name.empty()) c.Name = "Tavrin host";
  auto made = crypto::newIdentity(c.Priv);
  h->E = std::move(made.identity);
  c.Priv = made.privHex;
  h->sd.ignore = h->o.DirFlag && !c.SaveDir.empty();
  h->saveCfg();
  h->settingsWriter_->flush();  // on the disk before the host serves anyone
  h->HostKey = !h->o.HostKey.empty() ? h->o.HostKey : rid(32);
  h->loadStoredOffersL();
  adoptStoredPushesL(*h);
  return h;
}

std::uint64_t Host::saveCfgNumbered() { return settingsWriter_->submit(json::marshal(cfgToJson(cfg))); }

void Host::whenSettingsWritten(std::uint64_t number, std::function<void()> then) {
  settingsWriter_->whenWritten(number, std::move(then));
}

void Host::flushSettings() { settingsWriter_->flush(); }

void Host::saveSoon(int ms) {
  // Stopping: no timer runs any more, but what changed while requests wound down is still
  // worth keeping (the settings writer writes it before the host is gone).
  if (stopped_) {
    saveCfg();
    return;
  }
  if (saveTimer_) return;
  saveTimer_ = std::make_shared<SaveTimer>(loop_->io);
  saveTimer_->timer.expires_after(std::chrono::milliseconds(ms));
  std::weak_ptr<Host> weak = weak_from_this();
  saveTimer_->timer.async_wait([weak, t = saveTimer_](const boost::system::error_code& ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mu);
    if (self->saveTimer_ != t) return;
    self->saveTimer_.reset();
    self->saveCfg();
  });
}

void Host::cancelSaveSoonL() {
  if (!saveTimer_) return;
  saveTimer_->timer.cancel();
  saveTimer_.reset();
}

std::vector<LocalAddr> Host::addresses() const {
  auto list = localAddresses();
  for (auto& a : list) a.URL = "http://" + a.Address + ":" + std::to_string(Port);
  return list;
}

}  // namespace kx
