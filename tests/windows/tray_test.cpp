// The Windows tray and shell against the real Win32 calls, run under Wine on the build
// machine. Without a display Wine has no notification area, so the tray runs there without
// its icon; these tests drive its window, menu and message loop directly, sending the
// window what a click on the menu would.
//
// openUI is checked against this test program itself, copied to where a browser is looked
// for (and registered as the handler of a URL scheme): with kRecordVariable set it does not
// run the tests but plays the browser (see playBrowser below).
#include <windows.h>
// After windows.h, which this needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/environment.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_shell.hpp"
#include "platform/windows/win_tray.hpp"
#include "tests/windows/support.hpp"

namespace kx::platform::windows {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kRecordVariable = L"KX_TEST_BROWSER_RECORD";

std::wstring ownPath() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::wstring(self, length);
}

// Plays a browser: writes the arguments after its own path, one per line in UTF-8, to
// "<own file name>.args" in the folder kRecordVariable names. The file is written under
// another name and renamed, so it appears whole.
UINT playBrowser(const fs::path& folder) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return 98;
  std::string text;
  for (int i = 1; i < count; ++i) text += fromUtf16(argv[i]) + "\n";
  ::LocalFree(argv);
  const fs::path record = folder / (fs::path(ownPath()).filename().wstring() + L".args");
  const fs::path part = record.wstring() + L".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << text;
    if (!out.flush()) return 97;
  }
  return ::MoveFileExW(part.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 96;
}

[[maybe_unused]] const bool kIsStandIn = [] {
  const std::wstring folder = envWide(kRecordVariable);
  if (folder.empty()) return false;
  ::ExitProcess(playBrowser(folder));
}();

using test_support::EnvVar;
using test_support::TempFolder;

// ---- the tooltip's length

TEST(FitTooltip, CutsAtTheLimitButNeverInsideASurrogatePair) {
  const std::wstring pair = L"\xD83D\xDE00";  // U+1F600, two units
  auto as = [](std::size_t n) { return std::wstring(n, L'a'); };
  auto pairs = [&](int n) {
    std::wstring text;
    for (int i = 0; i < n; ++i) text += pair;
    return text;
  };
  struct Case {
    const char* what;
    std::wstring text;
    std::wstring expected;
  };
  const Case cases[] = {
      {"empty", L"", L""},
      {"short", L"Tavrin Lite is ready", L"Tavrin Lite is ready"},
      {"exactly the limit", as(127), as(127)},
      {"one unit over", as(128), as(127)},
      {"far over", as(500), as(127)},
      {"a pair across the limit", as(126) + pair + L"b", as(126)},
      {"a pair ending at the limit", as(125) + pair + L"b", as(125) + pair},
      {"a pair just after the limit", as(127) + pair, as(127)},
      {"pairs all the way", pairs(100), pairs(63)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring fitted = fitTooltip(c.text);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_LE(fitted.size(), kTooltipUnits);
  }
}

// ---- the menu

struct MenuEntry {
  std::string label;  // empty for the separator
  bool enabled;       // false for the separator, which cannot be picked anyway
  UINT command;
  bool operator==(const MenuEntry&) const = default;
};

void PrintTo(const MenuEntry& entry, std::ostream* out) {
  *out << "{\"" << entry.label << "\", " << (entry.enabled ? "enabled" : "disabled") << ", " << entry.command << "}";
}

std::vector<MenuEntry> entriesOf(HMENU menu) {
  std::vector<MenuEntry> out;
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t label[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = label;
    info.cch = std::size(label);
    if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) {
      ADD_FAILURE() << "menu item " << i << " unreadable";
      continue;
    }
    const bool separator = (info.fType & MFT_SEPARATOR) != 0;
    if (separator) {
      out.push_back({"", false, 0});
    } else {
      out.push_back({fromUtf16(label), (info.fState & MFS_DISABLED) == 0, info.wID});
    }
  }
  return out;
}

