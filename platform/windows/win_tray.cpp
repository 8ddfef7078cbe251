#include "platform/windows/win_tray.hpp"

// After windows.h, which these need.
#include <shellapi.h>
#include <windowsx.h>

#include <atomic>
#include <mutex>

#include "platform/tray_clicks.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/utf16.hpp"

namespace kx::platform::windows {

namespace {

constexpr const wchar_t* kWindowClass = L"TavrinLiteTray";
constexpr const char* kReady = "Tavrin Lite is ready";
constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 1;   // the icon's clicks
constexpr UINT kApplyMessage = WM_APP + 2;  // a tooltip or switch change to show
constexpr UINT kQuitMessage = WM_APP + 3;

// Menu command ids: the item's place in trayMenuItems plus one (zero is no command).
UINT commandFor(std::size_t index) { return static_cast<UINT>(index + 1); }

std::wstring tooltipUnits(const std::string& text) { return fitTooltip(toUtf16(text).value_or(L"Tavrin Lite")); }

class NotifyTray final : public WinTray {
 public:
  explicit NotifyTray(TrayActions actions) : clicks_(std::move(actions)) {}

  ~NotifyTray() override {
    if (added_.load()) {
      NOTIFYICONDATAW data = iconData();
      ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (window_) {
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      // Only the window's own thread can destroy it; from another, the request waits in its
      // queue (and goes with the thread if it never reads it again).
      if (::GetCurrentThreadId() == thread_) ::DestroyWindow(window_);
      else ::PostMessageW(window_, WM_CLOSE, 0, 0);
    }
    if (menu_) ::DestroyMenu(menu_);
    if (ownIcon_) ::DestroyIcon(icon_);
  }

  std::expected<void, std::string> build() {
    thread_ = ::GetCurrentThreadId();
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    if (auto made = makeWindow(); !made) return made;
    if (auto made = makeMenu(); !made) return made;
    loadIcon();
    addIcon();
    return {};
  }

  HWND window() const override { return window_; }
  HMENU menu() const override { return menu_; }

  std::string iconProblem() const override {
    std::lock_guard lock(mu_);
    return iconProblem_;
  }

  bool visible() const override { return added_.load(); }

  void setTooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    wantTooltip_ = text;
    scheduleApplyL();
  }

  void setCancelEnabled(bool enabled) override {
    std::lock_guard lock(mu_);
    wantCancel_ = enabled;
    scheduleApplyL();
  }

  void run() override {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  void quit() override {
    if (quitAsked_.exchange(true)) return;
    // The loop belongs to the window's thread: the request travels through its queue, where
    // it also waits for a run() that has not begun yet.
    ::PostMessageW(window_, kQuitMessage, 0, 0);
  }

  void activate(TrayAction action) override {
    if (action == TrayAction::Quit) {
      quit();
      return;
    }
    if (action == TrayAction::CancelTransfers) {
      std::lock_guard lock(mu_);
      if (!shownCancel_ && !wantCancel_) return;
    }
    clicks_.post(action);
  }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* tray = reinterpret_cast<NotifyTray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (tray == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
      case kQuitMessage: ::PostQuitMessage(0); return 0;
      case kApplyMessage: tray->apply(); return 0;
      case kIconMessage:
        switch (LOWORD(lParam)) {
          case WM_CONTEXTMENU:
          case NIN_SELECT:
          case NIN_KEYSELECT: tray->showMenu(GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)); break;
        }
        return 0;
      case WM_COMMAND:
        if (HIWORD(wParam) == 0) tray->onCommand(LOWORD(wParam));
        return 0;
    }
    if (message == tray->taskbarCreated_ && message != 0) {
      tray->addIcon();
      return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  std::expected<void, std::string> makeWindow() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    static const DWORD registerError = [instance] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = &windowProc;
      windowClass.hInstance = instance;
      windowClass.lpszClassName = kWindowClass;
      return ::RegisterClassExW(&windowClass) != 0 ? DWORD{0} : ::GetLastError();
    }();
    if (registerError != 0) return std::unexpected("could not make the tray's window: " + systemMessage(registerError));
    // A hidden top-level window, never shown: only top-level windows hear "TaskbarCreated"
    // (a new taskbar, after Explorer restarts, starts without the icon) and can take the
    // foreground, without which the menu stays open when the person clicks elsewhere.
    window_ =
        ::CreateWindowExW(0, kWindowClass, L"Tavrin Lite", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    // A session with no desktop to put windows on still has the message-only kind, which
    // carries the menu's commands and quit().
    if (window_ == nullptr)
      window_ =
          ::CreateWindowExW(0, kWindowClass, L"Tavrin Lite", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    if (window_ == nullptr)
      return std::unexpected("could not make the tray's window: " + systemMessage(::GetLastError()));
    return {};
  }

  std::expected<void, std::string> makeMenu() {
    menu_ = ::CreatePopupMenu();
    if (menu_ == nullptr) return std::unexpected("could not make the tray's menu: " + systemMessage(::GetLastError()));
    const auto& items = trayMenuItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const TrayMenuItem& item = items[i];
      BOOL added;
      if (item.action == TrayAction::None) {
        added = ::AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
      } else {
        const std::wstring label = toUtf16(item.label).value_or(L"");
        added = ::AppendMenuW(menu_, MF_STRING | (item.initiallyEnabled ? MF_ENABLED : MF_GRAYED), commandFor(i),
                              label.c_str());
      }
      if (!added) return std::unexpected("could not make the tray's menu: " + systemMessage(::GetLastError()));
    }
    return {};
  }

