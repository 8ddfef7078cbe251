// The console's stop events as holdStopRequests's handler takes them, open to the tests:
// Wine without a display has no console that could raise them.
#pragma once

namespace kx::platform::windows {

// Counts a stop request for one waitForStop when `event` (a CTRL_*_EVENT) is one, and says
// whether it was.
bool takeConsoleEvent(unsigned long event);

}  // namespace kx::platform::windows
