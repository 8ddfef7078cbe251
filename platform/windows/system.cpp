// kx::sys process calls over Win32. Stop requests come from the console: Ctrl+C,
// Ctrl+Break, its window closed, the user logging off or the PC shutting down. (A program
// with windows of its own gets the last two as window messages instead.)
#include "platform/system.hpp"

#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/windows/console_stop.hpp"

namespace kx::platform::windows {

namespace {

std::mutex stopMutex;
std::condition_variable stopArrived;
int stopsPending = 0;  // requests that no waitForStop has taken yet

}  // namespace

bool takeConsoleEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return false;
  }
  {
    std::lock_guard lock(stopMutex);
    ++stopsPending;
  }
  stopArrived.notify_one();
  return true;
}

}  // namespace kx::platform::windows

namespace kx::sys {

namespace {

// The system ends the process once the handler has reported a closed console, a logoff or
// a shutdown (or has not within 5 seconds of a close, 20 of the others). So the handler
// stays nearly 5 seconds, for the host to stop: wake, cancel its transfers, save its
// settings and queue. Returning from main ends the process, and this wait with it.
constexpr DWORD kStopGraceMs = 4500;

// Runs on a thread the system starts for the event, never in the middle of the host's
// work: an ordinary thread that may take a mutex.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (!platform::windows::takeConsoleEvent(event)) return FALSE;  // the next handler's (the system's)
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(kStopGraceMs);
  return TRUE;
}

}  // namespace

// Writes to a closed pipe or socket already fail with an error on Windows: there is no
// signal to hold back for them.
void holdStopRequests() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void waitForStop() {
  namespace stops = platform::windows;
  std::unique_lock lock(stops::stopMutex);
  stops::stopArrived.wait(lock, [] { return stops::stopsPending > 0; });
  --stops::stopsPending;
}

long processId() { return static_cast<long>(::GetCurrentProcessId()); }

// A time the C runtime cannot place (before 1970 here, or after 3000) gives a zeroed tm.
std::tm localTime(std::time_t when) {
  std::tm out{};
  if (::localtime_s(&out, &when) != 0) return std::tm{};
  return out;
}

// Windows has no per-process limit of open handles or sockets the host could reach (the
// C runtime's limit of stdio streams, _setmaxstdio, does not count Win32 handles, which
// are all the host opens).
std::optional<std::size_t> raiseOpenFileLimit() { return std::nullopt; }

std::optional<int> terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Fails when standard output is a file or a pipe (or there is none).
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return columns;
}

}  // namespace kx::sys
