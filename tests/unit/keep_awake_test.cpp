/*
 * Tests both halves of keeping the machine awake: the task that turns a queue of transfer states
 * into hold and release calls, and the Linux inhibitor that holds through a child process. The
 * task tests compare the calls a fake recorded; closing the queue is what lets runKeepAwake()
 * return. The inhibitor tests change PATH to decide which program is found, and since the
 * environment belongs to the whole process, the fixture saves it first and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keep_awake.hpp"
#include "platform/linux/sleep_inhibitor.hpp"

namespace fs = std::filesystem;
using kx::platform::KeepAwakeQueue;

namespace {

// Records every call; holds fail while `failHolds` is above zero (counting down).
class FakeKeepAwake final : public kx::platform::KeepAwake {
 public:
  // The call is recorded before the failure is decided, so failed attempts show in calls() too.
  // With failHolds at 1 the first hold fails and the second succeeds.
  std::expected<void, std::string> hold() override {
    std::lock_guard lock(mu_);
    calls_.push_back("hold");
    changed_.notify_all();
    if (failHolds > 0) {
      --failHolds;
      return std::unexpected(std::string("no inhibitor"));
    }
    return {};
  }
  void release() override {
    std::lock_guard lock(mu_);
    calls_.push_back("release");
    changed_.notify_all();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Waits until `n` calls were made.
  void waitForCalls(std::size_t n) {
    std::unique_lock lock(mu_);
    // Counts calls from the start, so a call made before the wait began is not missed.
    changed_.wait(lock, [&] { return calls_.size() >= n; });
  }

  int failHolds = 0;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

TEST(KeepAwakeTask, HoldsOnlyWhileTransfersAreActive) {
  struct Case {
    std::vector<bool> changes;
    Calls want;
  } cases[] = {
      {{}, {}},
      {{false}, {}},
      {{true}, {"hold", "release"}},  // still held when the task ends: released then
      {{true, false}, {"hold", "release"}},
      {{true, true, false, false}, {"hold", "release"}},
      {{true, false, true, false}, {"hold", "release", "hold", "release"}},
  };
  for (const auto& c : cases) {
    KeepAwakeQueue queue;
    for (bool v : c.changes) queue.offer(v);
    // Closing first lets runKeepAwake() work through the offers on this thread and return. In
    // true, true, false, false the repeats change nothing, so one hold and one release come out.
    queue.close();
    FakeKeepAwake fake;
    kx::platform::runKeepAwake(queue, fake);
    EXPECT_EQ(fake.calls(), c.want) << "changes: " << ::testing::PrintToString(c.changes);
  }
}

TEST(KeepAwakeTask, AFailedHoldIsReportedAndTriedAgainAtTheNextStart) {
  KeepAwakeQueue queue;
  for (bool v : {true, false, true}) queue.offer(v);
  queue.close();
  FakeKeepAwake fake;
  fake.failHolds = 1;
  std::vector<std::string> errors;
  kx::platform::runKeepAwake(queue, fake, [&](const std::string& e) { errors.push_back(e); });
  // Nothing was held after the failure, so the "false" releases nothing.
  EXPECT_EQ(fake.calls(), (Calls{"hold", "hold", "release"}));
  EXPECT_EQ(errors, std::vector<std::string>{"no inhibitor"});
}

TEST(KeepAwakeTask, RunsOnItsOwnThreadUntilTheQueueCloses) {
  KeepAwakeQueue queue;
  FakeKeepAwake fake;
  std::thread task([&] { kx::platform::runKeepAwake(queue, fake); });
  queue.offer(true);
  fake.waitForCalls(1);
  queue.offer(false);
  fake.waitForCalls(2);
  queue.offer(true);
  fake.waitForCalls(3);
  queue.close();
  // The fourth call comes from closing while held; joining first makes sure it is recorded before
  // the comparison.
  task.join();
  EXPECT_EQ(fake.calls(), (Calls{"hold", "release", "hold", "release"}));
}

class SleepInhibitor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kx-inhibit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const char* path = std::getenv("PATH");
    if (path) oldPath_ = path;
    const char* out = std::getenv("KX_ARGS_OUT");
    if (out) oldOut_ = out;
  }
  void TearDown() override {
    if (oldPath_) ::setenv("PATH", oldPath_->c_str(), 1);
    if (oldOut_) ::setenv("KX_ARGS_OUT", oldOut_->c_str(), 1);
    else ::unsetenv("KX_ARGS_OUT");
    fs::remove_all(dir_);
  }

  std::string dir_;
  // Empty means the variable was not set, which differs from being set to an empty string.
  std::optional<std::string> oldPath_, oldOut_;
};

// A stand-in systemd-inhibit first on PATH: it writes its process id and arguments into a
// FIFO, then runs the command it was given, as the real one does under its lock.
TEST_F(SleepInhibitor, HoldsALockChildAndEndsItOnRelease) {
  const std::string bin = dir_ + "/bin";
  fs::create_directories(bin);
  {
    std::ofstream(bin + "/systemd-inhibit")
        << "#!/bin/sh\n{ echo $$; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$KX_ARGS_OUT\"\n"
           "shift 5\nexec \"$@\"\n";
  }
  ::chmod((bin + "/systemd-inhibit").c_str(), 0755);
  // Made before hold(), since the script's redirection would otherwise create a plain file, which
  // the test could read before it was complete.
  const std::string fifo = dir_ + "/args.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("KX_ARGS_OUT", fifo.c_str(), 1);
  ::setenv("PATH", (bin + ":" + oldPath_.value_or("/usr/bin:/bin")).c_str(), 1);

  auto inhibitor = kx::platform::makeSleepInhibitor();
  // Both holds must return without waiting for the child: its script blocks on opening the FIFO
  // until the reader below opens it too.
  ASSERT_TRUE(inhibitor->hold());
  ASSERT_TRUE(inhibitor->hold()) << "a second hold keeps the one lock";
  std::vector<std::string> lines;
  {
    std::ifstream in(fifo);  // opens once the stand-in writes; ends when it is done writing
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  ASSERT_FALSE(lines.empty());
  const pid_t child = std::stoi(lines.front());
  // tail -f on /dev/null does not end by itself, and --pid makes it end once this process is gone,
  // so a crash leaves no lock behind.
  EXPECT_EQ(
      std::vector<std::string>(lines.begin() + 1, lines.end()),
      (std::vector<std::string>{"--what=sleep:idle", "--who=Tavrin Lite", "--why=Files are being transferred",
                                "--mode=block", "tail", "-f", "/dev/null", "--pid=" + std::to_string(::getpid())}));
  EXPECT_EQ(::kill(child, 0), 0) << "the lock's child runs while held";

  inhibitor->release();  // returns once the child has ended and been reaped
  // errno is cleared so that ESRCH can only come from this kill. A child that had ended without
  // being reaped would still accept signal 0.
  errno = 0;
  EXPECT_EQ(::kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  inhibitor->release();  // nothing left to release
}

TEST_F(SleepInhibitor, WithoutSystemdInhibitNothingIsHeld) {
  ::setenv("PATH", (dir_ + "/nothing-here").c_str(), 1);
  auto inhibitor = kx::platform::makeSleepInhibitor();
  // A missing program counts as success, and release() must then cope with having no child.
  EXPECT_TRUE(inhibitor->hold());
  inhibitor->release();
}

}  // namespace