UINT commandOf(HMENU menu, const std::string& label) {
  for (const MenuEntry& entry : entriesOf(menu)) {
    if (entry.label == label) return entry.command;
  }
  ADD_FAILURE() << "no menu item " << label;
  return 0;
}

std::unique_ptr<WinTray> newTray(TrayActions actions = {}) {
  auto tray = makeWinTray(std::move(actions));
  if (!tray) {
    ADD_FAILURE() << tray.error();
    return nullptr;
  }
  return std::move(*tray);
}

TEST(WinTray, MenuHasTheFourItemsWithCancelOff) {
  auto tray = newTray();
  ASSERT_TRUE(tray);
  std::vector<MenuEntry> entries = entriesOf(tray->menu());
  ASSERT_EQ(entries.size(), 5u);
  for (const MenuEntry& entry : entries) {
    if (!entry.label.empty()) {
      EXPECT_NE(entry.command, 0u) << entry.label;
    }
  }
  for (MenuEntry& entry : entries) entry.command = 0;
  EXPECT_EQ(entries, (std::vector<MenuEntry>{{"Open Tavrin", true, 0},
                                             {"Open received files", true, 0},
                                             {"Cancel transfers", false, 0},
                                             {"", false, 0},
                                             {"Quit Tavrin Lite", true, 0}}));
  tray->quit();
  tray->run();
}

// Whether "Cancel transfers" can be picked after the tooltip updater's last word. Changes
// reach the menu through the window's queue, so run() (ended by a quit() queued after
// them) carries them out first.
TEST(WinTray, CancelFollowsTheLastSwitch) {
  struct Case {
    std::vector<bool> switches;
    bool enabled;
  };
  const Case cases[] = {
      {{}, false}, {{true}, true}, {{true, false}, false}, {{false}, false}, {{true, false, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.switches));
    auto tray = newTray();
    ASSERT_TRUE(tray);
    for (bool on : c.switches) {
      tray->setCancelEnabled(on);
      tray->setTooltip(on ? "Tavrin: 1 transfer \xC2\xB7 0 KB/s" : "Tavrin Lite is ready");
    }
    tray->quit();
    tray->run();
    const std::vector<MenuEntry> entries = entriesOf(tray->menu());
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2].label, "Cancel transfers");
    EXPECT_EQ(entries[2].enabled, c.enabled);
  }
}

// ---- run and quit

