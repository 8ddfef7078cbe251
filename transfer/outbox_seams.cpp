// The Drop Queue and clip rooms are not built yet. Until they are, every send goes out
// at once and no room is open.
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

}  // namespace kx
