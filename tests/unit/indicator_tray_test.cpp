// The AppIndicator tray against real GTK on a private virtual X display. Skipped where the
// library or Xvfb is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/indicator_api.hpp"
#include "platform/linux/indicator_tray.hpp"
#include "platform/linux/programs.hpp"

namespace fs = std::filesystem;
using kx::platform::TrayAction;

namespace {

// Xvfb on the first free display; -displayfd writes the number it took once it listens.
class VirtualDisplay {
 public:
  // Forks Xvfb with the pipe's write end as descriptor 3 and blocks until it writes its number.
  // Returns false when the program is not found, the pipe cannot be made or no number arrives; the
  // destructor ends any child that was forked.
  bool start() {
    const std::string xvfb = kx::platform::findProgram("Xvfb");
    if (xvfb.empty()) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(xvfb.c_str(), "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so a child that dies early gives end of file here
    // and the loop ends instead of blocking for good.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  ~VirtualDisplay() {
    // Stays -1 when no child was made; passing -1 to kill would signal every process this user may
    // signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(IndicatorTray, RunsOnGtkAndRoutesPicksAndQuit) {
  if (kx::platform::loadIndicatorApi() == nullptr) GTEST_SKIP() << "the AppIndicator library is not installed";
  // Declared before the tray, so it is destroyed after it and the X server outlives the tray on
  // each way out of the test.
  VirtualDisplay display;
  if (!display.start()) GTEST_SKIP() << "Xvfb is not available";

  std::string tmpl = (fs::temp_directory_path() / "kx-indicator-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1);
  // No session bus: the indicator finds no notification area to register with and shows
  // its stand-in icon, which is all this test needs.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + tmpl + "/no-bus").c_str(), 1);

  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> ran;
  kx::platform::TrayActions actions;
  auto note = [&](const char* what) {
    std::lock_guard lock(mu);
    ran.push_back(what);
    changed.notify_all();
  };
  actions.open = [&] { note("open"); };
  actions.openReceived = [&] { note("received"); };
  actions.cancelTransfers = [&] { note("cancel"); };

  auto tray = kx::platform::makeIndicatorTray(actions);
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->visible());
  std::vector<fs::path> icons;
  for (const auto& e : fs::recursive_directory_iterator(tmpl)) icons.push_back(e.path().filename());
  EXPECT_NE(std::find(icons.begin(), icons.end(), "tavrin-lite.svg"), icons.end());

  // run() keeps the main thread until quit(), so the picks come from a second thread. The first
  // cancel must leave no trace: ran ends as open, cancel and not cancel, open, cancel.
  std::thread other([&] {
    tray->activate(TrayAction::CancelTransfers);  // still disabled
    tray->setTooltip("Tavrin: 1 transfer \u00b7 40% \u00b7 2.0 MB/s");
    tray->setCancelEnabled(true);
    tray->activate(TrayAction::OpenWindow);
    tray->activate(TrayAction::CancelTransfers);
    {
      // Both picks must have run before quit() is called, or the loop could end with one still
      // waiting.
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return ran.size() >= 2; });
    }
    tray->quit();
  });
  tray->run();
  other.join();
  tray.reset();
  EXPECT_EQ(ran, (std::vector<std::string>{"open", "cancel"}));
  // icons holds bare file names, but a recursive walk begins with an entry directly inside tmpl,
  // so joining the first one to tmpl gives a full path.
  EXPECT_FALSE(fs::exists(icons.empty() ? fs::path() : fs::path(tmpl) / icons.front()))
      << "the icon's folder goes with the tray";
  fs::remove_all(tmpl);
}

}  // namespace
