#include "platform/linux/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

extern char** environ;

namespace kx::platform {

namespace {

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  // `stdoutFd` >= 0 becomes the child's standard output instead of /dev/null.
  explicit SpawnSetup(bool newSession, int stdoutFd = -1) {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(&attr_, flags);
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) ::posix_spawn_file_actions_adddup2(&actions_, stdoutFd, STDOUT_FILENO);
    else ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

std::expected<pid_t, std::string> start(const std::vector<std::string>& argv, bool newSession, int stdoutFd = -1) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("could not start a program: no name"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  SpawnSetup setup(newSession, stdoutFd);
  pid_t pid = 0;
  // glibc reports a failed exec (missing program, no permission) here, not in the child.
  const int err = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
  if (err != 0)
    return std::unexpected("could not start " + argv[0] + ": " +
                           std::error_code(err, std::generic_category()).message());
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::expected<void, std::string> spawnDetached(const std::vector<std::string>& argv) {
  auto pid = start(argv, true);
  if (!pid) return std::unexpected(pid.error());
  // A thread per child keeps finished children from lingering as zombies; they are few
  // (a window, an opener) and the thread only sleeps in waitpid.
  std::thread([p = *pid] { waitFor(p); }).detach();
  return {};
}

std::expected<pid_t, std::string> spawnChild(const std::vector<std::string>& argv) { return start(argv, true); }

int endChild(pid_t pid) {
  if (pid <= 0) return -1;
  // The child leads its own group (its own session), so this reaches what it started too.
  ::kill(-pid, SIGTERM);
  return waitFor(pid);
}

std::expected<int, std::string> runAndWait(const std::vector<std::string>& argv) {
  auto pid = start(argv, false);
  if (!pid) return std::unexpected(pid.error());
  return waitFor(*pid);
}

std::expected<Captured, std::string> runAndCapture(const std::vector<std::string>& argv, std::size_t maxOutput) {
  int fds[2];
  // Close-on-exec keeps both ends out of the child; dup2 gives it a plain copy of the
  // write end as its standard output.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected("could not start a program: " + std::error_code(errno, std::generic_category()).message());
  auto pid = start(argv, false, fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  Captured out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = maxOutput - std::min(maxOutput, out.output.size());
    out.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(fds[0]);
  out.status = waitFor(*pid);
  return out;
}

}  // namespace kx::platform