  void loadIcon() {
    const int width = ::GetSystemMetrics(SM_CXSMICON);
    const int height = ::GetSystemMetrics(SM_CYSMICON);
    icon_ = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kTrayIconResource),
                                            IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    ownIcon_ = icon_ != nullptr;
    if (!ownIcon_) icon_ = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  }

  NOTIFYICONDATAW iconData() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    return data;
  }

  // Runs on the window's thread: at start and whenever a taskbar announces itself. That is
  // also sent when the screen's scale changes, with the icon still there: then it is
  // brought up to date instead.
  void addIcon() {
    NOTIFYICONDATAW data = iconData();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon_;
    const std::wstring tip = tooltipUnits(shownTooltip_);
    tip.copy(data.szTip, kTooltipUnits);
    const bool shown = ::Shell_NotifyIconW(NIM_ADD, &data) || ::Shell_NotifyIconW(NIM_MODIFY, &data);
    if (shown) {
      // Clicks then arrive as NIN_SELECT and WM_CONTEXTMENU with the point to open the menu at.
      data.uVersion = NOTIFYICON_VERSION_4;
      ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    std::lock_guard lock(mu_);
    added_.store(shown);
    iconProblem_ = shown ? "" : "the notification area did not take the icon";
  }

  void showMenu(int x, int y) {
    // The menu closes on a click elsewhere only while its window is in the foreground, and
    // shows again at once on the next click only after a message follows it.
    ::SetForegroundWindow(window_);
    const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    ::TrackPopupMenuEx(menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, x, y, window_, nullptr);
    ::PostMessageW(window_, WM_NULL, 0, 0);
  }

  void onCommand(UINT command) {
    const auto& items = trayMenuItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (commandFor(i) == command && items[i].action != TrayAction::None) activate(items[i].action);
    }
  }

  // Changes from other threads are collected and applied together on the window's thread.
  void scheduleApplyL() {
    if (applyPending_) return;
    applyPending_ = true;
    ::PostMessageW(window_, kApplyMessage, 0, 0);
  }

  void apply() {
    bool tooltipChanged;
    bool cancelChanged;
    bool cancel;
    {
      std::lock_guard lock(mu_);
      applyPending_ = false;
      tooltipChanged = wantTooltip_ != shownTooltip_;
      cancelChanged = wantCancel_ != shownCancel_;
      shownTooltip_ = wantTooltip_;
      shownCancel_ = cancel = wantCancel_;
    }
    if (tooltipChanged && added_.load()) {
      NOTIFYICONDATAW data = iconData();
      data.uFlags = NIF_TIP | NIF_SHOWTIP;
      tooltipUnits(shownTooltip_).copy(data.szTip, kTooltipUnits);
      ::Shell_NotifyIconW(NIM_MODIFY, &data);
    }
    if (cancelChanged) {
      const auto& items = trayMenuItems();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].action == TrayAction::CancelTransfers)
          ::EnableMenuItem(menu_, commandFor(i), MF_BYCOMMAND | (cancel ? MF_ENABLED : MF_GRAYED));
      }
    }
  }

  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  bool ownIcon_ = false;
  DWORD thread_ = 0;
  UINT taskbarCreated_ = 0;
  std::atomic<bool> added_{false};
  std::atomic<bool> quitAsked_{false};

  mutable std::mutex mu_;
  std::string iconProblem_;
  std::string wantTooltip_ = kReady;
  std::string shownTooltip_ = kReady;  // written on the window's thread only
  bool wantCancel_ = false;
  bool shownCancel_ = false;
  bool applyPending_ = false;
  TrayClickHandler clicks_;  // last: ends (finishing queued picks) before the state above
};

}  // namespace

std::wstring fitTooltip(std::wstring_view text) {
  if (text.size() <= kTooltipUnits) return std::wstring(text);
  std::size_t cut = kTooltipUnits;
  // A high surrogate as the last unit kept would lose its low half.
  if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  return std::wstring(text.substr(0, cut));
}

std::expected<std::unique_ptr<WinTray>, std::string> makeWinTray(TrayActions actions) {
  auto tray = std::make_unique<NotifyTray>(std::move(actions));
  if (auto built = tray->build(); !built) return std::unexpected(built.error());
  return tray;
}

}  // namespace kx::platform::windows
