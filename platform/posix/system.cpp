#include "platform/system.hpp"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kx::sys {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void tuneAllocator() {
  // Buffers of 2 MiB and more (bodies and WebSocket messages of up to 4 MiB, the strings
  // parsed from them) get mappings of their own that go back to the system when freed.
  // glibc would raise this threshold after the first such buffer is freed and serve later
  // ones from its heaps, so that a few large requests left tens of MiB resident for good.
  // mallopt is not safe beside other threads: callers run this before any starts.
  ::mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);  // NOLINT(concurrency-mt-unsafe): no other thread yet
}

void returnFreedMemory() { ::malloc_trim(0); }

// A terminal is the person's own: nothing to close.
void leaveOwnConsole() {}

// Interrupt and terminate are blocked here, before any thread exists, so every thread
// inherits the mask and only sigwait takes them.
void holdStopRequests() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void waitForStop() {
  const sigset_t set = stopSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

long processId() { return static_cast<long>(::getpid()); }

std::string computerName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::tm localTime(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

std::optional<std::size_t> raiseOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;  // the usual soft limit
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit wanted = rl;
    wanted.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) rl = wanted;
  }
  if (rl.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(rl.rlim_cur);
}

std::optional<int> terminalColumns() {
  if (::isatty(STDOUT_FILENO) != 1) return std::nullopt;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace kx::sys