// The host's actions, recording what was picked.
class Picks {
 public:
  TrayActions actions() {
    TrayActions actions;
    actions.open = [this] { add("open"); };
    actions.openReceived = [this] { add("received"); };
    actions.cancelTransfers = [this] { add("cancel"); };
    return actions;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void add(const char* what) {
    std::lock_guard lock(mu_);
    seen_.push_back(what);
  }
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// A tray made and run on a thread of its own, as the host's main thread does, and
// destroyed there when run() returns.
class RunningTray {
 public:
  explicit RunningTray(TrayActions actions) {
    std::promise<WinTray*> made;
    std::future<WinTray*> ready = made.get_future();
    thread_ = std::thread([this, &made, actions = std::move(actions)] {
      auto tray = makeWinTray(actions);
      if (!tray) {
        error_ = tray.error();
        made.set_value(nullptr);
        return;
      }
      made.set_value(tray->get());
      (*tray)->run();
    });
    tray_ = ready.get();
  }
  ~RunningTray() {
    if (tray_) tray_->quit();
    join();
  }
  RunningTray(const RunningTray&) = delete;
  RunningTray& operator=(const RunningTray&) = delete;

  WinTray* tray() const { return tray_; }
  const std::string& error() const { return error_; }

  // Waits for run() to return and the tray to be gone (its click handler done).
  void join() {
    if (thread_.joinable()) thread_.join();
    tray_ = nullptr;
  }

 private:
  std::thread thread_;
  WinTray* tray_ = nullptr;
  std::string error_;
};

TEST(WinTray, QuitFromAnotherThreadEndsRun) {
  RunningTray running({});
  ASSERT_TRUE(running.tray()) << running.error();
  running.tray()->quit();
  running.join();
}

TEST(WinTray, QuitBeforeRunMakesRunReturnAtOnce) {
  auto tray = newTray();
  ASSERT_TRUE(tray);
  tray->quit();
  tray->quit();
  tray->run();
  tray->quit();
}

TEST(WinTray, TheQuitItemEndsRun) {
  Picks picks;
  auto tray = newTray(picks.actions());
  ASSERT_TRUE(tray);
  ::PostMessageW(tray->window(), WM_COMMAND, MAKEWPARAM(commandOf(tray->menu(), "Quit Tavrin Lite"), 0), 0);
  tray->run();
  tray.reset();
  EXPECT_TRUE(picks.seen().empty());
}

// The window gets what a click on an item sends it, from the thread the menu runs on, while
// run() goes on; "Cancel transfers" counts only while enabled.
TEST(WinTray, MenuClicksReachTheActionsInOrder) {
  Picks picks;
  RunningTray running(picks.actions());
  WinTray* tray = running.tray();
  ASSERT_TRUE(tray) << running.error();
  const HMENU menu = tray->menu();
  auto click = [&](UINT command) { ::SendMessageW(tray->window(), WM_COMMAND, MAKEWPARAM(command, 0), 0); };
  click(commandOf(menu, "Open Tavrin"));
  click(commandOf(menu, "Cancel transfers"));
  click(commandOf(menu, "Open received files"));
  tray->setCancelEnabled(true);
  click(commandOf(menu, "Cancel transfers"));
  click(0);
  click(999);
  click(commandOf(menu, "Open Tavrin"));
  tray->quit();
  running.join();
  EXPECT_EQ(picks.seen(), (std::vector<std::string>{"open", "received", "cancel", "open"}));
}

// Wine without a display refuses the icon; whichever way it goes, the tray says so.
TEST(WinTray, SaysWhetherTheIconIsShown) {
  auto tray = newTray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->visible(), tray->iconProblem().empty());
  if (!tray->visible()) std::cout << "no icon here: " << tray->iconProblem() << "\n";
  tray->quit();
  tray->run();
}

TEST(WinShell, ItsTrayRunsUntilQuit) {
  auto shell = makeWinShell();
  EXPECT_TRUE(shell->desktop());
  auto tray = shell->makeTray({});
  ASSERT_TRUE(tray);
  tray->quit();
  tray->run();
}

// ---- shellOpen

TEST(WinShell, ShellOpenErrorsNeverNameThePath) {
  TempFolder temp{L"tray test"};
  const std::string missingFile = fromUtf16((temp.path() / L"missing Zo\x00EB.txt").wstring());
  const std::string missingFolder = fromUtf16((temp.path() / L"gone Zo\x00EB" / L"file.txt").wstring());
  const std::string beforeZero = fromUtf16(temp.path().wstring());
  const std::string withZero = beforeZero + std::string("\0.txt", 5);
  const std::string notUtf8 = beforeZero + "\\bad \xFF.txt";
  auto shell = makeWinShell();
  for (const std::string& path : {missingFile, missingFolder, withZero, notUtf8, std::string()}) {
    SCOPED_TRACE(path);
    auto opened = shell->shellOpen(path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_FALSE(opened.error().empty());
    for (const char* part : {"Zo\xC3\xAB", "missing", "gone", "kx tray test", "file.txt", "bad"})
      EXPECT_EQ(opened.error().find(part), std::string::npos) << opened.error();
  }
  EXPECT_TRUE(shell->shellOpen(missingFile).error().starts_with("Windows could not open it: "))
      << shell->shellOpen(missingFile).error();
}

// ---- openUI

// Registers this program, under another name, as what Windows opens a URL scheme with.
class SchemeHandler {
 public:
  SchemeHandler(const wchar_t* scheme, const std::wstring& program) : scheme_(scheme) {
    const std::wstring command = L"\"" + program + L"\" --opened-by-shell \"%1\"";
    ok_ = setValue(scheme, L"URL Protocol", L"") &&
          setValue(std::wstring(scheme) + L"\\shell\\open\\command", nullptr, command.c_str());
  }
  ~SchemeHandler() { ::RegDeleteTreeW(HKEY_CLASSES_ROOT, scheme_.c_str()); }
  SchemeHandler(const SchemeHandler&) = delete;
  SchemeHandler& operator=(const SchemeHandler&) = delete;
  bool ok() const { return ok_; }

 private:
  static bool setValue(const std::wstring& key, const wchar_t* name, const wchar_t* value) {
    HKEY handle = nullptr;
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
      return false;
    const DWORD bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t));
    const bool set =
        ::RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) == ERROR_SUCCESS;
    ::RegCloseKey(handle);
    return set;
  }

  std::wstring scheme_;
  bool ok_ = false;
};

