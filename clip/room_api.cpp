// POST /api/room/drop from the host window (the router has checked that and read the
// body): {"paths": [...], "to": [...]?}. Dropping walks this PC's folders and offers
// files, so like /api/outbox it answers only on this machine.
#include "clip/room_host.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"

namespace kx {

Task roomDrop(Host& h, http::Exchange& ex, const Dev&, const json::Value& body) {
  if (!ex.request().fromLoopback()) {
    co_await writeJSON(ex, 403, json::Value::object());
    co_return;
  }
  std::vector<std::string> paths;
  if (const json::Value* list = body.find("paths"); list && list->isArray())
    for (const auto& item : list->arr())
      if (item.isString()) paths.push_back(item.str());
  std::optional<std::vector<std::string>> to;
  if (const json::Value* list = body.find("to"); list && list->isArray()) {
    to.emplace();
    for (const auto& item : list->arr()) to->push_back(json::jsString(item));
  }

  auto result = roomDrop(h, paths, to ? &*to : nullptr);
  if (!result) {
    co_await writeError(ex, 400, result.error());
    co_return;
  }
  co_await writeJSON(ex, 200, *result);
}

}  // namespace kx
