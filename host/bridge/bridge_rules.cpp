/*
 * Applies two checks to header values: whether a bridge request may proceed, and which bare name a
 * dropped file is stored under.
 */
#include "host/bridge/bridge_rules.hpp"

#include <algorithm>

#include "host/access/same_secret.hpp"
#include "host/util/paths.hpp"

namespace kx::bridge {

bool bridgeAllowed(const http::Request& request, bool native, std::string_view hostKey) {
  if (request.method != "POST" || !native || !request.fromLoopback()) return false;
  return sameSecret(request.header("X-KX-HostKey"), hostKey);
}

std::string stagedFileName(std::string_view header) {
  std::string name = http::unescape(header, true).value_or(std::string());
  // Converting first lets the cut below handle Windows paths too: "C:\a\b.txt" ends up as "b.txt".
  std::replace(name.begin(), name.end(), '\\', '/');
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // sanitizeRel never answers an empty list and keeps only safe elements.
  return sanitizeRel(name, "").back();
}

}  // namespace kx::bridge
