// The running host: its options, settings, identity, the devices joined to it and the
// state of every subsystem, all guarded by one mutex (`mu`).
//
// Functions whose names end in L expect `mu` held. The others take it themselves and
// never hold it across I/O, sealing or a call into another subsystem.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apps/app.hpp"
#include "bundle/local_file.hpp"
#include "bundle/writer.hpp"
#include "clip/clip_watcher.hpp"
#include "clip/room.hpp"
#include "crypto/identity.hpp"
#include "host/access/access_state.hpp"
#include "host/cfg.hpp"
#include "host/dev.hpp"
#include "host/host_opts.hpp"
#include "host/json/json.hpp"
#include "host/offer.hpp"
#include "host/signal/background.hpp"
#include "host/signal/pending.hpp"
#include "host/util/local_addr.hpp"
#include "host/util/snapshot_writer.hpp"
#include "savedir/state.hpp"
#include "transfer/relay.hpp"

namespace boost::asio {
class io_context;
}

namespace kx {

namespace http {
class Exchange;
class Server;
}  // namespace http

struct Discovery;
class AppClient;
struct QueueState;
struct PushState;

inline constexpr std::string_view kVersion = "1.5.2";
inline constexpr int kFirstPort = 53530;
inline constexpr int kDefaultDiscoPort = 53531;

// The capabilities this host reports everywhere, in this order.
json::Value hostCaps();

// Bytes moved and transfer progress, for the tray.
struct ActivityRecord {
  std::int64_t bytes = 0;
  std::map<std::string, std::int64_t> tids;                             // last movement, ms
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> totals;  // done, total
  std::deque<std::pair<std::int64_t, std::int64_t>> samples;            // (ms, bytes)
};

struct ActivityReport {
  std::int64_t bytes = 0;
  int active = 0;
  int percent = -1;
  std::int64_t rate = 0;  // bytes per second
};

class Host : public std::enable_shared_from_this<Host> {
 public:
  // Makes a host from the options: folders, settings, identity, host key. Fails when the
  // settings or save folder cannot be created.
  static std::expected<std::shared_ptr<Host>, std::string> NewHost(HostOpts options);
  ~Host();

  // Binds the port and starts serving and the background tasks.
  std::expected<void, std::string> Listen();
  // Stops everything and saves the settings. Idempotent.
  void Close();

  // Every HTTP request enters here.
  boost::asio::awaitable<void> ServeHTTP(http::Exchange& ex);

  // Writes one line to the program log (values separated by spaces).
  template <class... T>
  void log(const T&... values) const {
    if (!o.Log) return;
    std::ostringstream line;
    bool first = true;
    ((line << (first ? "" : " ") << values, first = false), ...);
    o.Log(line.str());
  }

  // Settings: called with mu held. saveCfg encodes the settings now and hands them to the
  // settings writer, which writes the newest it has been given in the background (no disk
  // work under mu); a failed write is logged.
  void saveCfg() { (void)saveCfgNumbered(); }
  // saveCfg, returning the number of the snapshot handed over, for whenSettingsWritten.
  std::uint64_t saveCfgNumbered();
  // Runs `then` once snapshot `number` of the settings is on the disk (or its write
  // failed, or the host is going away): at once, or on the settings writer's thread, so it
  // must be quick (post the real work) and must not take mu there.
  void whenSettingsWritten(std::uint64_t number, std::function<void()> then);
  // Saves after `ms` unless a delayed save is already pending; once the host is stopping
  // (no timers run any more), at once.
  void saveSoon(int ms);
  // Returns once every save asked for so far is on the disk. mu must not be held.
  void flushSettings();

  std::vector<LocalAddr> addresses() const;

  // Settings and delivery to browsers: called with mu held.
  void send(Dev& device, const json::Value& message);
  void sendEncoded(Dev& device, const std::shared_ptr<const std::string>& bytes);
  bool sendTo(const std::string& id, const json::Value& message);
  bool sendHost(const json::Value& message);
  json::Value peerList() const;
  json::Value appList() const;
  void broadcastPeers();
  json::Value hostConfig();
  bool hostWindowConnectedL() const;

