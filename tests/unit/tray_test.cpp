#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.hpp"
#include "platform/tray.hpp"

using kx::platform::TrayAction;

namespace {

// The menu's actions, recording which ran and on which thread.
struct Recorder {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> ran;
  std::vector<std::thread::id> threads;

  kx::platform::TrayActions actions() {
    kx::platform::TrayActions a;
    a.open = [this] { note("open"); };
    a.openReceived = [this] { note("received"); };
    a.cancelTransfers = [this] { note("cancel"); };
    return a;
  }
  void note(const std::string& what) {
    std::lock_guard lock(mu);
    ran.push_back(what);
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  void waitFor(std::size_t n) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return ran.size() >= n; });
  }
};

TEST(IconlessTray, MenuPicksRunInOrderOffTheTrayThreadAndQuitEndsIt) {
  Recorder rec;
  auto tray = kx::platform::makeIconlessTray(rec.actions());
  EXPECT_FALSE(tray->visible());
  std::thread picker([&] {
    tray->activate(TrayAction::CancelTransfers);  // disabled at start: not a pick
    tray->activate(TrayAction::OpenWindow);
    tray->activate(TrayAction::OpenReceived);
    tray->activate(TrayAction::None);
    tray->setCancelEnabled(true);
    tray->activate(TrayAction::CancelTransfers);
    rec.waitFor(3);
    tray->setCancelEnabled(false);
    tray->activate(TrayAction::CancelTransfers);
    tray->activate(TrayAction::Quit);
    tray->activate(TrayAction::Quit);  // once is enough; twice does no harm
  });
  tray->run();
  picker.join();
  tray.reset();  // finishes whatever was still queued
  EXPECT_EQ(rec.ran, (std::vector<std::string>{"open", "received", "cancel"}));
  for (auto id : rec.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(IconlessTray, QuitBeforeRunMakesRunReturnAtOnce) {
  Recorder rec;
  auto tray = kx::platform::makeIconlessTray(rec.actions());
  tray->quit();
  tray->run();
  SUCCEED();
}

TEST(IconlessTray, QuitFromAnotherThreadEndsRun) {
  Recorder rec;
  auto tray = kx::platform::makeIconlessTray(rec.actions());
  std::thread stopper([&] { tray->quit(); });
  tray->run();
  stopper.join();
  SUCCEED();
}

// Without a display the shell gives the iconless tray; with a display it cannot reach (or
// without the AppIndicator library) the desktop shell falls back to it as well.
TEST(ShellTray, FallsBackToTheIconlessTray) {
  struct Case {
    std::optional<std::string> display;
  } cases[] = {{std::nullopt}, {":65000"}};
  for (const auto& c : cases) {
    if (c.display) ::setenv("DISPLAY", c.display->c_str(), 1);
    else ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    Recorder rec;
    auto tray = kx::platform::makeShell()->makeTray(rec.actions());
    EXPECT_FALSE(tray->visible()) << c.display.value_or("no display");
  }
  ::unsetenv("DISPLAY");
}

}  // namespace
