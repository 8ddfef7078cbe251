/*
 * Gathers the transfer state on each tick, lets the ticker work out what changed, and passes on
 * just those changes to the tray view and the keep-awake queue. onQueue and tick share the notice
 * under noticeMu_, while runMu_ guards the stop flag and the thread handle. The sources are called
 * with neither lock held.
 */
#include "host/tray_ticker.hpp"

#include <chrono>

namespace kx {

namespace {
constexpr auto kPeriod = std::chrono::seconds(1);
}

TooltipUpdater::TooltipUpdater(platform::TrayView& view, platform::KeepAwakeQueue& keepAwake, TraySources sources)
    : view_(view), keepAwake_(keepAwake), sources_(std::move(sources)) {}

TooltipUpdater::~TooltipUpdater() { stop(); }

void TooltipUpdater::tick() {
  platform::TrayState state;
  if (sources_.activity) {
    const TrayActivity a = sources_.activity();
    state.activeTransfers = a.active;
    state.percent = a.percent;
    state.rate = a.rate;
  }
  // The queue count only matters while nothing moves; skip asking for it otherwise.
  if (state.activeTransfers < 1 && sources_.queuedItems) state.queuedItems = sources_.queuedItems();
  state.nowMs = sources_.nowMs ? sources_.nowMs() : 0;
  {
    std::lock_guard lock(noticeMu_);
    state.notice = notice_;
  }
  const platform::TrayTickResult changed = ticker_.tick(state);
  if (changed.tooltip) view_.setTooltip(*changed.tooltip);
  if (changed.activeChanged) {
    view_.setCancelEnabled(*changed.activeChanged);
    keepAwake_.offer(*changed.activeChanged);  // never waits
  }
}

void TooltipUpdater::onQueue(const std::string& event, const std::string& receiverName) {
  const std::int64_t now = sources_.nowMs ? sources_.nowMs() : 0;
  std::lock_guard lock(noticeMu_);
  notice_ = platform::queueNotice(event, receiverName, now);
}

void TooltipUpdater::start() {
  std::lock_guard lock(runMu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] {
    std::unique_lock lock(runMu_);
    while (!stopping_) {
      // Released for the tick, so stop() can set the flag while a slow source is being read.
      lock.unlock();
      tick();
      lock.lock();
      wake_.wait_for(lock, kPeriod, [this] { return stopping_; });
    }
  });
}

void TooltipUpdater::stop() {
  std::thread ending;
  {
    std::lock_guard lock(runMu_);
    stopping_ = true;
    // Taking the handle out under the lock leaves a second stop() nothing to join. The join itself
    // must run unlocked, as the thread needs runMu_ to leave its loop.
    ending = std::move(thread_);
  }
  wake_.notify_all();
  if (ending.joinable()) ending.join();
}

}  // namespace kx
