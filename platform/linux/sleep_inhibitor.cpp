/*
 * Holds off sleep through one child process, whose pid in child_ links hold, which starts it, to
 * release, which ends it.
 */
#include "platform/linux/sleep_inhibitor.hpp"

#include <unistd.h>

#include "platform/linux/programs.hpp"
#include "platform/linux/spawn.hpp"

namespace kx::platform {

namespace {

class SystemdInhibitor final : public KeepAwake {
 public:
  ~SystemdInhibitor() override { release(); }

  std::expected<void, std::string> hold() override {
    // Repeated holds share one child, so a single release drops the lock.
    if (child_ > 0) return {};
    auto pid =
        spawnChild({"systemd-inhibit", "--what=sleep:idle", "--who=Tavrin Lite", "--why=Files are being transferred",
                    "--mode=block", "tail", "-f", "/dev/null", "--pid=" + std::to_string(::getpid())});
    if (!pid) return std::unexpected(pid.error());
    child_ = *pid;
    return {};
  }

  void release() override {
    if (child_ <= 0) return;
    endChild(child_);
    // endChild has reaped this pid; clearing it keeps a later release or the destructor from
    // signalling it again.
    child_ = 0;
  }

 private:
  pid_t child_ = 0;
};

}  // namespace

std::unique_ptr<KeepAwake> makeSleepInhibitor() {
  if (findProgram("systemd-inhibit").empty()) return makeNoKeepAwake();
  return std::make_unique<SystemdInhibitor>();
}

}  // namespace kx::platform
