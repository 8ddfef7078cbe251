// The notification-area icon on Windows: Shell_NotifyIconW with the tray's menu, driven by
// the message loop of a hidden window that belongs to the thread that made the tray.
#pragma once

#include <windows.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tray.hpp"

namespace kx::platform::windows {

// The icon resource of the program's .exe that the tray shows; the system's application
// icon when the .exe has none.
inline constexpr int kTrayIconResource = 1;

// The most UTF-16 units a notification-area tooltip holds (its buffer is 128 with the end).
inline constexpr std::size_t kTooltipUnits = 127;

// `text` cut to kTooltipUnits, never between the two halves of a surrogate pair.
std::wstring fitTooltip(std::wstring_view text);

class WinTray : public Tray {
 public:
  // The hidden window that gets the icon's clicks and the menu's commands.
  virtual HWND window() const = 0;

  // The menu the icon shows: the items of trayMenuItems with command ids of their own.
  virtual HMENU menu() const = 0;

  // Why no icon is shown; empty while one is. The notification area can refuse the icon
  // (no taskbar yet at logon, none at all in a session without a desktop); the tray then
  // runs without one, like the iconless tray, and adds it when a taskbar announces itself.
  virtual std::string iconProblem() const = 0;
};

// Builds the window, the menu ("Cancel transfers" disabled) and the icon with the tooltip
// "Tavrin Lite is ready", on the calling thread, which must be the one that calls run() and
// destroys the tray. The error says why the window could not be made; an icon the
// notification area refuses is no error (see iconProblem).
std::expected<std::unique_ptr<WinTray>, std::string> makeWinTray(TrayActions actions);

}  // namespace kx::platform::windows
