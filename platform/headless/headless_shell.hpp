// The shell for a PC without a graphical session: a server or a remote terminal.
#pragma once

#include <memory>

#include "platform/shell.hpp"

namespace kx::platform {

// openUI prints "Open the host window at <url>" to standard output (the terminal that
// started the host, never the log), showError writes to standard error, the tray has no
// icon and waits for the stop signal, nothing holds off sleep, and shellOpen fails because
// there is nothing to show a file on.
std::unique_ptr<Shell> makeHeadlessShell();

}  // namespace kx::platform
