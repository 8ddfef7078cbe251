/*
 * Runs the tooltip updater against a recording tray and a host changed by hand, and checks what
 * its ticks pass on. The updater reads activity, queue length and time through the TraySources
 * callbacks, sets the tooltip and cancel item on the TrayView, and offers the keep-awake state to
 * a queue. Two tests call tick() themselves, so each effect can be read straight afterwards; the
 * last lets the updater tick on its own thread. Each test declares the tray, host and queue before
 * the updater, so they are destroyed after it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/tray_ticker.hpp"

namespace {

// A tray that records what the updater changed on it.
class FakeTray final : public kx::platform::TrayView {
 public:
  void setTooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    tooltips_.push_back(text);
    changed_.notify_all();
  }
  void setCancelEnabled(bool enabled) override {
    std::lock_guard lock(mu_);
    cancel_.push_back(enabled);
  }
  // What was set since the last call.
  std::vector<std::string> takeTooltips() {
    std::lock_guard lock(mu_);
    // Emptying the list under the lock that reads it means no text is lost or returned twice.
    return std::exchange(tooltips_, {});
  }
  std::vector<bool> takeCancel() {
    std::lock_guard lock(mu_);
    return std::exchange(cancel_, {});
  }
  // Counts only texts not yet taken. The predicate is tested before waiting, so a text that
  // arrived earlier is not missed.
  void waitForTooltips(std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return tooltips_.size() >= n; });
  }

 private:
  // Guards both lists, as the updater's own thread may call the setters while the test waits or
  // reads.
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> tooltips_;
  std::vector<bool> cancel_;
};

// The host as the updater sees it, changed by hand between ticks.
struct FakeHost {
  kx::TrayActivity activity;
  int queued = 0;
  // Moves only when a step moves it, so expiry can be tested to the millisecond.
  std::int64_t now = 1'700'000'000'000;
  int queueAsked = 0;

  // The callbacks read the fields when called, so a change shows at the next tick. They hold this,
  // so the host must stay in place for as long as they are used.
  kx::TraySources sources() {
    kx::TraySources s;
    s.activity = [this] { return activity; };
    s.queuedItems = [this] {
      ++queueAsked;
      return queued;
    };
    s.nowMs = [this] { return now; };
    return s;
  }
};

std::vector<bool> drain(kx::platform::KeepAwakeQueue& q) {
  std::vector<bool> out;
  while (auto v = q.poll()) out.push_back(*v);
  return out;
}

using Texts = std::vector<std::string>;
using Flags = std::vector<bool>;
constexpr std::int64_t kMiB = 1048576;

// Each step changes the fake host, ticks once and checks what reached the tray and the
// keep-awake queue.
TEST(TooltipUpdater, TicksDriveTooltipCancelItemAndKeepAwake) {
  FakeTray tray;
  FakeHost host;
  kx::platform::KeepAwakeQueue keepAwake;
  kx::TooltipUpdater updater(tray, keepAwake, host.sources());

  // The steps share one updater and one host, so their order matters: clock, activity and notice
  // carry over. An empty list means that the tick must set nothing.
  struct Step {
    const char* what;
    std::function<void()> change;
    Texts tooltips;
    Flags cancel;  // also what the keep-awake task is offered
  } steps[] = {
      {"idle at start", [] {}, {"Tavrin Lite is ready"}, {}},
      {"nothing changed", [] {}, {}, {}},
      {"one transfer at 40 % and 2 MiB/s",
       [&] {
         host.activity = {1, 40, 2 * kMiB};
       },
       {"Tavrin: 1 transfer \u00b7 40% \u00b7 2.0 MB/s"},
       {true}},
      {"two transfers without totals",
       [&] {
         host.activity = {2, -1, 50 * kMiB};
       },
       {"Tavrin: 2 transfers \u00b7 50 MB/s"},
       {}},
      {"transfers ended, three items queued",
       [&] {
         host.activity = {};
         host.queued = 3;
       },
       {"Tavrin Lite \u00b7 \U0001F4EC 3 queued, sent when the device is back"},
       {false}},
      {"a delivery notice wins",
       [&] { updater.onQueue("delivered", "Pixel 8"); },
       {"Tavrin: delivered to Pixel 8 \u2705"},
       {}},
      {"still shown 19.9 s later, also over a transfer",
       [&] {
         // One millisecond short of the notice's 20 s; the next step adds the last one. Meanwhile
         // the transfer enables the cancel item although the tooltip stays the same.
         host.now += 19'999;
         host.activity = {1, 5, 1024};
       },
       {},
       {true}},
      {"gone after 20 s", [&] { host.now += 1; }, {"Tavrin: 1 transfer \u00b7 5% \u00b7 1 KB/s"}, {}},
      {"a failure notice",
       [&] { updater.onQueue("failed", "Laptop"); },
       {"Tavrin: couldn't deliver to Laptop (open Drop Queue)"},
       {}},
      {"back to ready once all is over",
       [&] {
         // Moves past the failure notice, which would otherwise hide the ready text.
         host.now += 20'000;
         host.activity = {};
         host.queued = 0;
       },
       {"Tavrin Lite is ready"},
       {false}},
  };
  for (const auto& step : steps) {
    step.change();
    updater.tick();
    EXPECT_EQ(tray.takeTooltips(), step.tooltips) << step.what;
    EXPECT_EQ(tray.takeCancel(), step.cancel) << step.what;
    EXPECT_EQ(drain(keepAwake), step.cancel) << step.what;
  }
}

// The queue length is not shown while a transfer runs, so such a tick must not ask for it; an idle
// tick asks once.
TEST(TooltipUpdater, TheQueueIsOnlyAskedWhileNothingMoves) {
  FakeTray tray;
  FakeHost host;
  kx::platform::KeepAwakeQueue keepAwake;
  kx::TooltipUpdater updater(tray, keepAwake, host.sources());
  host.activity = {1, -1, 0};
  updater.tick();
  EXPECT_EQ(host.queueAsked, 0);
  host.activity = {};
  updater.tick();
  EXPECT_EQ(host.queueAsked, 1);
}

TEST(TooltipUpdater, TicksOnItsOwnThreadUntilStopped) {
  FakeTray tray;
  FakeHost host;
  kx::platform::KeepAwakeQueue keepAwake;
  kx::TooltipUpdater updater(tray, keepAwake, host.sources());
  updater.start();
  updater.start();  // already running: no second thread
  // Without this wait, stop could come before the first tick and leave no text to check.
  tray.waitForTooltips(1);
  updater.stop();
  updater.stop();
  // However many ticks ran, the unchanged text was set only once.
  EXPECT_EQ(tray.takeTooltips(), Texts{"Tavrin Lite is ready"});
}

}  // namespace
