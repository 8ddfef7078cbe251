// The PC's desktop as the host sees it: its own window, error dialogs, the notification
// area and opening files in the desktop's default application.
//
// makeShell picks the implementation once at start: the Linux desktop one when a graphical
// session exists (DISPLAY or WAYLAND_DISPLAY set), otherwise a headless one that opens
// nothing and says so on the terminal. Programs are only ever started with an argument
// vector (never through a shell), so paths and texts cannot change what runs.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/keep_awake.hpp"
#include "platform/tray.hpp"

namespace kx::platform {

class Shell {
 public:
  virtual ~Shell() = default;

  // Whether a graphical session exists.
  virtual bool desktop() const = 0;

  // Opens the host window on `url`, which carries a one-time window code (never the host
  // key: a browser's command line is readable by every local user): the URL goes to a
  // browser or to standard output, never into a log. Returns as soon as the window is on
  // its way; it never waits for the browser to close.
  virtual void openUI(const std::string& url) = 0;

  // Writes the message to standard error and, on a desktop, also shows it in a dialog
  // (zenity or kdialog when installed); returns when the dialog is dismissed.
  virtual void showError(const std::string& message) = 0;

  // The notification-area icon with its menu, ready to run(). On a desktop whose session
  // offers one (the AppIndicator library installed and GTK able to start) it is a real
  // icon; otherwise an iconless tray whose run() waits for quit(). Call it on the thread
  // that will call run(): the desktop's toolkit belongs to one thread.
  virtual std::unique_ptr<Tray> makeTray(TrayActions actions) = 0;

  // What holds off the PC's sleep while transfers run: systemd-logind's inhibitor lock
  // on a desktop with systemd-inhibit, nothing without a desktop.
  virtual std::unique_ptr<KeepAwake> keepAwake() = 0;

  // Opens a file, folder or URL in the desktop's default application without waiting for
  // it. The error says why the opener could not be started; it never contains the path.
  virtual std::expected<void, std::string> shellOpen(const std::string& path) = 0;
};

std::unique_ptr<Shell> makeShell();

// $APPDATA when set, else $XDG_CONFIG_HOME (when absolute) or ~/.config, joined with
// "Tavrin Lite".
std::string defaultDataDir();

// The XDG download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, "$HOME" expanded, or the
// variable of that name when the file has none), else ~/Downloads, joined with "Tavrin".
std::string defaultDownloads();

}  // namespace kx::platform