class OpenUI : public ::testing::Test {
 protected:
  OpenUI() {
    fs::create_directories(records_);
    fs::create_directories(edge_.parent_path());
    EXPECT_TRUE(::CopyFileW(ownPath().c_str(), edge_.c_str(), FALSE));
  }

  // The arguments the copy named `program` was started with, once it has written them
  // down; nothing when it never does.
  std::optional<std::vector<std::string>> argumentsOf(const wchar_t* program) {
    const fs::path record = records_ / (std::wstring(program) + L".args");
    // A started program writes within moments; a minute means it never started.
    for (int i = 0; i < 1200 && !fs::exists(record); ++i) ::Sleep(50);
    if (!fs::exists(record)) return std::nullopt;
    std::ifstream in(record, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempFolder temp_{L"tray test"};
  const fs::path records_ = temp_.path() / L"records";
  const fs::path programFilesX86_ = temp_.path() / L"Program Files (x86)";
  const fs::path edge_ = programFilesX86_ / L"Microsoft\\Edge\\Application\\msedge.exe";
  EnvVar x86_{L"ProgramFiles(x86)", programFilesX86_.c_str()};
  EnvVar record_{kRecordVariable, records_.c_str()};
  EnvVar appWindow_{L"KX_NO_APPWINDOW", nullptr};
};

TEST_F(OpenUI, TheAppWindowGetsTheAddressAndItsSize) {
  // Spaces, quotes and a closing backslash must survive the command line too.
  const std::string url = "http://127.0.0.1:53530/?w=0123456789abcdef&x=a b\"c\\";
  makeWinShell()->openUI(url);
  const auto arguments = argumentsOf(L"msedge.exe");
  ASSERT_TRUE(arguments.has_value()) << "the browser was not started";
  EXPECT_EQ(*arguments, (std::vector<std::string>{"--app=" + url, "--window-size=1060,800"}));
}

TEST_F(OpenUI, WithoutAppWindowsTheDefaultBrowserOpensIt) {
  const fs::path handler = temp_.path() / L"default browser.exe";
  ASSERT_TRUE(::CopyFileW(ownPath().c_str(), handler.c_str(), FALSE));
  SchemeHandler scheme(L"kxtraytest", handler.wstring());
  ASSERT_TRUE(scheme.ok());
  EnvVar noAppWindow(L"KX_NO_APPWINDOW", L"1");
  const std::string url = "kxtraytest://127.0.0.1:53530/?w=0123456789abcdef";
  makeWinShell()->openUI(url);
  const auto arguments = argumentsOf(L"default browser.exe");
  ASSERT_TRUE(arguments.has_value()) << "the default browser was not started";
  EXPECT_EQ(*arguments, (std::vector<std::string>{"--opened-by-shell", url}));
  EXPECT_FALSE(fs::exists(records_ / L"msedge.exe.args"));
}

}  // namespace
}  // namespace kx::platform::windows
