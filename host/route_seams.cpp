// Handlers of subsystems that are not built yet. Each answers as the host does without
// that subsystem: 404 {"error": "no such api"}. Their own work replaces them here.
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/routes.hpp"

namespace kx {

Task roomDrop(Host&, http::Exchange& ex, const Dev&, const json::Value&) { co_await noSuchApi(ex); }

}  // namespace kx
