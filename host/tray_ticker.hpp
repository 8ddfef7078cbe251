// The tray's tooltip updater: once a second it reads the host's transfer activity and the
// Drop Queue's pending count, sets the tooltip when its text changed, switches "Cancel
// transfers" with the active state and hands that state to the keep-awake task. Drop Queue
// events (onQueue) show a notice in the tooltip for 20 s.
//
// It knows the host only through the functions it is given, so it can be driven by hand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/tray.hpp"
#include "platform/tray_logic.hpp"

namespace kx {

// The host's transfer activity as the tray reads it.
struct TrayActivity {
  int active = 0;         // transfers moving now
  int percent = -1;       // overall progress, -1 when unknown
  std::int64_t rate = 0;  // bytes per second
};

struct TraySources {
  std::function<TrayActivity()> activity;
  std::function<int()> queuedItems;     // Drop Queue items waiting or sending
  std::function<std::int64_t()> nowMs;  // the clock, epoch milliseconds
};

class TooltipUpdater {
 public:
  TooltipUpdater(platform::TrayView& view, platform::KeepAwakeQueue& keepAwake, TraySources sources);
  // Stops the ticking thread if it runs.
  ~TooltipUpdater();
  TooltipUpdater(const TooltipUpdater&) = delete;
  TooltipUpdater& operator=(const TooltipUpdater&) = delete;

  // One tick: reads the sources and changes on the tray what differs since the last tick.
  void tick();

  // A Drop Queue event about `receiverName` ("delivered", or a failure word): its notice
  // replaces the tooltip for 20 s from now, starting with the next tick. Any thread.
  void onQueue(const std::string& event, const std::string& receiverName);

  // Ticks now and then once a second on a thread of its own, until stop().
  void start();
  void stop();

 private:
  platform::TrayView& view_;
  platform::KeepAwakeQueue& keepAwake_;
  TraySources sources_;
  platform::TrayTicker ticker_;  // only tick() uses it, and ticks never overlap

  std::mutex noticeMu_;
  std::optional<platform::TrayNotice> notice_;

  std::mutex runMu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kx
