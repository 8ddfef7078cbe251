// The shell on a Windows PC, which always has a desktop.
#pragma once

#include <memory>

#include "platform/shell.hpp"

namespace kx::platform::windows {

// openUI: unless KX_NO_APPWINDOW is set (not empty), the browser findBrowser names, started
// with appWindowArgs(url), inheriting no handle; its process is waited for on a thread of
// its own. With the variable set, no such browser or a failed start: shellOpen(url) (the
// default browser), and when that fails rundll32.exe from the system folder with
// "url.dll,FileProtocolHandler" and the URL. When even that fails, the address is printed
// on standard output so it can be opened by hand.
// showError: standard error, then a message box without an owner, titled "Tavrin Lite",
// with the error icon, until it is dismissed.
// shellOpen: ShellExecuteW with "open", no parameters or folder, shown normally. Errors:
// "nothing to open", "the path is not valid UTF-8", "the path holds a zero character"
// (the shell would open only what comes before it), "Windows could not open it: " + why.
// makeTray: the notification-area icon (win_tray.hpp); a tray that runs without its icon
// says why on standard error; the iconless tray when not even its window can be made.
// keepAwake: makeWinKeepAwake.
std::unique_ptr<Shell> makeWinShell();

}  // namespace kx::platform::windows
