/*
 * Puts the user interface in front of the person through a chain of fallbacks, each tried only
 * when the one before it fails. openUI goes from an app window to shellOpen, then to rundll32, and
 * last to a printed address, gathering the reasons for failure on the way. Programs are started
 * through startProgram, which hands back a process handle that its caller must close, while
 * shellOpen leaves the choice of program to Windows. Text comes in as UTF-8 and is converted
 * before the Windows calls. The class holds no data of its own, so calls share no state through
 * it.
 */
#include "platform/windows/win_shell.hpp"

#include <windows.h>
// After windows.h, which these need.
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <expected>
#include <thread>
#include <vector>

#include "platform/windows/browser.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/environment.hpp"
#include "platform/windows/keep_awake_win.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_tray.hpp"

namespace kx::platform::windows {

namespace {

// Writes by length, so a zero character in the line does not cut it short, and flushes so the text
// is out before whatever follows, such as showError's blocking message box.
void writeTo(FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// What ShellExecuteW's small error numbers mean, in words that never repeat the path.
std::string shellExecuteError(INT_PTR code) {
  switch (code) {
    case 0:
    case SE_ERR_OOM: return "the system is out of memory or resources";
    case SE_ERR_FNF: return "the file was not found";
    case SE_ERR_PNF: return "the folder was not found";
    case SE_ERR_ACCESSDENIED: return "access is denied";
    case ERROR_BAD_FORMAT: return "the file is not a program Windows can run";
    case SE_ERR_SHARE: return "another program is using the file";
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return "no application is set to open this kind of file";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return "the application did not answer";
    case SE_ERR_DLLNOTFOUND: return "a library the application needs was not found";
  }
  // A code without words of its own still reaches the person as a number, so 7 gives "error 7".
  return "error " + std::to_string(code);
}

// ShellExecuteW can hand the file to shell extensions, which need COM on the calling thread;
// the bridge and the tray's click handler call from threads of their own.
class ComOnThisThread {
 public:
  // A thread that already has COM in this mode returns S_FALSE, which SUCCEEDED accepts and which
  // must also be balanced by an uninitialize. A thread set up in another mode fails here; started_
  // then stays false and the destructor leaves that setup alone.
  ComOnThisThread()
      : started_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComOnThisThread() {
    if (started_) ::CoUninitialize();
  }
  // A copy would call CoUninitialize a second time for one successful start.
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;

 private:
  bool started_;
};

// Starts `program` (a full path) with `args`, sharing no handle with it. The process handle
// is the caller's to close.
std::expected<HANDLE, std::string> startProgram(const std::wstring& program, const std::vector<std::wstring>& args) {
  // CreateProcessW may write into its command line, so it gets this local, writable string and not
  // a constant one.
  std::wstring line = commandLine(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return std::unexpected(systemMessage(::GetLastError()));
  ::CloseHandle(process.hThread);
  // The thread handle is closed above because nobody uses it; the process handle stays open so the
  // caller can wait on it.
  return process.hProcess;
}

std::wstring rundll32Path() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  // Zero means the call failed. When the buffer is too small the result is the size needed, not a
  // length written, so using it below would read past the array.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length) + L"\\rundll32.exe";
}

class WinShell final : public Shell {
 public:
  bool desktop() const override { return true; }

  void openUI(const std::string& url) override {
    // A URL that is not valid UTF-8 skips both the app window and rundll32. shellOpen then refuses
    // it with its own reason, and the address is still printed.
    const auto wideUrl = toUtf16(url);
    if (wideUrl && envWide(L"KX_NO_APPWINDOW").empty() && startAppWindow(url)) return;
    auto opened = shellOpen(url);
    if (opened) return;
    std::string why = opened.error();
    if (wideUrl) {
      // The last way Windows offers to hand an address to the default browser.
      const std::wstring rundll32 = rundll32Path();
      // This error stands if rundll32Path comes back empty, so the message below always has a
      // second reason to add.
      std::expected<HANDLE, std::string> started = std::unexpected(std::string("the system folder is unknown"));
      if (!rundll32.empty()) started = startProgram(rundll32, {L"url.dll,FileProtocolHandler", *wideUrl});
      if (started) {
        ::CloseHandle(*started);
        return;
      }
      why += "; rundll32: " + started.error();
    }
    // The address holds a window code: the terminal may see it, an error text may not.
    writeTo(stderr, "Could not open the host window: " + why + "\n");
    writeTo(stdout, "Open the host window at " + url + "\n");
  }

  void showError(const std::string& message) override {
    // Goes first because the message box blocks until it is dismissed.
    writeTo(stderr, message + "\n");
    ::MessageBoxW(nullptr, toUtf16Shown(message).c_str(), L"Tavrin Lite", MB_ICONERROR);
  }

  std::unique_ptr<Tray> makeTray(TrayActions actions) override {
    // Passes a copy, since the iconless tray below still needs the actions if this one cannot be
    // built.
    auto tray = makeWinTray(actions);
    if (!tray) {
      writeTo(stderr, "Tavrin Lite runs without its notification-area icon: " + tray.error() + "\n");
      return makeIconlessTray(std::move(actions));
    }
    if (!(*tray)->visible())
      writeTo(stderr, "Tavrin Lite runs without its notification-area icon for now: " + (*tray)->iconProblem() + "\n");
    // The tray sits inside the expected, so it has to be moved out explicitly to become the
    // returned pointer.
    return std::move(*tray);
  }

  std::unique_ptr<KeepAwake> keepAwake() override { return makeWinKeepAwake(); }

  std::expected<void, std::string> shellOpen(const std::string& path) override {
    if (path.empty()) return std::unexpected(std::string("nothing to open"));
    const auto wide = toUtf16(path);
    if (!wide) return std::unexpected(std::string("the path is not valid UTF-8"));
    if (wide->find(L'\0') != std::wstring::npos) return std::unexpected(std::string("the path holds a zero character"));
    // Lives until the function returns, so COM stays up on this thread for the whole ShellExecuteW
    // call.
    ComOnThisThread com;
    const auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number above 32 for success; it is not a real handle and needs no
    // closing.
    if (result > 32) return {};
    return std::unexpected("Windows could not open it: " + shellExecuteError(result));
  }

 private:
  // Every false return comes before a process is running, so openUI can fall back without opening
  // the interface twice.
  static bool startAppWindow(const std::string& url) {
    const std::string browser = findBrowser();
    if (browser.empty()) return false;
    const auto program = toUtf16(browser);
    if (!program) return false;
    std::vector<std::wstring> args;
    for (const std::string& arg : appWindowArgs(url)) {
      auto wide = toUtf16(arg);
      if (!wide) return false;
      args.push_back(std::move(*wide));
    }
    auto started = startProgram(*program, args);
    if (!started) return false;
    // Holds only the handle, by value, and nothing of the shell, so the detached thread may
    // outlive it. The handle is closed once the browser process ends.
    std::thread([process = *started] {
      ::WaitForSingleObject(process, INFINITE);
      ::CloseHandle(process);
    }).detach();
    return true;
  }
};

}  // namespace

std::unique_ptr<Shell> makeWinShell() { return std::make_unique<WinShell>(); }

}  // namespace kx::platform::windows

namespace kx::platform {

std::unique_ptr<Shell> makeShell() { return windows::makeWinShell(); }

}  // namespace kx::platform
