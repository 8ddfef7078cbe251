// Windows error codes as text for the host's messages.
#pragma once

#include <string>

namespace kx::platform::windows {

// The system's own description of `code` (GetLastError's kind), in UTF-8 and without the
// line end Windows puts after it; "error <code>" when the system has none.
std::string systemMessage(unsigned long code);

}  // namespace kx::platform::windows
