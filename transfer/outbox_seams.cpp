// The Drop Queue, clip rooms and pushing to apps are not built yet. Until they are,
// every send goes out at once, no room is open and no app can be pushed to.
#include "transfer/outbox_seams.hpp"

#include "transfer/outbox.hpp"

namespace kx {

std::expected<json::Value, std::string> offerPaths(Host& h, const std::string& to,
                                                   const std::vector<std::string>& paths) {
  return offerNow(h, to, paths, "");
}

std::expected<json::Value, std::string> roomDrop(Host&, const std::vector<std::string>&,
                                                 const std::vector<std::string>*) {
  return std::unexpected("no room");
}

bool appTakesBundlesL(const Host&, const std::string&) { return false; }

std::expected<void, std::string> startPushToApp(Host&, const std::string&, const std::string&) {
  return std::unexpected("Sending files to other apps is not available on this host yet. Files not sent.");
}

}  // namespace kx
