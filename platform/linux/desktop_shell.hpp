// The shell for a Linux graphical session (X11 or Wayland).
#pragma once

#include <memory>

#include "platform/shell.hpp"

namespace kx::platform {

// openUI: an app-mode window of the first browser findBrowser names ("--app=" + url,
// "--window-size=1060,800"); with KX_NO_APPWINDOW set, no such browser, or a failed start,
// the default browser through shellOpen; when even that fails, the address is printed on
// standard output so it can be opened by hand.
// shellOpen: xdg-open, or "gio open" where xdg-open is missing; a path beginning with '-'
// is passed as "./-..." so the opener cannot read it as an option.
// showError: standard error, plus zenity or kdialog when one is installed.
// makeTray: an AppIndicator icon (indicator_tray.hpp) when the library is installed and
// GTK starts, else the iconless tray. keepAwake: systemd-logind's inhibitor lock.
std::unique_ptr<Shell> makeDesktopShell();

}  // namespace kx::platform
