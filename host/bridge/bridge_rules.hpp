// The plain rules of the host window's bridge ("/api/lite/..."): who may call it and what a
// dropped file is called once staged. No I/O here, so tests and handlers share them.
#pragma once

#include <string>
#include <string_view>

#include "host/http/exchange.hpp"

namespace kx::bridge {

// Only the host's own window may use this PC's files: a POST, with the bridge switched on,
// from this machine, carrying the exact host key in "X-KX-HostKey". An empty host key
// never matches. The key is compared in time independent of where it differs.
bool bridgeAllowed(const http::Request& request, bool native, std::string_view hostKey);

// The file name for a dropped file from its "X-KX-Name" header: decoded as a URL query
// component (an undecodable value counts as empty), backslashes read as slashes, only the
// last path element kept, then made safe with sanitizeRel. Always one non-empty name
// without separators that cannot be "." or ".." ("file" when nothing usable is left).
std::string stagedFileName(std::string_view header);

}  // namespace kx::bridge
