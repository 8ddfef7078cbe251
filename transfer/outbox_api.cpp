// POST /api/outbox from the host window (the router has checked that): {"to", "paths"}.
#include "clip/room_host.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/routes.hpp"
#include "host/signal/files.hpp"
#include "queue/queue_host.hpp"

namespace kx {

// Lenient about "paths": items that are not strings are dropped, and a missing or non-array value
// becomes an empty list that is still passed on.
Task apiOutbox(Host& h, http::Exchange& ex, const Dev&, const json::Value& body) {
  const std::string to = textOrUndefined(body.find("to"));
  std::vector<std::string> paths;
  if (const json::Value* list = body.find("paths"); list && list->isArray())
    for (const auto& item : list->arr())
      if (item.isString()) paths.push_back(item.str());

  // Both calls return the same type, so one check below turns either failure into a 400.
  auto result = to == "room" ? roomDrop(h, paths, nullptr) : offerPaths(h, to, paths);
  if (!result) {
    co_await writeError(ex, 400, result.error());
    co_return;
  }
  co_await writeJSON(ex, 200, *result);
}

}  // namespace kx
