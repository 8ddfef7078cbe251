// Places where the host meets subsystems that are built later. Each answers as the host
// does while that subsystem is absent; its own work replaces the body here.
#include "host/host.hpp"

namespace kx {

json::Value Host::roomInfoL() const { return json::Value(); }

}  // namespace kx
