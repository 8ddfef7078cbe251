#include "platform/linux/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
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
  explicit SpawnSetup(bool newSession, int stdoutFd = -1) : SpawnSetup(newSession, false, -1, stdoutFd, -1) {}

  // Each descriptor >= 0 becomes the child's standard input, output or error instead of
  // /dev/null; `newGroup` puts the child at the head of a process group of its own.
  SpawnSetup(bool newSession, bool newGroup, int stdinFd, int stdoutFd, int stderrFd) {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    if (newGroup && !newSession) {
      flags |= POSIX_SPAWN_SETPGROUP;
      ::posix_spawnattr_setpgroup(&attr_, 0);
    }
    ::posix_spawnattr_setflags(&attr_, flags);
    if (stdinFd >= 0) ::posix_spawn_file_actions_adddup2(&actions_, stdinFd, STDIN_FILENO);
    else ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) ::posix_spawn_file_actions_adddup2(&actions_, stdoutFd, STDOUT_FILENO);
    else ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (stderrFd >= 0) ::posix_spawn_file_actions_adddup2(&actions_, stderrFd, STDERR_FILENO);
    else ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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

std::expected<pid_t, std::string> startWith(const std::vector<std::string>& argv, const SpawnSetup& setup) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("could not start a program: no name"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // glibc reports a failed exec (missing program, no permission) here, not in the child.
  const int err = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
  if (err != 0)
    return std::unexpected("could not start " + argv[0] + ": " +
                           std::error_code(err, std::generic_category()).message());
  return pid;
}

std::expected<pid_t, std::string> start(const std::vector<std::string>& argv, bool newSession, int stdoutFd = -1) {
  return startWith(argv, SpawnSetup(newSession, stdoutFd));
}

int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return statusOf(status);
}

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// A pipe whose two ends are closed when it goes out of scope (each end may be closed early).
struct Pipe {
  std::array<int, 2> fd{-1, -1};
  bool open() { return ::pipe2(fd.data(), O_CLOEXEC) == 0; }
  void close(int end) {
    if (fd[end] >= 0) ::close(fd[end]);
    fd[end] = -1;
  }
  ~Pipe() {
    close(0);
    close(1);
  }
};

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writing into a pipe whose reader has gone raises SIGPIPE, which would end a process that
// has not ignored it. While this lives the calling thread holds the signal back, so the
// write fails with EPIPE instead; a signal raised meanwhile is taken off before the mask
// is put back (SIGPIPE from a write goes to the writing thread).
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHeld() {
    if (!alreadyPending_) {
      const timespec none{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_{}, old_{};
  bool alreadyPending_ = false;
};

// Reads what is there now from a non-blocking descriptor into `into`, up to `limit` bytes
// in all. Past the limit `over` is set, and the reading stops there when `stopWhenOver`,
// or goes on dropping what comes (so the writer never blocks on a full pipe). False once
// the writers are gone (end of file) or on an error.
bool drainInto(int fd, std::string& into, std::size_t limit, bool& over, bool stopWhenOver) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    const std::size_t room = limit - std::min(limit, into.size());
    if (static_cast<std::size_t>(n) > room) over = true;
    into.append(buf, std::min(room, static_cast<std::size_t>(n)));
    if (over && stopWhenOver) return true;
  }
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

std::expected<ToolRun, std::string> runWithInput(const std::vector<std::string>& argv, std::string_view input,
                                                 const ToolLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limits.deadline;
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open())
    return std::unexpected("could not start a program: " + errnoText(errno));
  auto started = startWith(argv, SpawnSetup(false, true, in.fd[0], out.fd[1], err.fd[1]));
  in.close(0);
  out.close(1);
  err.close(1);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  setNonBlocking(in.fd[1]);
  setNonBlocking(out.fd[0]);
  setNonBlocking(err.fd[0]);
  if (input.empty()) in.close(1);
  // A pidfd turns "the child ended" into something poll can wait for; without one (an old
  // kernel) the loop looks every 10 ms.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  SigpipeHeld sigpipeHeld;

  ToolRun run;
  bool outOver = false, errOver = false;
  std::size_t written = 0;
  bool ended = false;
  int raw = 0;
  for (;;) {
    if (!ended) {
      const pid_t r = ::waitpid(pid, &raw, WNOHANG);
      if (r < 0 && errno != EINTR) raw = -1;  // not ours to wait for any more: an abnormal end
      ended = r == pid || (r < 0 && errno != EINTR);
    }
    if (ended) {
      // What it wrote before it ended is in the pipes now. Whatever it left running in the
      // background (xclip and wl-copy stay to serve the selection) may hold the pipes open
      // for good: read what is there and stop.
      if (out.fd[0] >= 0) drainInto(out.fd[0], run.output, limits.maxOutput, outOver, true);
      if (err.fd[0] >= 0) drainInto(err.fd[0], run.errors, limits.maxErrors, errOver, true);
      run.cut = run.cut || outOver;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      waitFor(pid);
      if (pidfd >= 0) ::close(pidfd);
      const auto ms = limits.deadline.count();
      return std::unexpected(argv[0] + " did not finish within " +
                             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
    }
    std::array<pollfd, 4> fds{};
    nfds_t n = 0;
    const auto watch = [&](int fd, short events) {
      if (fd >= 0) fds[n++] = pollfd{fd, events, 0};
    };
    watch(in.fd[1], POLLOUT);
    watch(out.fd[0], POLLIN);
    watch(err.fd[0], POLLIN);
    watch(pidfd, POLLIN);
    const int wait = pidfd >= 0 ? static_cast<int>(left) : static_cast<int>(std::min<long long>(left, 10));
    if (::poll(fds.data(), n, wait) < 0 && errno != EINTR) break;

    if (in.fd[1] >= 0) {
      const ssize_t w = ::write(in.fd[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // A program that stops reading early (EPIPE) gets no more; what it made of the part it
      // read is for its exit status to say.
      if (written == input.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) in.close(1);
    }
    if (out.fd[0] >= 0 && !drainInto(out.fd[0], run.output, limits.maxOutput, outOver, true)) out.close(0);
    if (outOver && !run.cut) {
      // Enough: the program and what it started are stopped rather than read to the end.
      run.cut = true;
      ::kill(-pid, SIGKILL);
      out.close(0);
    }
    if (err.fd[0] >= 0 && !drainInto(err.fd[0], run.errors, limits.maxErrors, errOver, false)) err.close(0);
  }
  if (pidfd >= 0) ::close(pidfd);
  run.status = !ended ? waitFor(pid) : raw == -1 ? -1 : statusOf(raw);
  return run;
}

std::expected<ChildOutput, std::string> spawnChildReading(const std::vector<std::string>& argv) {
  Pipe out;
  if (!out.open())
    return std::unexpected("could not start " + (argv.empty() ? std::string("a program") : argv[0]) + ": " +
                           errnoText(errno));
  auto pid = start(argv, true, out.fd[1]);
  out.close(1);
  if (!pid) return std::unexpected(pid.error());
  setNonBlocking(out.fd[0]);
  ChildOutput child{*pid, out.fd[0]};
  out.fd[0] = -1;
  return child;
}

}  // namespace kx::platform