  // The save folder in use and its description for the host window (mu held). Asking
  // may change the save folder's warning and tell the host windows.
  std::string activeDir();
  json::Value saveDirInfo();
  // The open clip room's description, or null (mu held).
  json::Value roomInfoL() const;
  // Activity for the tray. trackTotals is fed every message to the host window (mu held);
  // the others take mu themselves.
  void trackTotals(const json::Value& message);
  void noteActivity(const std::string& tid, std::int64_t n);
  ActivityReport Activity();
  int CancelAll();

  bool stopping() const { return stopped_.load(); }
  // The I/O loop. A coroutine on it may keep a plain reference to the host: the host
  // destroys the loop, and every coroutine still on it, before any other member.
  boost::asio::io_context& io();
  // Waits `wait` on the loop: true when the time passed, false when the host stopped first
  // (or already had). Background loops wait with this, so Close never waits out a timer.
  boost::asio::awaitable<bool> pause(std::chrono::milliseconds wait);

  const HostOpts o;
  mutable std::mutex mu;
  saveDirState sd;  // the save folder's warning, hold-back time and test cache
  Cfg cfg;
  std::string cfgPath;
  std::unique_ptr<crypto::Identity> E;
  std::string HostKey;
  int Port = 0;
  std::string kind;
  std::map<std::string, Dev> devices;                    // by device token
  std::map<std::string, Offer> offers;                   // by transfer id, in every state
  std::map<std::string, std::vector<LocalFile>> outbox;  // files this PC offers, by transfer id
  // Writers of incoming bundles, by transfer id + "/" + file index.
  std::map<std::string, std::shared_ptr<bundle::BundleWriter>> bws;
  PipeTable pipes;  // relay pipes between browsers, by tid + "/" + file index
  ActivityRecord act;
  PendingMessages pending;  // offers kept for the host window, bounded
  LatestOnly offerNotices;  // OnOffer calls waiting to run
  AccessState access;       // PIN guard, ids bound to keys, window codes
  // Other host apps: live records by id, their ids in the order first seen, and the
  // discovery socket while discovery runs (apps/).
  std::map<std::string, App> apps;
  std::vector<std::string> appOrder;
  std::shared_ptr<Discovery> disco;
  // Tokens other apps gave this host at its joins (memory only), app ids being adopted or
  // swept right now, and the HTTP client for requests to apps (apps/app_client.hpp).
  std::map<std::string, std::string> tokens;
  std::set<std::string> adopting;
  std::set<std::string> sweeping;
  std::shared_ptr<AppClient> client;
  // The Drop Queue (queue/queue_host.hpp); made with the host, never empty after that.
  std::shared_ptr<QueueState> qs;
  // Pushes to apps by transfer id, kept for the life of the process (apps/push.hpp).
  std::map<std::string, std::shared_ptr<PushState>> pushes;
  std::int64_t rejected = 0;
  // The open clip room, if any (clip/room_host.hpp); it lives in memory only.
  std::optional<Room> room;
  // The clipboard watch's echo filter (clip/); the clipboard itself is o.Clip.
  ClipWatcher clipW;

 private:
  explicit Host(HostOpts options);
  struct Loop;
  struct SaveTimer;

  std::unique_ptr<Loop> loop_;
  std::shared_ptr<SaveTimer> saveTimer_;
  std::unique_ptr<SnapshotWriter> settingsWriter_;
  void cancelSaveSoonL();
  // Close's step on the loop: ends every pause(), lets running handlers finish for a short
  // grace, then stops the loop and joins its threads.
  void stopLoop();
  // Background work started by Listen; each runs until the stop signal.
  void pinger();
  void watchLoop();
  void clipWatchLoop();
  void queueLoop();
  void startDiscovery();
  void closeDiscovery();
  void reconnectKnown();
  void saveQueueL();
  void loadStoredOffersL();

  std::shared_ptr<http::Server> server_;
  std::atomic<bool> stopped_{false};
};

}  // namespace kx
