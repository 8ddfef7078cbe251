// Clip rooms are not built yet. Until they are, no room is open.
#include "transfer/outbox_seams.hpp"

#include "transfer/outbox.hpp"

namespace kx {

std::expected<json::Value, std::string> roomDrop(Host&, const std::vector<std::string>&,
                                                 const std::vector<std::string>*) {
  return std::unexpected("no room");
}

}  // namespace kx
