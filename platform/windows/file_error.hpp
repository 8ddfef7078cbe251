// Windows error codes as std::error_code values that callers can test portably.
#pragma once

#include <system_error>

namespace kx::platform::windows {

// `code` (GetLastError's kind) as an error code: the failures callers tell apart (a missing
// or taken name, a full disk, refused access, a bad name, another volume) as their
// std::errc conditions in the generic category; any other code as it is, in the system
// category, whose message is the system's own text.
std::error_code fileError(unsigned long code);

// The calling thread's last error (GetLastError) as fileError gives it.
std::error_code lastFileError();

}  // namespace kx::platform::windows
